#pragma once

#include "TestRandom.h"

#include <cmath>
#include <juce_audio_basics/juce_audio_basics.h>
#include <string>
#include <vector>

// Deterministic test material for the loudness meter, at any rate and for one
// or two channels.
namespace morv::test::signals
{

constexpr double pi = 3.14159265358979323846;

inline double dbToAmp (double db) { return std::pow (10.0, db / 20.0); }

// Sine of the given peak level; the second channel may run at its own frequency.
inline juce::AudioBuffer<float> sine (double fs, int channels, double seconds, double freq, double levelDb,
                                      double phaseDeg = 0.0, double freqRight = 0.0)
{
    const int n = (int) std::lround (seconds * fs);
    juce::AudioBuffer<float> b (channels, n);
    const double a = dbToAmp (levelDb), ph = phaseDeg * pi / 180.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const double f = ch == 1 && freqRight > 0.0 ? freqRight : freq;
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, (float) (a * std::sin (2.0 * pi * f * i / fs + ph)));
    }
    return b;
}

// A 997 Hz tone stepping through levels, secondsEach per level.
inline juce::AudioBuffer<float> steps (double fs, int channels, const std::vector<double>& levelsDb, double secondsEach)
{
    const int per = (int) std::lround (secondsEach * fs);
    juce::AudioBuffer<float> b (channels, per * (int) levelsDb.size());
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double a = dbToAmp (levelsDb[(size_t) (i / per)]);
            b.setSample (ch, i, (float) (a * std::sin (2.0 * pi * 997.0 * i / fs + 0.7 * ch)));
        }
    return b;
}

// Tone bursts: onSeconds of a tone every periodSeconds, with 2 ms ramps, over a quiet floor.
inline juce::AudioBuffer<float> bursts (double fs, int channels, double seconds, double freq, double levelDb,
                                        double onSeconds, double periodSeconds, double floorDb)
{
    const int n = (int) std::lround (seconds * fs);
    juce::AudioBuffer<float> b (channels, n);
    const double a = dbToAmp (levelDb), fl = dbToAmp (floorDb), ramp = 0.002;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / fs, u = std::fmod (t, periodSeconds);
            double env = 0.0;
            if (u < onSeconds)
                env = std::min ({ 1.0, u / ramp, (onSeconds - u) / ramp });
            const double tone = std::sin (2.0 * pi * freq * t + 0.3 * ch);
            const double hum = std::sin (2.0 * pi * 211.0 * t);
            b.setSample (ch, i, (float) (a * env * tone + fl * hum));
        }
    return b;
}

// Synthesised dance track: kick on the beat, offbeat bass, sixteenth hats,
// a pad, a break with only hats and pad, a near-silent gap, a louder last
// section, all through a soft saturator so that peaks sit close to full scale.
inline juce::AudioBuffer<float> music (double fs, int channels, double seconds)
{
    const int n = (int) std::lround (seconds * fs);
    juce::AudioBuffer<float> b (channels, n);
    Random rng (4711);
    const double beat = 60.0 / 126.0;
    double kickPhase = 0.0, hatState[2] = { 0.0, 0.0 }, lastNoise[2] = { 0.0, 0.0 };

    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const bool breakdown = t >= 8.0 && t < 12.0;
        const bool gap = t >= 24.0 && t < 26.0;
        const bool finale = t >= 26.0;

        const double tb = std::fmod (t, beat);
        double kick = 0.0;
        if (! breakdown && ! gap)
        {
            const double f = 48.0 + 110.0 * std::exp (-tb / 0.025);
            kickPhase = tb < 1.0 / fs ? 0.0 : kickPhase + 2.0 * pi * f / fs;
            kick = (finale ? 1.0 : 0.75) * std::exp (-tb / 0.22) * std::sin (kickPhase);
        }

        double bass = 0.0;
        const double off = std::fmod (t + 0.5 * beat, beat);
        if (! breakdown && ! gap && off < 0.22)
        {
            const double saw = 2.0 * std::fmod (55.0 * t, 1.0) - 1.0;
            bass = 0.28 * std::exp (-off / 0.12) * saw;
        }

        const double pad = gap ? 0.0 : 0.03 * (std::sin (2.0 * pi * 220.0 * t) + std::sin (2.0 * pi * 277.2 * t)
                                               + std::sin (2.0 * pi * 329.6 * t));
        const double sixteenth = std::fmod (t, beat / 4.0);
        const double hatEnv = gap ? 0.0 : std::exp (-sixteenth / 0.03) * (breakdown ? 0.1 : 0.2);
        const double quietNoise = gap ? 1.0e-4 : 0.0;

        for (int ch = 0; ch < channels; ++ch)
        {
            const double white = rng.uniform (-1.0, 1.0);
            hatState[ch] = white - lastNoise[ch]; // first difference: a bright hiss
            lastNoise[ch] = white;
            const double pan = ch == 0 ? 0.7 : 1.0;
            const double x = kick + bass + pad + pan * hatEnv * hatState[ch] + quietNoise * white;
            b.setSample (ch, i, (float) (0.98 * std::tanh (1.3 * x)));
        }
    }
    return b;
}

// Material whose true peak lies between samples.
struct InterSample
{
    const char* name;
    double freqOverFs, freqHz, phaseDeg, levelDb; // a fraction of the rate or a fixed frequency; level = true peak
};

inline const std::vector<InterSample>& interSampleSignals()
{
    static const std::vector<InterSample> s {
        { "Fs4Phase0At0dBFS", 0.25, 0.0, 0.0, 0.0 },      // samples 0, +1, 0, -1
        { "Fs4Phase45At0dBFS", 0.25, 0.0, 45.0, 3.0103 }, // samples +-1, peaks 3 dB higher between them
        { "Fs4Phase45", 0.25, 0.0, 45.0, -6.0 },
        { "Fs6Phase60", 1.0 / 6.0, 0.0, 60.0, -6.0 },
        { "Fs8Phase67", 0.125, 0.0, 67.5, -6.0 },
        { "Sine11kPhase80", 0.0, 11025.0, 80.0, -1.0 },
    };
    return s;
}

inline juce::AudioBuffer<float> interSample (double fs, int channels, double seconds, const InterSample& s)
{
    return sine (fs, channels, seconds, s.freqOverFs > 0.0 ? s.freqOverFs * fs : s.freqHz, s.levelDb, s.phaseDeg);
}

} // namespace morv::test::signals
