#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace morv
{

// True-peak safety after the oversampled clipper: a look-ahead gain stage whose
// detector estimates the peaks between samples (8 points per sample, from the 64
// samples around it: content close to half the rate needs that reach), so that
// the output's true peak stays at or under the ceiling; it aims 0.1 dB under it
// for what even that reach and the gain's own movement leave. The points come
// from three half-band interpolators in cascade: the midpoint between two samples
// from 60 of them (Kaiser-windowed sinc), the quarter points from 8 neighbours in
// that 2x sequence and the eighth points from 6 neighbours in the 4x sequence;
// that costs a quarter of computing each point from the 64 samples directly and
// reads tones up to 0.47 of the rate as closely. The detector also computes the
// points that the usual BS.1770-4 meters read (4x, a 49-tap Hann-windowed sinc),
// which read high on content near half the sample rate, so that such a meter also
// finds the ceiling held. The gain is linked over the channels and follows a
// smooth envelope: the needed gain is held over the look-ahead window, released
// exponentially (20 ms) and smoothed by two moving averages of 24 samples each,
// so it never rises above what any peak near a sample needs. The stage always
// delays the audio by getLatencySamples(), whether it limits or not, so switching
// it on or off never changes the latency. Per-sample state only: the output does
// not depend on how the audio is cut into blocks.
class TruePeakLimiter
{
public:
    static constexpr int phases = 8;        // points per sample, the sample itself included
    static constexpr int reach = 64;        // samples around an interval the detector reads
    static constexpr int maxChannels = 2;

    // The detector's filters. half[j] weighs the pair of samples j and j + 1 away
    // from a midpoint, quarter[] and eighth[] the pairs in the 2x and 4x sequences.
    struct DetectorTaps
    {
        static constexpr int halfPairs = 30, quarterPairs = 4, eighthPairs = 3;
        std::array<float, halfPairs> half {};
        std::array<float, quarterPairs> quarter {};
        std::array<float, eighthPairs> eighth {};
        // The meter's points (up to 3 per sample, its shorter filter), as
        // [(m - meterFirst) * 4 + k] for history m newest first.
        std::array<float, 4 * reach> meter {};
        int meterFirst = 0, meterCount = 0, meterPoints = 0;
        // Largest sum of |weights| of any point over the samples it reads, with room
        // for rounding: times the largest magnitude there it bounds every point.
        float boundScale = 2.0f;
    };

    // Each channel's samples for the detector, oldest first: the 63 before the
    // chunk, the chunk, and zeros after it for a last partial vector; then the
    // chunk's midpoints and quarter points.
    struct DetectorRuns
    {
        static constexpr int chunkSamples = 64, before = reach - 1, after = 16;
        static_assert (chunkSamples % 16 == 0, "whole vectors of every width fit a chunk");
        alignas (32) std::array<std::array<float, before + chunkSamples + after>, maxChannels> run {};
        alignas (32) std::array<float, chunkSamples + 32> half {}, quarterEarly {}, quarterLate {};
        float* x (int ch) noexcept { return run[(std::size_t) ch].data() + before; }
    };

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

    // The largest magnitude among the points of the interval that starts at the
    // sample w[32] of the 64 samples around it given newest first (the sample
    // itself, the 7 points after it and the meter's points).
    float intervalPeak (const float* newestFirst) const noexcept;

    // The points of the interval as weighted sums of the 64 samples (newest first),
    // worked out in double: point 0 is the sample, 1 to 7 the points k / 8 after it
    // in order, then the meter's points.
    int pointCount() const noexcept { return phases + detector.meterPoints; }
    std::array<double, reach> pointWeights (int point) const noexcept;

    // Samples the detector computes side by side, at most: 16 (AVX-512), 8 (AVX)
    // or 4 (SSE2), as far as the processor has them, skipping those whose
    // neighbourhood cannot reach the ceiling; or 1: one at a time, none skipped.
    // Every choice gives the same output to the last bit.
    int detectorLanes = 16;

    // Gain applied to the last sample that left the stage (1 = untouched).
    float getCurrentGain() const noexcept { return lastGain; }

private:
    // Turns the gains the chunk's samples require into the envelope's, in place.
    void gainEnvelope (float* gains, int len) noexcept;
    // Fills chunkPeak[0, len) from the runs.
    void detectChunk (int numCh, int len) noexcept;

    int channels = 2;
    int latency = 0;
    int holdWindow = 1;       // samples the moving minimum spans
    double releaseKeep = 0.0; // share of the reduction that remains after one sample's release

    DetectorTaps detector;
    DetectorRuns runs;
    std::array<float, DetectorRuns::chunkSamples + 8> chunkPeak {};
    std::array<float, DetectorRuns::chunkSamples> chunkCeiling {};
    std::array<float, DetectorRuns::chunkSamples> chunkGain {};

    // Audio delay per channel (power-of-two ring).
    // Audio delay per channel: the last `latency` input samples, then a chunk's.
    std::vector<float> delayLine;
    int delayStride = 0;

    // Moving minimum of the required gain over holdWindow samples, in blocks of
    // that length: the minimum since the current block began, and for each
    // position the minimum from there to the end of the block before.
    static constexpr int maxHoldWindow = 128;
    std::array<float, maxHoldWindow> blockValues {}, suffixMin {};
    float prefixMin = 1.0f;
    int blockPos = 0;

    double released = 0.0; // the released envelope's reduction (1 - gain)

    // Two moving sums of the gain reduction (1 - gain), with the number of
    // non-zero entries each holds so that they return exactly to 0.
    std::array<double, rampSamples> rampA {}, rampB {};
    int rampPos = 0;
    double sumA = 0.0, sumB = 0.0;
    int nonZeroA = 0, nonZeroB = 0;

    float lastGain = 1.0f;
};

} // namespace morv
