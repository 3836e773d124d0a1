#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace morv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

inline float toLufs (double meanSquare) noexcept
{
    return meanSquare <= 1.0e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691);
}
} // namespace

LoudnessMeter::LoudnessMeter() noexcept = default;

void LoudnessMeter::prepare (double newSampleRate, int channels) noexcept
{
    sampleRate = newSampleRate;
    numChannels = channels < 2 ? 1 : 2;
    hopSize = std::max (1, (int) std::round (0.1 * sampleRate));

    const double fs = sampleRate;
    {
        // Stage 1: high shelf of about +4 dB above 1.68 kHz.
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double K = std::tan (5284.078578647628 / fs);
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        // Stage 2: high-pass at about 38 Hz.
        const double Q = 0.5003270373238773;
        const double K = std::tan (119.8061151453059 / fs);
        const double a0 = 1.0 + K / Q + K * K;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }

    // True-peak interpolator: Blackman-windowed sinc, 4 phases of 12 taps,
    // each phase normalised to unity gain at DC.
    constexpr int numTaps = tpPhases * tpTapsPerPhase;
    for (int i = 0; i < numTaps; ++i)
    {
        const double x = (i - 23.5) * 0.25;
        const double s = std::abs (x) < 1.0e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / numTaps)
                              + 0.08 * std::cos (4.0 * pi * (i + 0.5) / numTaps);
        tpTaps[i] = (float) (s * w);
    }
    for (int k = 0; k < tpPhases; ++k)
    {
        float sum = 0.0f;
        for (int m = 0; m < tpTapsPerPhase; ++m)
            sum += tpTaps[tpPhases * m + k];
        for (int m = 0; m < tpTapsPerPhase; ++m)
            tpTaps[tpPhases * m + k] /= sum;
    }
    for (int m = 0; m < tpTapsPerPhase; ++m)
        for (int k = 0; k < tpPhases; ++k)
            tapsByHistory[m * tpPhases + k] = tpTaps[tpPhases * m + k];

    resetRequested.store (false);
    clearState();
}

void LoudnessMeter::clearState() noexcept
{
    hopCount = 0;
    ringPos = 0;
    ringFill = 0;
    hopEnergy = 0.0;
    std::fill (std::begin (ring), std::end (ring), 0.0);
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    std::fill (std::begin (histCount), std::end (histCount), 0u);
    std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
    std::fill (&tpHistory[0][0], &tpHistory[0][0] + 2 * 2 * tpTapsPerPhase, 0.0f);
    tpPos = 0;
    hopPeak = 0.0f;

    momentary.store (-100.0f);
    shortTerm.store (-100.0f);
    integrated.store (-100.0f);
    truePeakMax.store (-100.0f);
    truePeak.store (-100.0f);
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (resetRequested.exchange (false))
        clearState();

    if (numSamples <= 0)
        return;

    const int c = std::min (buffer.getNumChannels(), numChannels);
    const float* ch0 = c >= 1 ? buffer.getReadPointer (0, startSample) : nullptr;
    const float* ch1 = c >= 2 ? buffer.getReadPointer (1, startSample) : nullptr;

    int done = 0;
    while (done < numSamples)
    {
        const int n = std::min (numSamples - done, hopSize - hopCount);
        measure (ch0 != nullptr ? ch0 + done : nullptr, ch1 != nullptr ? ch1 + done : nullptr, n);
        done += n;
        hopCount += n;
        if (hopCount >= hopSize)
            finishHop();
    }
}

// Adds n samples (all within the current hop) to the hop's energy and peak.
// Both channels run in one loop; the per-sample sums keep the plain order
// (channel 0 then 1, then into the hop), so the readings are the same as a
// straightforward sample-by-sample meter.
void LoudnessMeter::measure (const float* ch0, const float* ch1, int n) noexcept
{
    if (ch0 == nullptr)
        return; // no channel to measure: the hop advances on time alone

    const Coeffs a = shelf, b = highPass;
    double energy = hopEnergy;
    float peak = hopPeak;

    const auto kWeight = [&a, &b] (double x, double* st) noexcept
    {
        // st: stage-1 s1, s2, stage-2 s1, s2. Each stage's output is rounded to float.
        const double y1 = a.b0 * x + st[0];
        st[0] = a.b1 * x - a.a1 * y1 + st[1];
        st[1] = a.b2 * x - a.a2 * y1;
        const double y1f = (double) (float) y1;
        const double y2 = b.b0 * y1f + st[2];
        st[2] = b.b1 * y1f - b.a1 * y2 + st[3];
        st[3] = b.b2 * y1f - b.a2 * y2;
        return (double) (float) y2;
    };

    const auto interpolatedPeak = [this] (const float* w) noexcept
    {
        float acc[tpPhases] = {};
        for (int m = 0; m < tpTapsPerPhase; ++m)
            for (int k = 0; k < tpPhases; ++k)
                acc[k] += tapsByHistory[m * tpPhases + k] * w[m];
        float p = 0.0f;
        for (int k = 0; k < tpPhases; ++k)
            p = std::max (p, std::abs (acc[k]));
        return p;
    };

    double st0[4] = { filterState[0][0][0], filterState[0][0][1], filterState[1][0][0], filterState[1][0][1] };
    double st1[4] = { filterState[0][1][0], filterState[0][1][1], filterState[1][1][0], filterState[1][1][1] };
    int pos = tpPos;

    for (int i = 0; i < n; ++i)
    {
        double e;
        if (truePeakEnabled)
        {
            pos = pos == 0 ? tpTapsPerPhase - 1 : pos - 1;
            tpHistory[0][pos] = tpHistory[0][pos + tpTapsPerPhase] = ch0[i];
            peak = std::max (peak, interpolatedPeak (tpHistory[0] + pos));
            if (ch1 != nullptr)
            {
                tpHistory[1][pos] = tpHistory[1][pos + tpTapsPerPhase] = ch1[i];
                peak = std::max (peak, interpolatedPeak (tpHistory[1] + pos));
            }
        }

        const double y0 = kWeight (ch0[i], st0);
        if (ch1 != nullptr)
        {
            const double y1 = kWeight (ch1[i], st1);
            e = y0 * y0 + y1 * y1;
        }
        else
        {
            e = y0 * y0;
            e += e; // a mono signal counts as the same signal on both channels
        }
        energy += e;
    }

    // Channel 1 was not measured, but the shared position moved on: put its 12
    // kept samples back in order at the new position, so that it resumes from
    // the history it had when two channels arrive again.
    if (truePeakEnabled && ch1 == nullptr && numChannels == 2 && pos != tpPos)
    {
        float kept[tpTapsPerPhase];
        std::copy_n (tpHistory[1] + tpPos, tpTapsPerPhase, kept);
        for (int m = 0; m < tpTapsPerPhase; ++m)
        {
            const int slot = (pos + m) % tpTapsPerPhase;
            tpHistory[1][slot] = tpHistory[1][slot + tpTapsPerPhase] = kept[m];
        }
    }

    filterState[0][0][0] = st0[0]; filterState[0][0][1] = st0[1];
    filterState[1][0][0] = st0[2]; filterState[1][0][1] = st0[3];
    filterState[0][1][0] = st1[0]; filterState[0][1][1] = st1[1];
    filterState[1][1][0] = st1[2]; filterState[1][1][1] = st1[3];
    tpPos = pos;
    hopEnergy = energy;
    hopPeak = peak;
}

void LoudnessMeter::finishHop() noexcept
{
    ring[ringPos] = hopEnergy / hopSize;
    ringPos = (ringPos + 1) % 30;
    ringFill = std::min (ringFill + 1, 30);
    hopCount = 0;
    hopEnergy = 0.0;

    {
        // In double like the other readings, stored as float.
        float t = -100.0f;
        if (hopPeak > 1.0e-7f)
            t = (float) std::max (-100.0, 20.0 * std::log10 ((double) hopPeak));
        truePeak.store (t);
        if (t > truePeakMax.load())
            truePeakMax.store (t);
        hopPeak = 0.0f;
    }

    if (ringFill < 4)
    {
        shortTerm.store (-100.0f);
        return;
    }

    // Gating block: the last 400 ms (4 hops).
    double block = 0.0;
    for (int k = 1; k <= 4; ++k)
        block += ring[(ringPos - k + 30) % 30];
    block *= 0.25;

    const double m = block <= 1.0e-12 ? -100.0 : 10.0 * std::log10 (block) - 0.691;
    momentary.store ((float) m);

    if (m > -70.0)
    {
        const int bin = juce::jlimit (0, numBins - 1, (int) ((m + 70.0) * 10.0));
        histCount[bin] += 1;
        histEnergy[bin] += block;
    }

    // Integrated loudness: absolute gate via the histogram, relative gate -10 LU
    // applied per 0.1 LU bin by its centre.
    {
        uint64_t count = 0;
        double energySum = 0.0;
        for (int i = 0; i < numBins; ++i)
        {
            count += histCount[i];
            energySum += histEnergy[i];
        }

        if (count == 0)
        {
            integrated.store (-100.0f);
        }
        else
        {
            const double mean = energySum / (double) count;
            const double gate = mean <= 1.0e-12 ? -110.0 : (10.0 * std::log10 (mean) - 0.691) - 10.0;
            const float gateF = (float) gate;

            uint64_t gatedCount = 0;
            double gatedEnergy = 0.0;
            for (int i = 0; i < numBins; ++i)
            {
                const float centre = -70.0f + 0.1f * ((float) i + 0.5f);
                if (centre >= gateF)
                {
                    gatedCount += histCount[i];
                    gatedEnergy += histEnergy[i];
                }
            }

            if (gatedCount == 0)
                integrated.store (-100.0f);
            else
                integrated.store (toLufs (gatedEnergy / (double) gatedCount));
        }
    }

    // Short-term: the last 3 s, or everything since the reset until 3 s have passed.
    {
        double sum = 0.0;
        for (int k = 0; k < ringFill; ++k)
            sum += ring[k];
        shortTerm.store (toLufs (sum / ringFill));
    }
}

} // namespace morv
