#include "HalfBandOversampler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_OVERSAMPLER_SSE2 1
#else
 #define MORV_OVERSAMPLER_SSE2 0
#endif

namespace morv
{

HalfBandOversampler::HalfBandOversampler (int channels, int numStages)
    : numChannels (juce::jmax (1, channels))
{
    jassert (numStages >= 1 && numStages <= 3);

    // The framework's filter settings for these stages (maximum quality off).
    stages.resize ((size_t) numStages);
    for (int n = 0; n < numStages; ++n)
    {
        const float twUp = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.15f * (n == 0 ? 0.5f : 1.0f);
        auto& s = stages[(size_t) n];
        s.up = design (twUp, -70.0f + 8.0f * (float) n);
        s.down = design (twDown, -60.0f + 8.0f * (float) n);
        s.oddDelay = s.down.half / 2 + 1;
    }

    // Latency in the framework's float arithmetic, then the fractional delay that
    // makes it a whole number of samples.
    float uncompensated = 0.0f;
    int order = 1;
    for (const auto& s : stages)
    {
        order *= 2;
        const auto stageLatency = static_cast<float> (2 * s.up.half + 2 * s.down.half) * 0.5f;
        uncompensated += stageLatency / static_cast<float> (order);
    }

    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;
}

HalfBandOversampler::Filter HalfBandOversampler::design (float transitionWidth, float stopbandDb)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const auto* fir = coefficients->getRawCoefficients();
    const int size = (int) coefficients->getFilterOrder() + 1;

    Filter f;
    f.half = size / 2;
    // The half-band structure the kernels rely on: an odd length whose centre tap
    // sits at an odd index, every second tap beside it zero.
    jassert (size % 2 == 1 && f.half % 2 == 1);
    for (int k = 0; k < f.half; k += 2)
        f.taps.push_back (fir[k]);
    f.centre = fir[f.half];
    return f;
}

void HalfBandOversampler::initProcessing (int maxSamples)
{
    int n = juce::jmax (1, maxSamples);
    size_t scratch = 0;
    for (auto& s : stages)
    {
        s.maxIn = n;
        s.buffer.setSize (numChannels, 2 * n, false, false, true);
        s.upState.assign ((size_t) numChannels, std::vector<float> ((size_t) s.up.half, 0.0f));
        s.evenState.assign ((size_t) numChannels, std::vector<float> ((size_t) s.down.half, 0.0f));
        s.oddState.assign ((size_t) numChannels, std::vector<float> ((size_t) s.oddDelay, 0.0f));
        // Upsampling reads n inputs, downsampling makes n outputs from 2n.
        scratch = std::max (scratch, (size_t) (std::max ({ s.up.half, s.down.half, s.oddDelay }) + n));
        n *= 2;
    }
    scratchEven.assign (scratch, 0.0f);
    scratchOdd.assign (scratch, 0.0f);

    delay.prepare ({ 0.0, (juce::uint32) juce::jmax (1, maxSamples), (juce::uint32) numChannels });
    delay.setDelay (fractionalDelay);
    ready = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& s : stages)
    {
        s.buffer.clear();
        for (auto* histories : { &s.upState, &s.evenState, &s.oddState })
            for (auto& h : *histories)
                std::fill (h.begin(), h.end(), 0.0f);
    }
    delay.reset();
}

//==============================================================================
// Each output sample sums (x[i + t] + x[i + L - t]) * tap[t] over t in the order
// of the framework's loop, starting from zero; the vector paths compute four
// neighbouring outputs with exactly those operations, one per lane (separate
// multiply and add, never fused), so every output is bit-identical.
namespace
{
inline float symmetricSum (const float* x, int L, const float* taps, int numTaps) noexcept
{
    float acc = 0.0f;
    for (int t = 0; t < numTaps; ++t)
        acc += (x[t] + x[L - t]) * taps[t];
    return acc;
}

#if MORV_OVERSAMPLER_SSE2
// symmetricSum for x, x + 1, x + 2 and x + 3 in the four lanes.
inline __m128 symmetricSum4 (const float* x, int L, const float* taps, int numTaps) noexcept
{
    __m128 acc = _mm_setzero_ps();
    for (int t = 0; t < numTaps; ++t)
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (x + t), _mm_loadu_ps (x + L - t)), _mm_set1_ps (taps[t])));
    return acc;
}
#endif
} // namespace

void HalfBandOversampler::upsample (const Filter& f, std::vector<float>& state, const float* in, float* out, int n) noexcept
{
    const int L = f.half;
    const int numTaps = (int) f.taps.size();
    const int middle = (L + 1) / 2;
    const float* taps = f.taps.data();
    float* h = scratchEven.data();

    std::copy (state.begin(), state.end(), h);
    for (int i = 0; i < n; ++i)
        h[L + i] = 2.0f * in[i];

    int i = 0;
#if MORV_OVERSAMPLER_SSE2
    const __m128 centre = _mm_set1_ps (f.centre);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 acc = symmetricSum4 (h + i, L, taps, numTaps);
        const __m128 odd = _mm_mul_ps (_mm_loadu_ps (h + i + middle), centre);
        _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (acc, odd));
        _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (acc, odd));
    }
#endif
    for (; i < n; ++i)
    {
        out[2 * i] = symmetricSum (h + i, L, taps, numTaps);
        out[2 * i + 1] = h[i + middle] * f.centre;
    }

    std::copy (h + n, h + n + L, state.begin());
}

void HalfBandOversampler::downsample (const Filter& f, std::vector<float>& evenState, std::vector<float>& oddState,
                                      const float* in, float* out, int n) noexcept
{
    const int L = f.half;
    const int oddDelay = (int) oddState.size();
    const int numTaps = (int) f.taps.size();
    const float* taps = f.taps.data();
    float* e = scratchEven.data();
    float* o = scratchOdd.data();

    std::copy (evenState.begin(), evenState.end(), e);
    std::copy (oddState.begin(), oddState.end(), o);

    for (int i = 0; i < n; ++i)
    {
        e[L + i] = in[2 * i];
        o[oddDelay + i] = in[2 * i + 1];
    }

    int i = 0;
#if MORV_OVERSAMPLER_SSE2
    const __m128 centre = _mm_set1_ps (f.centre);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 acc = symmetricSum4 (e + i, L, taps, numTaps);
        _mm_storeu_ps (out + i, _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (o + i), centre)));
    }
#endif
    for (; i < n; ++i)
    {
        out[i] = symmetricSum (e + i, L, taps, numTaps) + o[i] * f.centre;
    }

    std::copy (e + n, e + n + L, evenState.begin());
    std::copy (o + n, o + n + oddDelay, oddState.begin());
}

//==============================================================================
juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready)
        return {};

    const int channels = juce::jmin (numChannels, (int) input.getNumChannels());
    int n = (int) input.getNumSamples();
    jassert (n <= stages.front().maxIn);
    n = juce::jmin (n, stages.front().maxIn);

    const juce::AudioBuffer<float>* previous = nullptr;
    for (auto& s : stages)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = previous == nullptr ? input.getChannelPointer ((size_t) ch) : previous->getReadPointer (ch);
            upsample (s.up, s.upState[(size_t) ch], in, s.buffer.getWritePointer (ch), n);
        }
        previous = &s.buffer;
        n *= 2;
    }

    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, (size_t) n).getSubsetChannelBlock (0, (size_t) channels);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready)
        return;

    const int channels = juce::jmin (numChannels, (int) output.getNumChannels());
    const int n = juce::jmin ((int) output.getNumSamples(), stages.front().maxIn);

    for (int k = (int) stages.size() - 1; k >= 0; --k)
    {
        auto& s = stages[(size_t) k];
        const int outLength = n << k;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = k == 0 ? output.getChannelPointer ((size_t) ch) : stages[(size_t) k - 1].buffer.getWritePointer (ch);
            downsample (s.down, s.evenState[(size_t) ch], s.oddState[(size_t) ch],
                        s.buffer.getReadPointer (ch), out, outLength);
        }
    }

    if (fractionalDelay > 0.0f)
    {
        auto block = output.getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) n);
        juce::dsp::ProcessContextReplacing<float> context (block);
        delay.process (context);
    }
}

} // namespace morv
