// A long, hostile session: thousands of host blocks of random size (0 to 8192,
// also beyond the prepared maximum), random automation of every parameter before
// every block, preparing again at other rates, block sizes and layouts, and
// signals from silence to full-scale noise, DC, denormal-range tails and injected
// NaN, infinity, huge finite values and random bytes read as floats. The output must stay finite and within what the ceiling, the
// output gain, the mix and level match allow; nothing may allocate, and the host's
// floating-point mode must be left as it was. This program replaces the global
// allocation functions to count allocations, so it is its own test executable.

#include <gtest/gtest.h>

#include "processor/AllocationCounter.h"

#include "processor/TestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <random>


using morv::ClipMath;
using testutil::raw;

namespace
{
constexpr int maxHostBlock = 8192;

float maxDifferenceOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
            d = std::max (d, x == y ? 0.0f : std::isfinite (x - y) ? std::abs (x - y) : std::numeric_limits<float>::infinity());
        }
    return d;
}

// Largest gain the oversampling filters can give a signal: the sum of the
// magnitudes of the whole down-sampling chain's impulse response, measured on
// the same filter design the processor uses. Without the true-peak stage the
// clipped signal may come out of the chain this much above the ceiling.
float downsamplingPeakGain (int stages)
{
    const int factor = 1 << stages;
    constexpr int n = 4096;
    double sum = 0.0;
    for (int phase = 0; phase < factor; ++phase)
    {
        juce::dsp::Oversampling<float> os (1, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
        os.initProcessing (n);
        juce::AudioBuffer<float> base (1, n);
        base.clear();
        juce::dsp::AudioBlock<float> block (base);
        auto up = os.processSamplesUp (block);
        up.clear();
        up.setSample (0, phase, 1.0f);
        os.processSamplesDown (block);
        for (int i = 0; i < n; ++i)
            sum += std::abs (base.getSample (0, i));
    }
    return (float) sum;
}

// The largest of the values set within the last `window` samples, including the
// one that was in effect when the window began.
class RecentMax
{
public:
    void reset (float value)
    {
        entries.clear();
        entries.push_back ({ 0, value });
    }

    void add (long long position, float value) { entries.push_back ({ position, value }); }

    float over (long long position, long long window)
    {
        while (entries.size() > 1 && entries[1].position <= position - window)
            entries.pop_front();
        float m = 0.0f;
        for (const auto& e : entries)
            m = std::max (m, e.value);
        return m;
    }

private:
    struct Entry { long long position; float value; };
    std::deque<Entry> entries;
};

enum class Signal { silence, noise, dc, denormalTail, music, impulses, count };

const char* nameOf (Signal s)
{
    switch (s)
    {
        case Signal::silence: return "silence";
        case Signal::noise: return "full-scale noise";
        case Signal::dc: return "DC";
        case Signal::denormalTail: return "denormal tail";
        case Signal::music: return "music";
        case Signal::impulses: return "impulses";
        case Signal::count: break;
    }
    return "?";
}

class Session
{
public:
    explicit Session (std::mt19937& r) : rng (r)
    {
        for (int stages = 1; stages <= 3; ++stages)
            peakGain[stages] = downsamplingPeakGain (stages) * 1.001f;
    }

    // One stretch of audio between two prepareToPlay calls.
    void run (MorvClipAudioProcessor& p, double fs, int preparedBlock, int channels, int blocks)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p.releaseResources();
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setRateAndBufferSizeDetails (fs, preparedBlock);
        p.prepareToPlay (fs, preparedBlock);

        const auto what = juce::String (fs) + " Hz, prepared for " + juce::String (preparedBlock) + ", "
                        + juce::String (channels) + " channel(s)";
        SCOPED_TRACE (what.toStdString());

        position = 0;
        sinceDelta = deltaSettle;
        dryMax = 0.0f;
        ceilings.reset (ClipMath::dbToGain (raw (p, ID::ceiling)));
        outputGains.reset (ClipMath::dbToGain (raw (p, ID::output)));
        matchGains.reset (1.0f);
        unlimited.reset (1.0f);
        rampLength = (long long) std::floor (0.05 * fs);
        matchRampLength = (long long) std::floor (0.3 * fs);

        juce::AudioBuffer<float> buffer (channels, maxHostBlock);
        juce::MidiBuffer midi;

        for (int k = 0; k < blocks; ++k)
        {
            automate (p);
            const int n = blockSize (preparedBlock);
            buffer.setSize (channels, n, false, false, true);
            const auto signal = (Signal) pick ((int) Signal::count);
            const bool poisoned = pick (5) == 0;
            fill (buffer, signal, poisoned, fs);

            const auto settings = recordSettings (p);
            remember (p, k, n, signal, poisoned);

            const bool denormalsDisabledBefore = juce::FloatVectorOperations::areDenormalsDisabled();
            EXPECT_EQ (testutil::allocationsDuring ([&] { p.processBlock (buffer, midi); }), 0) << "block " << k << " of " << n << " samples";
            EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), denormalsDisabledBefore)
                << "the host's floating-point mode changed";

            checkOutput (buffer, settings);
            checkFeeds (p, k);
            if (::testing::Test::HasFailure())
                return; // one clear report instead of thousands

            if (k % 40 == 7)
                p.timerCallback(); // the message thread's AUTO MASTER steps and latency report
            if (k % 97 == 11)
                p.startAutoMaster();
            if (k % 53 == 29)
                p.outputMeter.requestReset();
        }

        recovers (p, fs, channels);
    }

private:
    struct Settings
    {
        bool delta, compare;
        float wetBound; // largest magnitude the wet path can reach before output gain
        float outputGain, match;
    };

    // The last few blocks, for the report of a failure.
    void remember (MorvClipAudioProcessor& p, int k, int n, Signal signal, bool poisoned)
    {
        juce::String line;
        line << "block " << k << ": " << n << " samples of " << nameOf (signal) << (poisoned ? " with NaN/inf/huge values" : "");
        for (const char* id : { "drive", "ceiling", "knee", "grade", "output", "mix", "oversampling", "delta", "compare",
                                "levelmatch", "tpsafe", "peq_on", "geq_on" })
            line << ", " << id << " " << raw (p, id);
        recentBlocks.push_back (line.toStdString());
        if (recentBlocks.size() > 4)
            recentBlocks.pop_front();
    }

    std::string history() const
    {
        std::string text;
        for (const auto& line : recentBlocks)
            text += "\n  " + line;
        return text;
    }

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
    float randomBytesAsFloat()
    {
        const auto bits = (std::uint32_t) rng();
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }
    float uniform (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }

    int blockSize (int prepared)
    {
        switch (pick (10))
        {
            case 0: return pick (5);                          // 0 to 4
            case 1: return prepared;                          // exactly the prepared maximum
            case 2: return prepared + 1 + pick (64);          // just beyond it
            case 3: case 4: case 5: case 6: return 5 + pick (508); // small
            case 7: case 8: return 513 + pick (3584);               // medium
            default: return 4097 + pick (maxHostBlock - 4096);      // up to 8192
        }
    }

    // Host automation before the block: each parameter moves with a chance of one
    // in five, a third of the moves to an end of its range.
    void automate (MorvClipAudioProcessor& p)
    {
        for (auto* prm : p.getParameters())
        {
            if (pick (5) != 0)
                continue;
            const float v = pick (3) == 0 ? (float) pick (2) : uniform (0.0f, 1.0f);
            prm->beginChangeGesture();
            prm->setValueNotifyingHost (v);
            prm->endChangeGesture();
        }
    }

    void fill (juce::AudioBuffer<float>& b, Signal s, bool poisoned, double fs)
    {
        const int n = b.getNumSamples();
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            float* x = b.getWritePointer (ch);
            switch (s)
            {
                case Signal::silence: std::fill (x, x + n, 0.0f); break;
                case Signal::noise: for (int i = 0; i < n; ++i) x[i] = uniform (-1.0f, 1.0f); break;
                case Signal::dc: std::fill (x, x + n, pick (2) == 0 ? 1.0f : -1.0f); break;
                case Signal::denormalTail:
                {
                    // A decaying tail that enters and crosses the denormal range.
                    float v = std::numeric_limits<float>::min() * uniform (0.5f, 4.0f);
                    for (int i = 0; i < n; ++i)
                    {
                        x[i] = (i % 2 == 0 ? v : -v);
                        v *= 0.999f;
                    }
                    break;
                }
                case Signal::music: break;
                case Signal::impulses:
                    std::fill (x, x + n, 0.0f);
                    for (int i = pick (64); i < n; i += 1 + pick (700))
                        x[i] = pick (2) == 0 ? 1.0f : -1.0f;
                    break;
                case Signal::count: break;
            }
        }
        if (s == Signal::music)
            testutil::fillMusic (b, fs, musicPosition, 1.0f);
        musicPosition += n;

        if (poisoned && n > 0)
        {
            const auto bad = [this]
            {
                constexpr float big = std::numeric_limits<float>::max();
                const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::signaling_NaN(),
                                         1.0e30f, big, -big, 1.0e5f };
                const int k = pick ((int) std::size (values) + 1);
                return k < (int) std::size (values) ? values[k] : randomBytesAsFloat();
            };
            if (pick (4) == 0)
            {
                float* x = b.getWritePointer (pick (b.getNumChannels()));
                const bool oneValue = pick (2) == 0;
                const float v = bad();
                for (int i = 0; i < n; ++i)
                    x[i] = oneValue ? v : bad();
            }
            else
                for (int i = 0; i < 1 + n / 50; ++i)
                    b.setSample (pick (b.getNumChannels()), pick (n), bad());
        }

        // What the processor takes as audio; the rest it treats as silence.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                if (std::abs (b.getSample (ch, i)) <= MorvClipAudioProcessor::maxInputMagnitude)
                    dryMax = std::max (dryMax, std::abs (b.getSample (ch, i)));
    }

    // The bound on this block's output, from the settings it runs with and those
    // of the recent past that ramps, glides and filter memories still carry.
    Settings recordSettings (MorvClipAudioProcessor& p)
    {
        Settings s {};
        s.delta = raw (p, ID::delta) > 0.5f;
        s.compare = raw (p, ID::compare) > 0.5f;
        const int os = juce::jlimit (0, 3, (int) raw (p, ID::os));
        const bool tpSafe = raw (p, ID::tpSafe) > 0.5f;

        const float c = ClipMath::dbToGain (raw (p, ID::ceiling));
        ceilings.add (position, c);
        outputGains.add (position, ClipMath::dbToGain (raw (p, ID::output)));
        matchGains.add (position, raw (p, ID::match) > 0.5f ? ClipMath::dbToGain (6.0f) : 1.0f);

        // 1x: the curve never leaves the ceiling (which glides from the last one).
        // Oversampled: the true-peak stage holds it at the ceiling it saw when the
        // samples now leaving its look-ahead came in (a chunk's glide plus the
        // look-ahead ago), as long as it limited all that time; without it the
        // down-sampling filters may add their own peak gain to what they still hold.
        const bool limiting = os > 0 && tpSafe && ! s.delta;
        unlimited.add (position, limiting ? 0.0f : 1.0f);
        const long long window = 4096 + 512;
        const float recentCeiling = ceilings.over (position, window);
        if (os == 0)
            s.wetBound = recentCeiling;
        else if (unlimited.over (position, window) == 0.0f)
            s.wetBound = recentCeiling;
        else
            s.wetBound = peakGain[os] * recentCeiling;

        s.outputGain = outputGains.over (position, rampLength + 1);
        s.match = matchGains.over (position, matchRampLength + 1);
        return s;
    }

    void checkOutput (const juce::AudioBuffer<float>& b, const Settings& s)
    {
        const int n = b.getNumSamples();

        // Compare plays the delayed input; otherwise the mix of delayed input and
        // wet signal, times the level-match gain.
        const float bound = (s.compare ? dryMax : std::max (dryMax, s.wetBound * s.outputGain) * s.match) * 1.0001f + 1.0e-6f;

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = b.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y)) << "channel " << ch << ", sample " << i << " of the last of these blocks:" << history();
                // In delta mode the output is what the curve takes off, bounded only by the
                // driven signal; filters still hold it for a while after delta ends.
                if (! s.delta && sinceDelta + i >= deltaSettle)
                {
                    closest = std::max (closest, std::abs (y) / bound);
                    ASSERT_LE (std::abs (y), bound)
                        << "channel " << ch << ", sample " << i << " of the last of these blocks:" << history();
                }
            }

        // Samples since the end of the last block in delta mode.
        sinceDelta = s.delta ? 0 : std::min<long long> (sinceDelta + n, deltaSettle);
        position += n;
    }

    void checkFeeds (MorvClipAudioProcessor& p, int k)
    {
        for (const auto* m : { &p.inputMeter, &p.outputMeter, &p.autoMasterMeter })
            for (const auto* reading : { &m->momentary, &m->shortTerm, &m->integrated, &m->truePeak, &m->truePeakMax })
                ASSERT_TRUE (std::isfinite (reading->load())) << "a meter reading after block " << k;
        ASSERT_TRUE (std::isfinite (p.clipDb.load())) << "clip depth after block " << k;
        ASSERT_TRUE (std::isfinite (p.amProgress.load()));

        MorvClipAudioProcessor::ScopeColumn columns[MorvClipAudioProcessor::scopeFifoSize];
        const int got = p.readScopeColumns (columns, MorvClipAudioProcessor::scopeFifoSize);
        for (int i = 0; i < got; ++i)
            ASSERT_TRUE (std::isfinite (columns[i].inPeak) && std::isfinite (columns[i].outPeak)) << "scope column after block " << k;
    }

    // After all of it, plain settings and a plain tone give plain output again:
    // no filter, smoother or meter was left poisoned.
    void recovers (MorvClipAudioProcessor& p, double fs, int channels)
    {
        for (auto* prm : p.getParameters())
            prm->setValueNotifyingHost (prm->getDefaultValue());
        p.setParam (ID::os, 0.0f);
        p.setParam (ID::peqOn, 0.0f);
        p.setParam (ID::geqOn, 0.0f);
        p.setParam (ID::ceiling, 0.0f);
        p.setParam (ID::grade, 1.0f);
        p.outputMeter.requestReset();

        juce::AudioBuffer<float> tone (channels, 4096);
        float peak = 0.0f;
        for (int k = 0; k < (int) (fs / 4096.0 * 0.6) + 1; ++k)
        {
            testutil::fillSine (tone, fs, 997.0, 0.25f, (long long) k * 4096);
            testutil::process (p, tone);
            peak = tone.getMagnitude (0, 2048, 2048);
        }
        EXPECT_NEAR (peak, 0.25f, 0.01f) << "a quiet tone passes unchanged";
        EXPECT_GT (p.outputMeter.momentary.load(), -20.0f);

        std::vector<float> recent (MorvClipAudioProcessor::outputRingSize);
        p.copyRecentOutput (recent.data(), (int) recent.size());
        for (float v : recent)
            ASSERT_TRUE (std::isfinite (v));
    }

    static constexpr long long deltaSettle = 4096;

    std::mt19937& rng;
    float peakGain[4] {};
    RecentMax ceilings, outputGains, matchGains, unlimited;
    std::deque<std::string> recentBlocks;
    long long position = 0, sinceDelta = 0, rampLength = 0, matchRampLength = 0, musicPosition = 0;
    float dryMax = 0.0f;

public:
    float closest = 0.0f; // the largest share of its bound that any output sample reached
};
} // namespace

TEST (Stress, ThousandsOfHostileBlocks)
{
    std::mt19937 rng (20240611u);
    Session session (rng);
    MorvClipAudioProcessor p;

    struct Stretch { double fs; int block; int channels; int blocks; };
    const Stretch stretches[] = {
        { 48000, 512, 2, 250 },  { 44100, 64, 1, 250 },   { 192000, 4096, 2, 150 }, { 22050, 100, 2, 250 },
        { 96000, 1024, 1, 200 }, { 88200, 16, 2, 200 },   { 176400, 8192, 1, 150 }, { 32000, 480, 2, 250 },
        { 22050, 4096, 1, 200 }, { 192000, 32, 2, 150 },  { 48000, 2048, 1, 200 },  { 44100, 333, 2, 250 },
    };
    for (const auto& s : stretches)
    {
        session.run (p, s.fs, s.block, s.channels, s.blocks);
        if (HasFailure())
            break;
    }

    // The bound is a real limit, not a formality: some output came close to it.
    EXPECT_GT (session.closest, 0.7f);
}

TEST (Stress, DownsamplingPeakGainIsMeasured)
{
    // The bound above leans on this measurement: it must find the filters' gain,
    // which is above 1 (a filter with ripple) and nowhere near unbounded.
    for (int stages = 1; stages <= 3; ++stages)
    {
        const float g = downsamplingPeakGain (stages);
        EXPECT_GT (g, 1.0f) << stages;
        EXPECT_LT (g, 4.0f) << stages;
    }
}

// Samples far beyond any audio level (+96 dBFS and up, up to the largest float)
// are silence to the processor, as NaN and infinities are: a block of them gives
// exactly the output of a block of silence, before, during and after, and the
// meters keep measuring. Without this they overflow the oversampler and EQ into
// NaN or lasting silence.
TEST (Stress, HugeSamplesActAsSilence)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512, blocks = 200, badBlock = 40;
    constexpr float big = std::numeric_limits<float>::max();

    const auto setUp = [] (MorvClipAudioProcessor& p)
    {
        testutil::set (p, ID::os, 2.0f);
        testutil::set (p, ID::drive, 6.0f);
        testutil::set (p, ID::peqOn, 1.0f);
        testutil::set (p, ID::peq (2, "_gain"), 9.0f);
        testutil::set (p, ID::tpSafe, 1.0f);
        testutil::set (p, ID::mix, 70.0f);
    };

    // One value through the whole block, or a pattern over it.
    struct Case { const char* what; std::function<float (int)> value; };
    const Case cases[] = {
        { "1e30", [] (int) { return 1.0e30f; } },
        { "largest float", [big] (int) { return big; } },
        { "alternating largest floats", [big] (int i) { return i % 2 == 0 ? big : -big; } },
        { "just beyond +96 dBFS", [] (int i) { return i % 3 == 0 ? -65537.0f : 65540.0f; } },
        { "infinity and NaN", [] (int i) { return i % 2 == 0 ? std::numeric_limits<float>::infinity() : std::nanf (""); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto hostile = testutil::makeProcessor (2, fs, block);
        auto reference = testutil::makeProcessor (2, fs, block);
        setUp (*hostile);
        setUp (*reference);

        juce::AudioBuffer<float> a (2, block), b (2, block);
        for (int k = 0; k < blocks; ++k)
        {
            testutil::fillMusic (a, fs, (long long) k * block, 0.8f);
            if (k == badBlock)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        a.setSample (ch, i, c.value (i + ch));
                b.clear();
            }
            else
                b.makeCopyOf (a);

            testutil::process (*hostile, a);
            testutil::process (*reference, b);
            ASSERT_EQ (maxDifferenceOf (a, b), 0.0f) << "block " << k;
        }

        const std::pair<const morv::LoudnessMeter*, const morv::LoudnessMeter*> meters[] = {
            { &hostile->inputMeter, &reference->inputMeter }, { &hostile->outputMeter, &reference->outputMeter } };
        for (const auto& [h, r] : meters)
        {
            EXPECT_GT (h->integrated.load(), -30.0f);
            EXPECT_EQ (h->integrated.load(), r->integrated.load());
        }
    }
}

// Random bytes read as floats (a file opened with the wrong format): mostly
// values that are no audio, some that are. The output stays finite and the
// processor is back to plain output once the true-peak stage has released.
TEST (Stress, RandomBytesAsSamplesLeaveNoTrace)
{
    constexpr double fs = 44100.0;
    constexpr int block = 1024;
    std::mt19937 rng (77u);

    auto p = testutil::makeProcessor (2, fs, block);
    testutil::set (*p, ID::os, 3.0f);
    testutil::set (*p, ID::peqOn, 1.0f);
    testutil::set (*p, ID::geqOn, 1.0f);

    juce::AudioBuffer<float> b (2, block);
    for (int k = 0; k < 20; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const auto bits = (std::uint32_t) rng();
                float f;
                std::memcpy (&f, &bits, sizeof f);
                b.setSample (ch, i, f);
            }
        testutil::process (*p, b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << "block " << k;
    }

    // Silence flushes the filters and lets the true-peak stage's gain release
    // (20 ms time constant; a quarter of a second); then a quiet tone comes out as
    // a fresh processor gives it.
    auto fresh = testutil::makeProcessor (2, fs, block);
    testutil::set (*fresh, ID::os, 3.0f);
    testutil::set (*fresh, ID::peqOn, 1.0f);
    testutil::set (*fresh, ID::geqOn, 1.0f);
    juce::AudioBuffer<float> t (2, block);
    for (int k = 0; k < (int) (0.25 * fs) / block + 1; ++k)
    {
        b.clear();
        t.clear();
        testutil::process (*p, b);
        testutil::process (*fresh, t);
    }
    for (int k = 0; k < 4; ++k)
    {
        testutil::fillSine (b, fs, 997.0, 0.25f, (long long) k * block);
        t.makeCopyOf (b);
        testutil::process (*p, b);
        testutil::process (*fresh, t);
    }
    EXPECT_LT (maxDifferenceOf (b, t), 1.0e-4f);
    EXPECT_GT (t.getMagnitude (0, block), 0.2f);
    EXPECT_GT (p->inputMeter.momentary.load(), -100.0f);
}
