#pragma once

// Shared pieces of the benchmark programs: the realtime-factor counter, the
// table of ratios each program prints at the end of its run, and the test
// material (programme-like stereo audio at 48 kHz).

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace fennikbench
{

constexpr double sampleRate = 48000.0;

// Counter "rt": seconds of stereo 48 kHz audio processed per second of CPU.
// Google Benchmark divides rate counters by the CPU time of the run.
inline void setRealtimeCounter (benchmark::State& state, double framesPerIteration)
{
    const double frames = framesPerIteration * (double) state.iterations();
    state.counters["rt"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed ((int64_t) frames);
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() noexcept;

// Times two pieces of work that alternate inside one benchmark loop (the
// subject and what it is compared with), so that both see the same machine
// conditions; their ratio is far steadier than that of two separate runs.
struct PairedTimes
{
    double subject = 0.0, reference = 0.0;

    template <typename F>
    void timeSubject (F&& work)
    {
        const double t0 = threadCpuSeconds();
        work();
        subject += threadCpuSeconds() - t0;
    }

    template <typename F>
    void timeReference (F&& work)
    {
        const double t0 = threadCpuSeconds();
        work();
        reference += threadCpuSeconds() - t0;
    }

    // Counters "rt" and "rt_ref" (seconds of 48 kHz audio per CPU second of
    // each side, for framesPerIteration frames each) and "cost_ratio"
    // (subject CPU time / reference CPU time).
    void report (benchmark::State& state, double framesPerIteration, double referenceFramesPerIteration = -1.0) const;
};

// How a ratio is formed from one counter of two benchmarks.
enum class RatioKind
{
    cost,       // cost of numerator / cost of denominator, from a rate counter (denominator rate / numerator rate)
    throughput, // rate of numerator / rate of denominator
    value,      // plain counter of the numerator divided by `reference`
    counter     // a ratio counter of the numerator itself (e.g. "cost_ratio"), divided by `reference`
};

struct Ratio
{
    std::string label;       // what the ratio says, e.g. "4x worst case: chain / floor"
    std::string numerator;   // benchmark names as registered
    std::string denominator; // unused for RatioKind::value
    RatioKind kind = RatioKind::cost;
    std::string counter = "rt";
    double goal = 0.0;       // 0: reported without a goal
    bool goalIsMaximum = true;
    double reference = 1.0;  // RatioKind::value only
    std::string unit;        // RatioKind::value: the counter is also shown with this unit
    std::string missingNote = "not measured"; // shown when a benchmark did not run
};

// Registers a ratio to print after the run. Ratios whose benchmarks did not run
// (filtered out, skipped) are listed as not measured.
void addRatio (Ratio ratio);

// Shared main(): runs the registered benchmarks with a console reporter that
// also collects every run, then prints the ratio table (median over
// repetitions). With FENNIK_BENCH_SUMMARY set, the table is also appended to
// that file, one tab-separated line per ratio.
int runMain (int argc, char** argv, const char* programTitle);

// Programme-like stereo material with peaks above full scale: a kick every
// 500 ms, a bass line, a lead and noise hats. Deterministic.
juce::AudioBuffer<float> makeMusic (int channels, int frames, float gain = 1.0f);

// Copies `frames` frames of `source` into `dest` starting at frame `pos`
// (wrapping), so that every processed block sees fresh material.
void copyWrapped (const juce::AudioBuffer<float>& source, int& pos, juce::AudioBuffer<float>& dest);

} // namespace fennikbench
