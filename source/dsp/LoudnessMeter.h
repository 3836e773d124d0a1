#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

namespace morv
{

// BS.1770 / EBU R128 loudness: K-weighting, momentary (400 ms), short-term (3 s)
// and gated integrated loudness, plus a true peak from the samples and 7 points
// between each pair (8x). Fed on the
// audio thread; readings are atomics that any thread may load. -100 = nothing measured.
class LoudnessMeter
{
public:
    LoudnessMeter() noexcept;

    // Not concurrent with process(). Recomputes the filters, clears everything.
    void prepare (double sampleRate, int numChannels) noexcept;

    // Audio thread only. Performs a pending reset first.
    void process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    // Two meters over n samples each, as a.process and b.process would measure
    // them (channel pointers, null for a channel a buffer does not have). When
    // both measure two channels and stand at the same point of their hops, their
    // K-weighting filters run side by side, which costs about what one costs.
    static void processPair (LoudnessMeter& a, const float* a0, const float* a1,
                             LoudnessMeter& b, const float* b0, const float* b1, int n) noexcept;

    // Any thread: the audio thread clears the meter at its next process().
    void requestReset() noexcept { resetRequested.store (true); }

    // Audio thread (the thread that calls process): clears the meter at once.
    void reset() noexcept { resetRequested.store (false); clearState(); }

    double sampleRate = 48000.0;
    int numChannels = 2;
    int hopSize = 4800;
    int hopCount = 0;
    int ringPos = 0;
    int ringFill = 0;
    double hopEnergy = 0.0;
    double ring[30] {};

    struct Coeffs { double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; };
    Coeffs shelf, highPass;
    double filterState[2][2][2] {}; // [stage][channel][s1, s2]

    static constexpr int numBins = 800;
    uint32_t histCount[numBins] {};
    double histEnergy[numBins] {};

    static constexpr int tpPhases = 8;
    static constexpr int tpTapsPerPhase = 24;
    float tpTaps[tpPhases * tpTapsPerPhase] {};
    // The 24 newest raw samples per channel, kept twice in a row so that they are
    // always contiguous, newest first, at tpHistory[c] + tpPos (no shifting).
    float tpHistory[2][2 * tpTapsPerPhase] {};
    int tpPos = 0;
    float hopPeak = 0.0f;

    std::atomic<float> momentary { -100.0f };
    std::atomic<float> shortTerm { -100.0f };
    std::atomic<float> integrated { -100.0f };
    std::atomic<float> truePeakMax { -100.0f };
    std::atomic<float> truePeak { -100.0f };
    std::atomic<bool> resetRequested { false };

    bool truePeakEnabled = true;
    // Samples the stereo true peak computes side by side, at most: 16 (AVX-512)
    // or 8 (AVX), as far as the processor has them. Both read the same.
    int truePeakLanes = 16;

    // The short-term readings of the hops that ended during the last process()
    // call, each with the number of that call's samples up to the hop's end, so
    // that a user of the readings can act on them at a fixed sample whatever the
    // block size. Only the last maxHopReadings hops of a call are kept.
    struct HopReading
    {
        int end;
        float shortTerm;
    };
    static constexpr int maxHopReadings = 64;
    std::array<HopReading, maxHopReadings> hopReadings {};
    int numHopReadings = 0;

private:
    void finishHop() noexcept;
    void clearState() noexcept;
    void measure (const float* ch0, const float* ch1, int n) noexcept;
    void processChannels (const float* ch0, const float* ch1, int numSamples) noexcept;
    // Ends the hop when it is full, after `done` samples of this call.
    void advance (int n, int done) noexcept;
    static bool kWeightPair (LoudnessMeter& a, const float* a0, const float* a1,
                             LoudnessMeter& b, const float* b0, const float* b1, int n) noexcept;
    void kWeightMono (const float* ch0, int n) noexcept;
    void kWeightStereo (const float* ch0, const float* ch1, int n) noexcept;
    void truePeakMono (const float* ch0, int n) noexcept;
    void truePeakStereo (const float* ch0, const float* ch1, int n) noexcept;
    float interpolatedPeak (const float* newestFirst) const noexcept;

    // Taps regrouped as [m * 8 + k] (history m, phase k) so the eight phases are
    // summed side by side, each in the same order as the plain per-phase sum.
    float tapsByHistory[tpTapsPerPhase * tpPhases] {};
    // Largest sum of |taps| of a phase, with room for rounding: times the largest
    // magnitude around a sample it bounds every point there.
    float tpBoundScale = 2.0f;
    // Taps [tpFirstTap, tpLastTap] are the ones not 0 in some phase; phase 0 is
    // the sample at history tpSampleTap (-1: phase 0 has other taps).
    int tpFirstTap = 0, tpLastTap = tpTapsPerPhase - 1, tpSampleTap = -1;
};

} // namespace morv
