/*
 * Checks what the processor publishes beside its audio: the scope columns, clip depth, output ring
 * and meter readings that a display reads, the gain chosen by level match, and the platform table.
 * Audio is pushed through with runSeconds or single hand-made buffers, and the atomics, FIFO or
 * ring are read afterwards. One test reads them from a second thread while audio runs. The level
 * match gains are private state reached through Access, where the target is the gain aimed at and
 * the current value glides towards it.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <thread>

using Access = MorvClipProcessorTestAccess;
using morv::ClipMath;
using testutil::set;

namespace
{
// Plays a sine when freq is above zero, otherwise the music signal, with gain as its level; a gain
// of 0 gives silence. Only whole blocks are played, so the time is rounded down: 3 s at 48 kHz in
// blocks of 256 is 562.5 and runs 562. Each call starts the signal again at position 0.
void runSeconds (MorvClipAudioProcessor& p, double fs, double seconds, float gain, int block = 480, double freq = 0)
{
    const int blocks = (int) (seconds * fs / block);
    for (int k = 0; k < blocks; ++k)
    {
        juce::AudioBuffer<float> b (p.getNumProcessedChannels(), block);
        if (freq > 0)
            testutil::fillSine (b, fs, freq, gain, (long long) k * block);
        else
            testutil::fillMusic (b, fs, (long long) k * block, gain);
        testutil::process (p, b);
    }
}
} // namespace

TEST (DisplayFeeds, ColumnLengthIsSevenAndAHalfMilliseconds)
{
    struct Row { double fs; int os; int expected; };
    // The expected length is 0.0075 * rate * factor, cut to a whole number and never below 16.
    // 44100 Hz at 2x gives 661.5 and so 661, while 1000 Hz gives 7.5 at 1x and 15 at 2x, both
    // raised to 16.
    const Row rows[] = { { 48000, 0, 360 }, { 48000, 2, 1440 }, { 44100, 1, 661 }, { 96000, 3, 5760 }, { 1000, 0, 16 }, { 1000, 1, 16 } };
    for (const auto& r : rows)
    {
        auto p = testutil::makeProcessor (2, r.fs, 256);
        set (*p, ID::os, (float) r.os);
        // A single sample is enough to make the processor apply the factor before the column
        // length is read.
        juce::AudioBuffer<float> b (2, 1);
        testutil::process (*p, b);
        EXPECT_EQ (p->getSamplesPerColumn(), r.expected) << r.fs << " Hz, slot " << r.os;
    }
}

TEST (DisplayFeeds, ColumnsCarryPeaksAtTheClipperAndFillTheFifoWithoutHarm)
{
    auto p = testutil::makeProcessor (2, 48000, 480);
    set (*p, ID::os, 0);
    set (*p, ID::knee, 0);
    set (*p, ID::grade, 1);
    set (*p, ID::ceiling, -6);
    p->prepareToPlay (48000, 480);
    // Three whole columns of 360 samples at 1x. Sample 100 falls in the first and sample 500 in
    // the second (360 to 719), and the third stays silent.
    juce::AudioBuffer<float> b (2, 360 * 3);
    b.clear();
    b.setSample (1, 100, 0.8f);  // column 1
    b.setSample (0, 500, -0.2f); // column 2
    testutil::process (*p, b);

    MorvClipAudioProcessor::ScopeColumn cols[8];
    // Asks for up to 8 columns and gets the 3 that are complete.
    ASSERT_EQ (p->readScopeColumns (cols, 8), 3);
    const float c = ClipMath::dbToGain (-6.0f);
    // A column holds absolute peaks over both channels: 0.8 on the right comes out at the ceiling
    // of about 0.501, and -0.2 on the left reads 0.2 before and after the clipper.
    EXPECT_FLOAT_EQ (cols[0].inPeak, 0.8f);
    EXPECT_FLOAT_EQ (cols[0].outPeak, c);
    EXPECT_FLOAT_EQ (cols[1].inPeak, 0.2f);
    EXPECT_FLOAT_EQ (cols[1].outPeak, 0.2f);
    EXPECT_EQ (cols[2].inPeak, 0.0f);

    // Nobody reads: the FIFO stops at 4095 columns and the audio carries on unharmed.
    auto q = testutil::makeProcessor (2, 48000, 512);
    // Runs 2973 blocks of 512 samples, enough for 4228 columns, so the FIFO fills up and later
    // columns find no room.
    runSeconds (*q, 48000, 4096 * 0.0075 + 1.0, 0.5f, 512);
    EXPECT_EQ (q->scopeFifo.getNumReady(), 4095);
    juce::AudioBuffer<float> more (2, 512);
    testutil::fillMusic (more, 48000, 0);
    // 512 samples complete at least one more column, which must neither raise the count nor
    // disturb the audio.
    testutil::process (*q, more);
    EXPECT_EQ (q->scopeFifo.getNumReady(), 4095);
    EXPECT_GT (more.getMagnitude (0, 512), 0.0f);
}

TEST (DisplayFeeds, ClipDepthOfTheLastChunk)
{
    auto p = testutil::makeProcessor (1, 48000, 256);
    set (*p, ID::os, 0);
    set (*p, ID::knee, 0);
    set (*p, ID::grade, 1);
    set (*p, ID::ceiling, 0);
    p->prepareToPlay (48000, 256);

    juce::AudioBuffer<float> b (1, 256);
    b.clear();
    testutil::process (*p, b);
    EXPECT_EQ (p->clipDb.load(), 0.0f); // silence counts as nothing reduced

    b.clear();
    // The larger reduction counts: 2.0 to 1.0 is 20 * log10(2) = 6.02 dB, while the 1.5 in the
    // next sample loses only 3.52 dB.
    b.setSample (0, 7, 2.0f); // worst sample reduced from 2.0 to 1.0
    b.setSample (0, 8, 1.5f);
    testutil::process (*p, b);
    EXPECT_NEAR (p->clipDb.load(), 6.0206f, 1e-3f);

    b.clear();
    // The previous 6 dB must not linger, since each chunk replaces the reading.
    b.setSample (0, 3, 0.5f); // below the knee start: nothing
    testutil::process (*p, b);
    EXPECT_EQ (p->clipDb.load(), 0.0f);
}

TEST (DisplayFeeds, OutputRingIsTheUnmatchedProcessedOutput)
{
    // Two identical processors except "compare" + "levelmatch" on one: the ring
    // of both holds the processed output before matching, never the dry signal.
    auto a = testutil::makeProcessor (2, 48000, 512);
    auto b = testutil::makeProcessor (2, 48000, 512);
    for (auto* p : { a.get(), b.get() })
    {
        set (*p, ID::drive, 10);
        set (*p, ID::output, 4);
    }
    set (*b, ID::compare, 1);
    set (*b, ID::match, 1);

    std::vector<float> expected;
    for (int k = 0; k < 40; ++k)
    {
        juce::AudioBuffer<float> x (2, 512);
        testutil::fillMusic (x, 48000, k * 512);
        juce::AudioBuffer<float> y (x);
        testutil::process (*a, x);
        testutil::process (*b, y);
        // The ring is mono, the average of left and right. Processor a has neither compare nor
        // match switched on, so its host output serves as the expected ring content.
        for (int i = 0; i < 512; ++i)
            expected.push_back ((x.getSample (0, i) + x.getSample (1, i)) * 0.5f);
    }
    std::vector<float> ringA (4096), ringB (4096);
    a->copyRecentOutput (ringA.data(), 4096);
    b->copyRecentOutput (ringB.data(), 4096);
    for (int i = 0; i < 4096; ++i)
    {
        // The copy ends with the newest sample, so entry 0 matches expected sample 20480 - 4096 =
        // 16384.
        ASSERT_EQ (ringA[(size_t) i], expected[expected.size() - 4096 + (size_t) i]) << i;
        ASSERT_EQ (ringB[(size_t) i], ringA[(size_t) i]) << i;
    }
    // The write position wraps at 8192: 20480 samples leave it at 4096.
    EXPECT_EQ (a->outputRingPos.load(), (40 * 512) % 8192);
}

TEST (DisplayFeeds, ConcurrentReaderSeesWholeColumnsInOrder)
{
    // A real message-thread-like reader while the audio thread writes. Run under
    // ThreadSanitizer this must be race-free.
    auto p = testutil::makeProcessor (2, 48000, 256);
    set (*p, ID::os, 0);
    std::atomic<bool> stop { false };
    std::atomic<long> columns { 0 };
    std::thread reader ([&]
    {
        MorvClipAudioProcessor::ScopeColumn cols[4096];
        std::vector<float> ring (4096);
        while (! stop.load())
        {
            const int n = p->readScopeColumns (cols, 4096);
            // Written as a negated >= so that a NaN in either peak also counts as a failure.
            for (int i = 0; i < n; ++i)
                if (! (cols[i].inPeak >= cols[i].outPeak))
                    ADD_FAILURE() << "column out of shape";
            columns += n;
            p->copyRecentOutput (ring.data(), 4096);
            (void) p->clipDb.load();
            (void) p->currentSampleRate.load();
            (void) p->outputMeter.momentary.load();
            std::this_thread::yield();
        }
    });
    runSeconds (*p, 48000, 3.0, 1.0f, 256);
    stop = true;
    reader.join();
    // The reader may stop with columns still waiting. They are collected only after join, so the
    // FIFO never has two readers at once.
    columns += p->readScopeColumns (std::vector<MorvClipAudioProcessor::ScopeColumn> (4096).data(), 4096);
    // 562 whole blocks make 143872 samples, and divided by 360 that is 399 complete columns. The
    // cast comes before the multiplication so that the half block is dropped, as in runSeconds.
    EXPECT_EQ (columns.load(), (long) (3.0 * 48000 / 256) * 256 / 360);
}

//==============================================================================
TEST (LevelMatch, FollowsTheShortTermDifferenceWithinItsLimits)
{
    // Hard knee at 0 dBFS and levels that never reach it: pure gain differences.
    struct Row { const char* what; float drive, output, inputAmplitude, expectedDb; };
    // The labels count drive plus output plus 6 dB, with grade at 5 in both rows: 24 + 12 + 6 = 42
    // and -12 - 6 + 6 = -12.
    const Row rows[] = {
        { "42 dB louder stops at -30 dB", 24.0f, 12.0f, 0.003f, -30.0f },
        { "12 dB quieter stops at +6 dB", -12.0f, -6.0f, 0.3f, 6.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto p = testutil::makeProcessor (2, 48000, 480);
        set (*p, ID::match, 1);
        set (*p, ID::grade, 5);
        set (*p, ID::drive, r.drive);
        set (*p, ID::output, r.output);
        set (*p, ID::knee, 0.0f);
        set (*p, ID::ceiling, 0.0f);
        // Four seconds fill the three-second window of the short-term loudness.
        runSeconds (*p, 48000, 4.0, r.inputAmplitude, 480, 1000.0);
        const float in = p->inputMeter.shortTerm.load(), out = p->outputMeter.shortTerm.load();
        EXPECT_GT (in, -60.0f);
        // The measured difference has to pass the limit by more than 1 dB. Otherwise the gain
        // could agree with the limit by plain tracking, without being held there.
        EXPECT_GT (std::abs (in - out), std::abs (r.expectedDb) + 1.0f);
        EXPECT_FLOAT_EQ (Access::matchTarget (*p), ClipMath::dbToGain (r.expectedDb));
    }
}

TEST (LevelMatch, TracksTheDifferenceAndHoldsOnSilence)
{
    auto p = testutil::makeProcessor (2, 48000, 480);
    set (*p, ID::match, 1);
    set (*p, ID::output, -4.0f);
    set (*p, ID::knee, 0.0f);
    set (*p, ID::ceiling, 0.0f);
    set (*p, ID::grade, 1);
    runSeconds (*p, 48000, 4.0, 0.1f, 480, 1000.0);
    // Input minus output: an output lowered by 4 dB gives +4, a gain of about 1.585.
    const float diff = p->inputMeter.shortTerm.load() - p->outputMeter.shortTerm.load();
    EXPECT_NEAR (diff, 4.0f, 0.05f);
    EXPECT_FLOAT_EQ (Access::matchTarget (*p), ClipMath::dbToGain (diff));
    EXPECT_NEAR (Access::matchCurrent (*p), ClipMath::dbToGain (4.0f), 0.01f);

    // Silence at the input: once its short-term reading is down at -60 LUFS or
    // below, the gain keeps the value it had.
    int waited = 0;
    // Feeds silence in steps of one 480-sample block until the reading has fallen; the counter
    // ends the wait after 1000 steps, or 10 s.
    while (p->inputMeter.shortTerm.load() > -60.0f && waited++ < 1000)
        runSeconds (*p, 48000, 0.01, 0.0f);
    const float held = Access::matchTarget (*p);
    EXPECT_GT (held, 1.5f);
    runSeconds (*p, 48000, 3.0, 0.0f);
    EXPECT_EQ (Access::matchTarget (*p), held);

    // Off: glides back to unity over 300 ms.
    set (*p, ID::match, 0);
    runSeconds (*p, 48000, 0.1, 0.1f, 480, 1000.0);
    // The target jumps to unity at once, but 100 ms is only a third of the glide, so the current
    // gain must still be above it. The next 250 ms take it past the end, where it has to be
    // exactly 1.
    EXPECT_EQ (Access::matchTarget (*p), 1.0f);
    EXPECT_GT (Access::matchCurrent (*p), 1.05f);
    runSeconds (*p, 48000, 0.25, 0.1f, 480, 1000.0);
    EXPECT_EQ (Access::matchCurrent (*p), 1.0f);
}

TEST (LevelMatch, MetersSeeTheUnmatchedOutput)
{
    auto a = testutil::makeProcessor (2, 48000, 480);
    auto b = testutil::makeProcessor (2, 48000, 480);
    for (auto* p : { a.get(), b.get() })
        set (*p, ID::drive, 9);
    set (*b, ID::match, 1);
    runSeconds (*a, 48000, 5.0, 0.5f);
    runSeconds (*b, 48000, 5.0, 0.5f);
    EXPECT_EQ (a->outputMeter.integrated.load(), b->outputMeter.integrated.load());
    EXPECT_EQ (a->outputMeter.truePeakMax.load(), b->outputMeter.truePeakMax.load());
    // Shows that matching really was turning b down; without that, equal meter readings would say
    // nothing.
    EXPECT_LT (Access::matchTarget (*b), 0.9f);
}

//==============================================================================
TEST (Platforms, TableAndGainClasses)
{
    const auto& rows = MorvClipAudioProcessor::platforms();
    ASSERT_EQ (rows.size(), 11u);
    struct Row { const char* name; float lufs, tp; };
    // The order is part of the check, because the code below picks rows 7 and 4 by index.
    const Row expected[] = { { "Spotify", -14, -1 }, { "Apple Music", -16, -1 }, { "YouTube", -14, -1 }, { "Tidal", -14, -1 },
                             { "Amazon Music", -14, -2 }, { "Deezer", -15, -1 }, { "SoundCloud", -14, -1 },
                             { "Beatport / Club", -8, -0.3f }, { "Hard Techno Loud", -6, -0.3f },
                             { "Hardstyle / Raw", -5, -0.3f }, { "Hardcore / Uptempo", -4, -0.3f } };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_STREQ (rows[i].name, expected[i].name);
        EXPECT_EQ (rows[i].lufs, expected[i].lufs);
        EXPECT_EQ (rows[i].tp, expected[i].tp);
    }

    using morv::PlatformGain;
    const Platform& beatport = rows[7];
    struct Case { float measured; PlatformGain cls; };
    // The target is -8, and on target means less than 1 dB away: -8.99 and -7.01 pass, while
    // exactly -9 and -7 already count as turned up and turned down. Readings of -99 and below give
    // no class.
    const Case cases[] = { { -8.0f, PlatformGain::onTarget }, { -8.99f, PlatformGain::onTarget }, { -7.01f, PlatformGain::onTarget },
                           { -9.0f, PlatformGain::turnedUp }, { -7.0f, PlatformGain::turnedDown }, { -3.0f, PlatformGain::turnedDown },
                           { -20.0f, PlatformGain::turnedUp }, { -99.0f, PlatformGain::none }, { -100.0f, PlatformGain::none } };
    for (const auto& c : cases)
        EXPECT_EQ (morv::classifyPlatformGain (beatport, c.measured), c.cls) << c.measured;
    // The gain is target minus measured: -8 - (-12) = +4 dB.
    EXPECT_FLOAT_EQ (morv::platformGainDb (beatport, -12.0f), 4.0f);

    // The warning needs a peak strictly above the row's limit of -0.3, so a peak exactly on it
    // passes. Row 4 allows only -2, which is why -1.5 already warns there.
    EXPECT_TRUE (morv::truePeakWarning (beatport, -0.2f));
    EXPECT_FALSE (morv::truePeakWarning (beatport, -0.3f));
    EXPECT_FALSE (morv::truePeakWarning (beatport, -100.0f));
    EXPECT_TRUE (morv::truePeakWarning (rows[4], -1.5f));
}

TEST (Platforms, TargetChoicesComeFromTheTable)
{
    MorvClipAudioProcessor p;
    auto* target = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (ID::target));
    ASSERT_NE (target, nullptr);
    // Choice i must name table row i, so that a selected index can be used for the table. A choice
    // list that is too short yields an empty string here and fails the comparison.
    for (size_t i = 0; i < MorvClipAudioProcessor::platforms().size(); ++i)
        EXPECT_EQ (target->choices[(int) i], juce::String::fromUTF8 (MorvClipAudioProcessor::platforms()[i].name));
}
