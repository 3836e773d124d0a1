#pragma once

// True-peak references for the tests: libebur128 (BS.1770-4, as platforms
// measure it) and a finer 16x estimate from a long windowed-sinc interpolator.

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tpref
{

// libebur128's true peak over all channels of samples [from, end), in dBTP. Its
// interpolator starts from silence, so `from` should be where the signal does.
inline double ebur128Db (const juce::AudioBuffer<float>& b, double fs, int from = 0)
{
    const int channels = b.getNumChannels(), n = b.getNumSamples() - from;
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init ((unsigned) channels, (unsigned long) fs, EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    std::vector<float> frames ((size_t) (n * channels));
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[(size_t) (i * channels + ch)] = b.getSample (ch, from + i);
    ebur128_add_frames_float (st.get(), frames.data(), (size_t) n);
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double v = 0.0;
        ebur128_true_peak (st.get(), (unsigned) ch, &v);
        peak = std::max (peak, v);
    }
    return 20.0 * std::log10 (std::max (peak, 1.0e-10));
}

// Samples and 15 points between each pair, from 48 samples on each side
// (Kaiser-windowed sinc, beta 9, each phase at unity gain), over samples
// [from, end); in dB.
inline double oversampled16Db (const juce::AudioBuffer<float>& b, int from = 0)
{
    constexpr int phases = 16, half = 48;
    constexpr double cutoff = 1.0;
    static const std::vector<double> taps = []
    {
        const auto bessel0 = [] (double x)
        {
            double s = 1.0, t = 1.0;
            for (int k = 1; k < 50; ++k) { t *= (x / (2 * k)) * (x / (2 * k)); s += t; }
            return s;
        };
        std::vector<double> h ((size_t) (phases * 2 * half));
        for (int k = 0; k < phases; ++k)
            for (int m = 0; m < 2 * half; ++m)
            {
                const double t = (double) k / phases - (m - (half - 1));
                const double a = juce::MathConstants<double>::pi * cutoff * t;
                const double s = std::abs (t) < 1e-12 ? 1.0 : std::sin (a) / a;
                const double r = t / half;
                h[(size_t) (k * 2 * half + m)] = std::abs (r) >= 1.0 ? 0.0 : s * bessel0 (9.0 * std::sqrt (1.0 - r * r)) / bessel0 (9.0);
            }
        for (int k = 0; k < phases; ++k)
        {
            double sum = 0.0;
            for (int m = 0; m < 2 * half; ++m)
                sum += h[(size_t) (k * 2 * half + m)];
            for (int m = 0; m < 2 * half; ++m)
                h[(size_t) (k * 2 * half + m)] /= sum;
        }
        return h;
    }();

    double peak = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        const float* x = b.getReadPointer (ch);
        const int n = b.getNumSamples();
        for (int j = from; j < n; ++j)
        {
            peak = std::max (peak, (double) std::abs (x[j]));
            if (j - (half - 1) < 0 || j + half >= n)
                continue;
            const float* w = x + j - (half - 1);
            for (int k = 1; k < phases; ++k)
            {
                const double* h = taps.data() + k * 2 * half;
                double a = 0.0;
                for (int m = 0; m < 2 * half; ++m)
                    a += h[m] * w[m];
                peak = std::max (peak, std::abs (a));
            }
        }
    }
    return 20.0 * std::log10 (std::max (peak, 1.0e-10));
}

} // namespace tpref
