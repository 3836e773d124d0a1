#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace morv::cli
{

// A deterministic synthetic club track at 128 BPM for trying the clipper and
// AUTO MASTER: an intro of kick and hats, a main part with an off-beat bass, a
// quiet break (a soft chord and hats, no kick) and a drop with open hats. The
// parts scale with the length. Peaks stay near -6 dBFS. Rendered sequentially.
class DemoTrack
{
public:
    DemoTrack (double sampleRate, double seconds);

    juce::int64 getLength() const noexcept { return length; }

    // The next n samples into channels 0 (and 1 when present) of dest from destStart.
    void render (juce::AudioBuffer<float>& dest, int destStart, int n);

private:
    struct Parts { double kick, bass, hats, openHats, pad; };

    Parts partsAt (double t) const noexcept;
    float noise (uint32_t& state) noexcept;

    double fs, seconds;
    juce::int64 length, pos = 0;

    // Beat grid.
    double beat;
    juce::int64 lastBeat = -1;

    // Voices.
    double kickPhase = 0.0, bassPhase = 0.0, padPhase[2][3] {};
    double bassLow = 0.0;
    float hatPrev[2] {}, hatHigh[2] {};
    uint32_t noiseState[2] { 0x12345678u, 0x9e3779b9u };

    // Smoothed part gains (no clicks at part changes).
    Parts gains { 0, 0, 0, 0, 0 };
    double smoothing;
};

} // namespace morv::cli
