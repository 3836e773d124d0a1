#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace morv
{

// 2x, 4x or 8x oversampling in cascaded half-band equiripple FIR stages with
// integer latency: the same filters, the same arithmetic per output sample and
// the same fractional-delay compensation as the framework's
// juce::dsp::Oversampling<float> (filterHalfBandFIREquiripple, maximum quality
// off, integer latency on), so its output is bit-identical. It runs several
// times faster: the filter history is kept in a flat buffer instead of being
// shifted every sample, neighbouring output samples are computed side by side
// (16 lanes with AVX-512F, 8 with AVX, 4 with SSE2), each lane summing its taps
// in the framework's order, and each stage writes straight into the next
// stage's history.
class HalfBandOversampler
{
public:
    HalfBandOversampler (int numChannels, int numStages);

    // The vector width of the filter kernels. All give the same output to the
    // last bit; each falls back to the next narrower one where the processor
    // lacks it, and all to plain code off x86.
    enum class Isa
    {
        sse2,
        avx,
        avx512
    };
    static bool avxAvailable() noexcept;
    static bool avx512Available() noexcept;
    Isa isa = avx512Available() ? Isa::avx512 : avxAvailable() ? Isa::avx : Isa::sse2;

    // Sizes everything for blocks of up to maxSamples at the base rate.
    void initProcessing (int maxSamples);
    void reset() noexcept;

    float getLatencyInSamples() const noexcept { return latency; }

    // Multiply-adds the filters perform per channel for one base-rate frame, up and
    // down: the arithmetic floor of oversampling (benchmarks compare against it).
    int multiplyAddsPerFrame() const noexcept
    {
        int total = 0;
        for (size_t s = 0; s < stages.size(); ++s)
            total += (1 << (int) s) * ((int) stages[s].up.taps.size() + (int) stages[s].down.taps.size() + 2);
        return total;
    }
    int getOversamplingFactor() const noexcept { return 1 << (int) stages.size(); }

    // Upsamples the block (at most maxSamples); the result stays valid until the
    // next call and is what processSamplesDown brings back down.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    struct Filter
    {
        std::vector<float> taps; // fir[0], fir[2], fir[4]... of the symmetric half
        float centre = 0.0f;     // fir[L]
        int half = 0;            // L: (order) / 2
    };

    // Per channel, each history is flat: the samples kept from earlier blocks,
    // then room for a whole block's. A block is written after the kept samples,
    // filtered, and its last samples moved to the front for the next block.
    struct Stage
    {
        Filter up, down;
        int maxIn = 0;
        int oddDelay = 0;
        std::vector<std::vector<float>> upHistory;   // L kept, then the inputs times 2
        std::vector<std::vector<float>> evenHistory; // L kept, then the even samples
        std::vector<std::vector<float>> oddHistory;  // the odd samples' delay line, then the odd samples
    };

    static Filter design (float transitionWidth, float stopbandDb);

    // The stage's filters over a block of n inputs (up) or n outputs (down) whose
    // samples are already in the stage's histories. Up writes the 2n outputs
    // interleaved to `out`, times 2 when `doubled` (the next stage's input
    // scaling); down writes n outputs to `out`, or when `split` is set the even
    // ones to `out` and the odd ones to `outOdd` (the next stage's histories).
    void upsample (Stage& s, int ch, float* out, bool doubled, int n) noexcept;
    void downsample (Stage& s, int ch, float* out, float* outOdd, bool split, int n) noexcept;
    bool useAvx512() const noexcept;
    bool useAvx() const noexcept;

    int numChannels;
    std::vector<Stage> stages;
    juce::AudioBuffer<float> upsampled; // the last stage's output
    float latency = 0.0f, fractionalDelay = 0.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
    bool ready = false;
};

} // namespace morv
