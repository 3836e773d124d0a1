// morv::LoudnessMeter against libebur128 on the same stereo material: both
// measure momentary, short-term and integrated loudness (and true peak when
// on), fed in blocks of 512 frames and read once per 100 ms.

#include "BenchSupport.h"

#include "dsp/LoudnessMeter.h"

#include <ebur128.h>

#include <vector>

using namespace fennikbench;

namespace
{
constexpr int blockFrames = 512;
constexpr int framesPerIteration = 48000; // one second
constexpr int readEvery = 4800;           // 100 ms

const juce::AudioBuffer<float>& music()
{
    static const auto b = makeMusic (2, (int) (10.0 * sampleRate), 0.7f);
    return b;
}

const std::vector<float>& musicInterleaved()
{
    // Built once, on the first call. libebur128 takes interleaved samples, so frame i of channel
    // ch lands at i * 2 + ch: frame 3 of the second channel is element 7.
    static const auto v = []
    {
        const auto& m = music();
        std::vector<float> out ((size_t) m.getNumSamples() * 2);
        for (int i = 0; i < m.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) i * 2 + (size_t) ch] = m.getSample (ch, i);
        return out;
    }();
    return v;
}

struct Own
{
    morv::LoudnessMeter meter;
    // Read position in frames, kept between runs so that each iteration continues where the last
    // one stopped instead of repeating the same second.
    int pos = 0;
    float sink = 0.0f;

    explicit Own (bool truePeak)
    {
        meter.prepare (sampleRate, 2);
        meter.truePeakEnabled = truePeak;
    }

    void run()
    {
        const auto& source = music();
        const int length = source.getNumSamples();
        for (int done = 0; done < framesPerIteration; done += blockFrames)
        {
            const int n = std::min (blockFrames, framesPerIteration - done);
            // A block that would pass the end starts again at frame 0. Libebur128::run() wraps by
            // the same rule, so both meters get the same blocks as long as they run equally often.
            if (pos + n > length)
                pos = 0;
            meter.process (source, pos, n);
            pos += n;
        }
        // The readings are published once per hop; load them as a reader would.
        sink += meter.momentary.load() + meter.shortTerm.load() + meter.integrated.load() + meter.truePeakMax.load();
    }
};

struct Libebur128
{
    // Owned by this struct and null when ebur128_init failed, which the caller must check before
    // run().
    ebur128_state* st = nullptr;
    bool truePeak;
    int pos = 0, sinceRead = 0;
    double sink = 0.0;

    explicit Libebur128 (bool tp) : truePeak (tp)
    {
        // Histogram mode takes integrated loudness from fixed bins rather than a growing list of
        // blocks, so reading it does not get slower as the run gets longer.
        int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM;
        if (truePeak)
            mode |= EBUR128_MODE_TRUE_PEAK;
        st = ebur128_init (2, (unsigned long) sampleRate, mode);
    }

    ~Libebur128()
    {
        if (st != nullptr)
            ebur128_destroy (&st);
    }

    void run()
    {
        const auto& source = musicInterleaved();
        const int length = (int) (source.size() / 2);
        for (int done = 0; done < framesPerIteration; done += blockFrames)
        {
            const int n = std::min (blockFrames, framesPerIteration - done);
            if (pos + n > length)
                pos = 0;
            ebur128_add_frames_float (st, source.data() + (size_t) pos * 2, (size_t) n);
            pos += n;
            sinceRead += n;
            if (sinceRead >= readEvery)
            {
                // Subtracting keeps the overshoot, so reads average one per 4800 frames: ten
                // blocks make 5120, leaving 320, and the next read comes nine blocks later at
                // 4928, leaving 128. A block is shorter than readEvery, so one subtraction is
                // enough.
                sinceRead -= readEvery;
                double m = 0, s = 0, i = 0, p0 = 0, p1 = 0;
                ebur128_loudness_momentary (st, &m);
                ebur128_loudness_shortterm (st, &s);
                ebur128_loudness_global (st, &i);
                if (truePeak)
                {
                    ebur128_true_peak (st, 0, &p0);
                    ebur128_true_peak (st, 1, &p1);
                }
                sink += m + s + i + p0 + p1;
            }
        }
    }
};

// The two meters on the same material, second by second in turn.
void againstLibebur128 (benchmark::State& state, bool truePeak)
{
    music();
    musicInterleaved(); // built before timing
    Own own (truePeak);
    Libebur128 ref (truePeak);
    if (ref.st == nullptr)
    {
        state.SkipWithError ("ebur128_init failed");
        return;
    }
    PairedTimes times;
    for (auto _ : state)
    {
        times.timeSubject ([&] { own.run(); });
        times.timeReference ([&] { ref.run(); });
    }
    benchmark::DoNotOptimize (own.sink);
    benchmark::DoNotOptimize (ref.sink);
    times.report (state, framesPerIteration);
    // Must follow report(), whose cost_ratio counter it reads. The inverse turns cost into speed:
    // a cost ratio of 0.5 becomes a throughput ratio of 2.
    state.counters["throughput_ratio"] = 1.0 / state.counters["cost_ratio"].value;
}
} // namespace

int main (int argc, char** argv)
{
    const char* on = "LoudnessMeter vs libebur128/M+S+I+true peak";
    const char* off = "LoudnessMeter vs libebur128/M+S+I";
    benchmark::RegisterBenchmark (on, [] (benchmark::State& s) { againstLibebur128 (s, true); });
    benchmark::RegisterBenchmark (off, [] (benchmark::State& s) { againstLibebur128 (s, false); });

    Ratio r;
    r.label = "true peak on: LoudnessMeter throughput / libebur128";
    r.numerator = on;
    r.kind = RatioKind::counter;
    r.counter = "throughput_ratio";
    r.goal = 1.5;
    r.goalIsMaximum = false;
    addRatio (r);

    // r is reused: kind, counter and goalIsMaximum carry over, while label, numerator and goal are
    // set again so that the 1.5 does not apply here too.
    r.label = "true peak off: LoudnessMeter throughput / libebur128";
    r.numerator = off;
    r.goal = 0.0;
    addRatio (r);

    return runMain (argc, argv, "meter");
}
