#pragma once

#include <array>
#include <vector>

namespace morv
{

// True-peak safety after the oversampled clipper: a look-ahead gain stage whose
// detector estimates the peaks between samples (8 points per sample from a
// 64-tap interpolator: content close to half the rate needs that reach), so
// that the output's true peak stays at or under the ceiling; it aims 0.1 dB
// under it for what even that reach and the gain's own movement leave. The detector also computes the points that the usual BS.1770-4
// meters read (4x, a 49-tap Hann-windowed sinc), which read high on content near
// half the sample rate, so that such a meter also finds the ceiling held. The gain is linked over the channels and follows a smooth envelope:
// the needed gain is held over the look-ahead window, released exponentially
// (20 ms) and smoothed by two moving averages of about 0.5 ms each, so it never
// rises above what any peak near a sample needs. The stage always delays the
// audio by getLatencySamples(), whether it limits or not, so switching it on
// or off never changes the latency. Per-sample state only: the output does not
// depend on how the audio is cut into blocks.
class TruePeakLimiter
{
public:
    static constexpr int phases = 8;
    static constexpr int tapsPerPhase = 64;
    static constexpr int maxChannels = 2;

    // Sizes everything for the rate (allocates); clears the state.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    int getLatencySamples() const noexcept { return latency; }
    // The latency prepare gives at any rate: every part of the look-ahead is a
    // fixed number of samples, so a host can be told it before the rate is known.
    static int latencyFor (double sampleRate = 0.0) noexcept;
    // Samples of each of the two moving averages that smooth the gain (0.5 ms at 48 kHz).
    static constexpr int rampSamples = 24;

    // Delays channels[0..numChannels) by the latency, in place. When `limiting`
    // is true the gain envelope keeps the true peak at or under the ceiling,
    // which glides linearly from ceilingFrom to ceilingTo across the n samples
    // (the last sample uses ceilingTo); otherwise the envelope releases to 1.
    void process (float* const* channels, int numChannels, int n,
                  float ceilingFrom, float ceilingTo, bool limiting) noexcept;

    // The largest magnitude among the signal at a sample and the points after it,
    // from the 64 samples around it given newest first (w[32] is the sample).
    float intervalPeak (const float* newestFirst) const noexcept;

    // On: the detector computes 8 samples side by side and skips those whose
    // neighbourhood cannot reach the ceiling; off: every sample through
    // intervalPeak one by one. Both give the same output to the last bit.
    bool groupedDetector = true;

    // Gain applied to the last sample that left the stage (1 = untouched).
    float getCurrentGain() const noexcept { return lastGain; }

private:
    float nextGain (float required) noexcept;
    // The peaks of a chunk's samples 8 at a time (false: left to the per-sample path).
    bool detectChunk (const float* const* data, int numCh, int start, int len) noexcept;

    int channels = 2;
    int latency = 0;
    int rampLength = 1;       // samples of each moving average
    int holdWindow = 1;       // samples the moving minimum spans
    double releaseCoeff = 0.0;

    // The 8 phases' taps regrouped as [m * 8 + k] (history m newest first, phase k).
    alignas (32) std::array<float, phases * tapsPerPhase> taps {};
    // The points a BS.1770-4 meter interpolates (up to 3 per sample, its shorter
    // filter), as [(m - meterFirst) * 4 + k] over the meterCount samples it reaches.
    alignas (16) std::array<float, 4 * tapsPerPhase> meterTaps {};
    int meterFirst = 0, meterCount = 0, meterPoints = 0;
    // Largest sum of |taps| of any point, with room for rounding: times the largest
    // magnitude around a sample it bounds every point there.
    float boundScale = 2.0f;
    // Phase 0's taps are 1 for the sample itself and 0 elsewhere (as designed).
    bool phaseZeroIsTheSample = false;

    // The detector runs a chunk at a time: each channel's samples oldest first
    // (63 before the chunk, the chunk, room for a last partial group of 8), and
    // the chunk's ceilings and peaks.
    static constexpr int chunkSamples = 64;
    alignas (32) std::array<std::array<float, tapsPerPhase - 1 + chunkSamples + 16>, maxChannels> chunkRun {};
    std::array<float, chunkSamples + 8> chunkPeak {};
    std::array<float, chunkSamples> chunkCeiling {};

    // Detector history per channel, kept twice so that it is always contiguous.
    std::array<std::array<float, 2 * tapsPerPhase>, maxChannels> history {};
    int historyPos = 0;

    // Audio delay per channel (power-of-two ring).
    std::vector<float> delayLine;
    int delayMask = 0, delayWrite = 0, delayLength = 0;

    // Moving minimum of the required gain: a ring of (value, index) kept ascending.
    std::vector<float> minValue;
    std::vector<long long> minIndex;
    int minHead = 0, minCount = 0, minCapacity = 1;
    long long sampleIndex = 0;

    float released = 1.0f;

    // Two moving sums of the gain reduction (1 - gain), with the number of
    // non-zero entries each holds so that they return exactly to 0.
    std::vector<double> rampA, rampB;
    int rampPos = 0;
    double sumA = 0.0, sumB = 0.0;
    int nonZeroA = 0, nonZeroB = 0;

    float lastGain = 1.0f;
};

} // namespace morv
