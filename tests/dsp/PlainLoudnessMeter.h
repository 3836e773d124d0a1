/*
 * Measures loudness and true peak in the simplest order of work, as a yardstick for a faster
 * meter. prepare() designs the filters and has to come before process(), which passes each sample
 * through a shelf and a high-pass and adds its energy to the current hop of about 100 ms. When a
 * hop is full, finishHop() stores its mean in a ring of 30 and derives the readings from it:
 * momentary from the last four hops, short-term from the filled ring and integrated from a gated
 * histogram of the momentary blocks. Sums are kept in a fixed order and precision, since either
 * would change the last bits.
 */
#pragma once

#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

namespace morv::test
{

// The loudness meter written the plain way: one sample and one channel at a
// time, the true-peak history shifted by one per sample, each phase summed on
// its own. Readings published as plain floats. The shipped meter reorders the
// work for speed; its readings must stay identical to these.
class PlainLoudnessMeter
{
public:
    // -100 stands for silence or for no reading yet.
    float momentary = -100.0f, shortTerm = -100.0f, integrated = -100.0f, truePeakMax = -100.0f, truePeak = -100.0f;
    bool truePeakEnabled = true;

    void prepare (double fs, int channels)
    {
        numChannels = channels < 2 ? 1 : 2;
        // At least 1, because finishHop() divides by it; 44100 Hz gives 4410.
        hopSize = std::max (1, (int) std::round (0.1 * fs));

        constexpr double pi = 3.14159265358979323846;
        {
            const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
            const double K = std::tan (5284.078578647628 / fs), a0 = 1.0 + K / Q + K * K;
            // Coefficients are stored as b0, b1, b2, a1, a2, the order biquad() reads.
            shelf[0] = (Vh + Vb * K / Q + K * K) / a0;
            shelf[1] = 2.0 * (K * K - Vh) / a0;
            shelf[2] = (Vh - Vb * K / Q + K * K) / a0;
            shelf[3] = 2.0 * (K * K - 1.0) / a0;
            shelf[4] = (1.0 - K / Q + K * K) / a0;
        }
        {
            const double Q = 0.5003270373238773;
            const double K = std::tan (119.8061151453059 / fs), a0 = 1.0 + K / Q + K * K;
            // Unlike the shelf, this numerator is not divided by a0. Its sum of zero blocks DC.
            highPass[0] = 1.0;
            highPass[1] = -2.0;
            highPass[2] = 1.0;
            highPass[3] = 2.0 * (K * K - 1.0) / a0;
            highPass[4] = (1.0 - K / Q + K * K) / a0;
        }

        // The interpolator's design, newest sample first: taps[8 * m + k] for
        // history m and the point k / 8 after the 12th newest sample.
        // 12 taps below 96 kHz (centred in the 24), 24 from 96 kHz on.
        const int reach = fs < 96000.0 ? T / 2 : T, pad = (T - reach) / 2;
        float design[8 * T];
        morv::designTruePeakTaps (design, 8, reach, 5.0);
        // Clears the rows outside the pad as well as taps from an earlier prepare() with a longer
        // reach.
        std::fill (std::begin (taps), std::end (taps), 0.0f);
        // Turns each phase round to newest first and shifts it by pad. Below 96 kHz, m = 0 and k =
        // 3 set taps[51] from design[47].
        for (int m = 0; m < reach; ++m)
            for (int k = 0; k < 8; ++k)
                taps[8 * (pad + m) + k] = design[k * reach + (reach - 1 - m)];
        clear();
    }

    // The readings stay until the next process() call, which clears before it measures.
    void requestReset() { resetPending = true; }
    float tap (int i) const { return taps[i]; }

    void process (const juce::AudioBuffer<float>& buffer, int start, int n)
    {
        if (resetPending)
        {
            resetPending = false;
            clear();
        }
        const int c = std::min (buffer.getNumChannels(), numChannels);
        for (int i = start; i < start + n; ++i)
        {
            double energy = 0.0;
            for (int ch = 0; ch < c; ++ch)
            {
                const float raw = buffer.getSample (ch, i);
                if (truePeakEnabled)
                {
                    // Runs from the oldest entry down; the other direction would copy one sample
                    // over the whole history.
                    for (int m = T - 1; m > 0; --m)
                        history[ch][m] = history[ch][m - 1];
                    history[ch][0] = raw;
                    // The raw sample counts too, so the peak is never below the largest sample.
                    hopPeak = std::max (hopPeak, std::abs (raw));
                    for (int k = 0; k < 8; ++k)
                    {
                        float p = 0.0f;
                        for (int m = 0; m < T; ++m)
                            p += taps[8 * m + k] * history[ch][m];
                        hopPeak = std::max (hopPeak, std::abs (p));
                    }
                }
                const double y1 = (float) biquad (shelf, state[0][ch], raw);
                const double y2 = (float) biquad (highPass, state[1][ch], y1);
                energy += y2 * y2;
            }
            // A single channel counts as two equal ones, which adds about 3 dB.
            if (c == 1)
                energy *= 2.0;
            hopEnergy += energy;
            // A hop may end anywhere in a buffer and carry over to the next, so readings do not
            // depend on block size.
            if (++hopCount >= hopSize)
                finishHop();
        }
    }

private:
    static double biquad (const double (&c)[5], double (&s)[2], double x)
    {
        const double y = c[0] * x + s[0];
        // Needs the old s[1], so it comes before the next line.
        s[0] = c[1] * x - c[3] * y + s[1];
        s[1] = c[2] * x - c[4] * y;
        return y;
    }

    static float lufs (double meanSquare) { return meanSquare <= 1e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691); }

    void clear()
    {
        hopCount = ringPos = ringFill = 0;
        hopEnergy = 0.0;
        std::fill (std::begin (ring), std::end (ring), 0.0);
        std::fill (&state[0][0][0], &state[0][0][0] + 8, 0.0);
        std::fill (std::begin (histCount), std::end (histCount), 0u);
        std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
        std::fill (&history[0][0], &history[0][0] + 2 * T, 0.0f);
        hopPeak = 0.0f;
        momentary = shortTerm = integrated = truePeakMax = truePeak = -100.0f;
    }

    void finishHop()
    {
        ring[ringPos] = hopEnergy / hopSize;
        ringPos = (ringPos + 1) % 30;
        ringFill = std::min (ringFill + 1, 30);
        hopCount = 0;
        hopEnergy = 0.0;

        // A peak of 0.5 reads about -6.02 dB.
        const float t = hopPeak > 1e-7f ? (float) std::max (-100.0, 20.0 * std::log10 ((double) hopPeak)) : -100.0f;
        truePeak = t;
        truePeakMax = std::max (truePeakMax, t);
        hopPeak = 0.0f;

        // Peaks are already published here, but loudness needs four hops. This occurs only for the
        // first three after a reset.
        if (ringFill < 4)
        {
            shortTerm = -100.0f;
            return;
        }

        double block = 0.0; // newest first
        for (int k = 1; k <= 4; ++k)
            block += ring[(ringPos - k + 30) % 30];
        // ringPos already points past the newest hop, so k = 1 is the one just stored. Adding 30
        // keeps the index from going negative.
        block /= 4.0;
        const double m = block <= 1e-12 ? -100.0 : 10.0 * std::log10 (block) - 0.691;
        momentary = (float) m;
        if (m > -70.0)
        {
            // Bins are 0.1 dB wide from -70 up: -23.04 falls into bin 469, and 10 or more into bin
            // 799.
            const int bin = std::clamp ((int) ((m + 70.0) * 10.0), 0, 799);
            histCount[bin] += 1;
            histEnergy[bin] += block;
        }

        uint64_t n = 0;
        double e = 0.0;
        for (int i = 0; i < 800; ++i)
        {
            n += histCount[i];
            e += histEnergy[i];
        }
        if (n == 0)
            integrated = -100.0f;
        else
        {
            // The second gate lies 10 below the mean of the stored blocks. A mean of -20 gives a
            // gate of -30, and bin 400 with its centre at -29.95 is the first one kept.
            const float gate = (float) (e / n <= 1e-12 ? -110.0 : (10.0 * std::log10 (e / n) - 0.691) - 10.0);
            uint64_t gn = 0;
            double ge = 0.0;
            for (int i = 0; i < 800; ++i)
                if (-70.0f + 0.1f * ((float) i + 0.5f) >= gate)
                {
                    gn += histCount[i];
                    ge += histEnergy[i];
                }
            integrated = gn == 0 ? -100.0f : lufs (ge / gn);
        }

        double sum = 0.0; // all 30 slots, or those written since the reset
        // Slots fill from 0 after a reset, so the first ringFill entries are the written ones.
        for (int k = 0; k < ringFill; ++k)
            sum += ring[k];
        shortTerm = lufs (sum / ringFill);
    }

public:
    // The running sums, open so that tests can compare them with the shipped meter's.
    int numChannels = 2, hopSize = 4800, hopCount = 0, ringPos = 0, ringFill = 0;
    double hopEnergy = 0.0, ring[30] {};
    // Both filters pass the signal unchanged until prepare() is called.
    double shelf[5] { 1, 0, 0, 0, 0 }, highPass[5] { 1, 0, 0, 0, 0 };
    double state[2][2][2] {}; // [stage][channel][s1, s2]
    uint32_t histCount[800] {};
    // Holds summed energy per bin, so the integrated mean uses exact block values and the bins
    // decide only the gating.
    double histEnergy[800] {};
    float hopPeak = 0.0f;

private:
    static constexpr int T = 24;
    float taps[8 * T] {};
    float history[2][T] {};
    bool resetPending = false;
};

} // namespace morv::test
