/*
 * Collects the counters of finished benchmark runs and turns them into realtime factors and ratios
 * with a verdict against a goal. A program registers its benchmarks and calls addRatio first, then
 * runMain, which runs the benchmarks through the collecting reporter and hands that reporter to
 * printRatios. Ratios and collected counters meet only by benchmark name and counter name, so a
 * name that differs in one character shows up as missing. The remaining functions supply thread
 * CPU time and the deterministic audio that the benchmarks process.
 */
#include "BenchSupport.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <time.h>
#include <unistd.h>

namespace fennikbench
{

namespace
{
// Built on first call, so addRatio works whatever the order in which callers are initialised.
std::vector<Ratio>& ratios()
{
    static std::vector<Ratio> list;
    return list;
}

// The console reporter, keeping every counter of every iteration run by name.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns (const std::vector<Run>& reports) override
    {
        // Iteration runs, or only the median when the runs themselves are not reported.
        for (const auto& run : reports)
        {
            // A failed run has no usable counters; leaving it out keeps it from pulling the
            // median.
            if (run.error_occurred)
                continue;
            const bool iteration = run.run_type == Run::RT_Iteration;
            if (! iteration && run.aggregate_name != "median")
                continue;
            // function_name leaves out suffixes the library appends, such as the iteration or
            // repetition count, so it equals the registered name that a Ratio refers to.
            const auto& name = run.run_name.function_name;
            if (std::find (order.begin(), order.end(), name) == order.end())
                order.push_back (name);
            // Kept in two maps so that a median computed by the library is not counted as one more
            // repetition.
            auto& byCounter = (iteration ? values : medians)[name];
            // Rate counters have already been divided by time when the reports arrive, so the
            // values can be stored as they are.
            for (const auto& [key, counter] : run.counters)
                byCounter[key].push_back (counter.value);
        }
        benchmark::ConsoleReporter::ReportRuns (reports);
    }

    // Median over the repetitions; NaN when the benchmark or counter is missing.
    double median (const std::string& name, const std::string& counter) const
    {
        // Single runs take precedence; the library's own median serves only when no run was stored
        // under this name.
        auto b = values.find (name);
        if (b == values.end() && (b = medians.find (name)) == medians.end())
            return std::nan ("");
        const auto c = b->second.find (counter);
        if (c == b->second.end() || c->second.empty())
            return std::nan ("");
        // Sorts a copy, because the method is const and the stored order is that of the runs. The
        // values 3, 1, 2 give 2; the values 4, 1, 3, 2 give 0.5 * (2 + 3) = 2.5.
        auto v = c->second;
        std::sort (v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    // Benchmark names in the order they ran.
    std::vector<std::string> order;

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> values, medians;
};

// Large values such as byte counts lose their decimals: 123456.7 becomes 123457, while 2.5 becomes
// 2.500.
std::string formatNumber (double v)
{
    char text[64];
    if (std::abs (v) >= 1.0e5)
        std::snprintf (text, sizeof (text), "%.0f", v);
    else
        std::snprintf (text, sizeof (text), "%.3f", v);
    return text;
}

void printRatios (const CollectingReporter& reporter, const char* title)
{
    std::FILE* out = stdout;
    std::ofstream summary;
    // Append mode keeps the lines already in the file, so several programs can write to one
    // summary. An unset or empty variable leaves the stream closed, and the is_open checks below
    // skip it.
    if (const char* path = std::getenv ("FENNIK_BENCH_SUMMARY"); path != nullptr && *path != '\0')
        summary.open (path, std::ios::app);

    // Realtime factors: seconds of stereo 48 kHz audio per CPU second.
    bool anyRealtime = false;
    for (const auto& name : reporter.order)
    {
        // A benchmark without an "rt" counter yields NaN and gets no row; "rt_ref" exists only
        // where PairedTimes::report set it.
        const double rt = reporter.median (name, "rt"), ref = reporter.median (name, "rt_ref");
        if (! std::isfinite (rt))
            continue;
        if (! anyRealtime)
            std::fprintf (out, "\n%s: realtime factors (audio seconds per CPU second, median; \"vs\" rows: subject / reference)\n", title);
        anyRealtime = true;
        std::string shown = formatNumber (rt);
        if (std::isfinite (ref))
            shown += " / " + formatNumber (ref);
        std::fprintf (out, "  %-70s  %s\n", name.c_str(), shown.c_str());
        // The trailing tab leaves the verdict column empty, so these lines have the same four
        // columns as the ratio lines below.
        if (summary.is_open())
            summary << title << "\trealtime: " << name << '\t' << shown << "\t\n";
    }

    std::fprintf (out, "\n%s: ratios (median over repetitions)\n", title);

    size_t width = 0;
    for (const auto& r : ratios())
        width = std::max (width, r.label.size());

    for (const auto& r : ratios())
    {
        // NaN marks a missing measurement and passes through the divisions below, so one isfinite
        // check covers a missing numerator and a missing denominator.
        double value = std::nan ("");
        const double num = reporter.median (r.numerator, r.counter);
        if (r.kind == RatioKind::value || r.kind == RatioKind::counter)
        {
            value = num / r.reference;
        }
        else
        {
            const double den = reporter.median (r.denominator, r.counter);
            // A rate is the inverse of a cost, hence the swapped operands: with rates of 50 for
            // the numerator and 100 for the denominator, cost gives 2 and throughput gives 0.5.
            value = r.kind == RatioKind::cost ? den / num : num / den;
        }

        std::string verdict;
        if (! std::isfinite (value))
            verdict = r.missingNote;
        else if (r.goal > 0.0)
            verdict = ((r.goalIsMaximum ? value <= r.goal : value >= r.goal) ? "meets" : "MISSES")
                    + std::string (" goal ") + (r.goalIsMaximum ? "<= " : ">= ") + formatNumber (r.goal);
        // Shows the counter before division by the reference: 2097152 bytes against 4194304 give
        // the ratio 0.500 and "(2097152 bytes)".
        if (std::isfinite (value) && ! r.unit.empty())
            verdict += "  (" + formatNumber (num) + " " + r.unit + ")";

        const std::string shown = std::isfinite (value) ? formatNumber (value) : "-";
        std::fprintf (out, "  %-*s  %10s  %s\n", (int) width, r.label.c_str(), shown.c_str(), verdict.c_str());
        if (summary.is_open())
            summary << title << '\t' << r.label << '\t' << shown << '\t' << verdict << '\n';
    }
    std::fflush (out);
}
} // namespace

double threadCpuSeconds() noexcept
{
    timespec t {};
    // This clock advances only while the calling thread runs, so preemption is left out, and so is
    // work done on other threads.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void PairedTimes::report (benchmark::State& state, double framesPerIteration, double referenceFramesPerIteration) const
{
    // A negative count, the default, means that both sides process the same number of frames.
    if (referenceFramesPerIteration < 0.0)
        referenceFramesPerIteration = framesPerIteration;
    const double n = (double) state.iterations();
    // Plain values, not library rates, since the run's CPU time covers both sides together. 1000
    // iterations of 512 frames are 10.67 s of audio; 0.02 s of subject time gives an rt of 533,
    // and 0.016 s of reference time a cost_ratio of 1.25. Call this after the loop, when the
    // iteration count and both sums are complete.
    state.counters["rt"] = framesPerIteration * n / sampleRate / subject;
    state.counters["rt_ref"] = referenceFramesPerIteration * n / sampleRate / reference;
    state.counters["cost_ratio"] = subject / reference;
}

void addRatio (Ratio ratio)
{
    ratios().push_back (std::move (ratio));
}

int runMain (int argc, char** argv, const char* programTitle)
{
    // Removes the library's own flags from argv; whatever is left over is reported as unrecognised
    // and ends the program with 1.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        // The processor's parameters and timer expect the framework's message
        // machinery, as in a host; no event loop runs.
        juce::ScopedJuceInitialiser_GUI framework;

        CollectingReporter reporter (isatty (fileno (stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                              : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks (&reporter);
        // Must follow the run, because the reporter is empty until then.
        printRatios (reporter, programTitle);
    }
    benchmark::Shutdown();
    return 0;
}

juce::AudioBuffer<float> makeMusic (int channels, int frames, float gain)
{
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    juce::AudioBuffer<float> b (channels, frames);
    // Fixed seed: the same arguments give the same samples in every run.
    uint32_t noise = 0x12345678u;
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        const double beat = std::fmod (t, 0.5);
        // The pitch starts at 140 Hz and settles at 50 Hz while the level decays; after 0.25 s the
        // envelope is down to about 0.011.
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-beat * 30.0)) * beat);
        const bool hatOn = std::fmod (t, 0.25) < 0.03;
        for (int ch = 0; ch < channels; ++ch)
        {
            // Linear congruential step that relies on unsigned wrap-around. It advances once per
            // channel and frame, even between hats, so the channels get different noise.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^23 lie in 0 to just under 2, so the noise spans -1 to
            // just under 1 before scaling by 0.15.
            const double hat = hatOn ? 0.15 * ((double) (noise >> 8) / 8388608.0 - 1.0) : 0.0;
            const double bass = 0.35 * std::sin (twoPi * 55.0 * t + ch * 0.3);
            const double lead = 0.2 * std::sin (twoPi * (440.0 + 3.0 * ch) * t);
            // The parts add up to at most 1.1 + 0.35 + 0.2 + 0.15 = 1.8 times the gain, or 1.26 at
            // a gain of 0.7.
            b.setSample (ch, i, gain * (float) (1.1 * kick + bass + lead + hat));
        }
    }
    return b;
}

// The caller owns pos and passes the same variable each time. The source must hold at least as
// many frames as dest.
void copyWrapped (const juce::AudioBuffer<float>& source, int& pos, juce::AudioBuffer<float>& dest)
{
    const int n = dest.getNumSamples();
    const int length = source.getNumSamples();
    // Restarts instead of splitting a block across the end: with 480000 frames and blocks of 512,
    // the 937th block ends at 479744 and the next starts at 0 again, leaving out the last 256
    // frames.
    if (pos + n > length)
        pos = 0;
    // Extra destination channels repeat the last source channel, so a mono source fills both sides
    // of a stereo block.
    for (int ch = 0; ch < dest.getNumChannels(); ++ch)
        dest.copyFrom (ch, 0, source, std::min (ch, source.getNumChannels() - 1), pos, n);
    pos += n;
}

} // namespace fennikbench
