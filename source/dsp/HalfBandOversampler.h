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
// shifted every sample, and four neighbouring output samples are computed at
// once, each lane summing its taps in the framework's order.
class HalfBandOversampler
{
public:
    HalfBandOversampler (int numChannels, int numStages);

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

    struct Stage
    {
        Filter up, down;
        int maxIn = 0;
        juce::AudioBuffer<float> buffer;           // this stage's upsampled signal
        std::vector<std::vector<float>> upState;   // per channel: the last L inputs (times 2)
        std::vector<std::vector<float>> evenState; // per channel: the last L even samples
        std::vector<std::vector<float>> oddState;  // per channel: the odd samples' delay line
        int oddDelay = 0;
    };

    static Filter design (float transitionWidth, float stopbandDb);

    // Each works on a flat history in the scratch buffers: the state, then the
    // block's samples; the state is taken from and put back to `state`.
    void upsample (const Filter& f, std::vector<float>& state, const float* in, float* out, int n) noexcept;
    void downsample (const Filter& f, std::vector<float>& evenState, std::vector<float>& oddState,
                     const float* in, float* out, int n) noexcept;

    int numChannels;
    std::vector<Stage> stages;
    std::vector<float> scratchEven, scratchOdd; // shared by every stage and channel
    float latency = 0.0f, fractionalDelay = 0.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
    bool ready = false;
};

} // namespace morv
