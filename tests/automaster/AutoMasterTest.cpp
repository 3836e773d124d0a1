/*
 * Exercises the automatic mastering run, which goes from listening through analysing to refining,
 * then through adjusting either back to refining or on to done. Tests of the arithmetic store a
 * state and meter readings straight into the processor and call timerCallback() once, because that
 * tick computes the settings and corrections. Tests of the timing push audio through play(), which
 * calls the same tick between blocks. In both cases startAutoMaster() has to come first, since it
 * takes the snapshot that undo restores. Processors are made fresh for each case, while the
 * position in play() and the current language are shared between tests.
 */
#include <gtest/gtest.h>

#include "i18n/I18n.h"
#include "processor/TestSupport.h"

#include <cmath>

using Access = MorvClipProcessorTestAccess;
using morv::ClipMath;
using testutil::raw;
using testutil::set;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 480;

AutoMasterState stateOf (const MorvClipAudioProcessor& p) { return (AutoMasterState) p.amState.load(); }

// A processor whose run has just finished listening, with the measurements a
// listening phase would have left: integrated input loudness and a spectrum
// given as band levels in dB (energy per active sample).
std::unique_ptr<MorvClipAudioProcessor> analysed (float inputLufs, int style, int target, const std::array<float, 20>& bandDb)
{
    // The measurements are stored after startAutoMaster(), so nothing the start does to them can
    // disturb the planted values.
    auto p = testutil::makeProcessor (2, fs, block);
    set (*p, ID::style, (float) style);
    set (*p, ID::target, (float) target);
    p->startAutoMaster();
    // Twelve seconds at 48 kHz make 576000 active samples. Energy is stored as a sum, so a band at
    // -30 dB gets 576000 x 0.001 = 576, and dividing by the count gives the -30 dB back.
    const double active = 12.0 * fs;
    Access::setActiveSamples (*p, active);
    for (size_t i = 0; i < 20; ++i)
        Access::bandEnergy (*p)[i] = active * std::pow (10.0, bandDb[i] / 10.0);
    p->autoMasterMeter.integrated.store (inputLufs);
    // Setting the state by hand replaces the listening phase; the single tick below then does the
    // analysis and leaves the run in refining, or in idle when there is no usable signal.
    p->amState.store ((int) AutoMasterState::analysing);
    p->timerCallback();
    return p;
}

std::array<float, 20> styleSpectrum (int style, float offsetDb = -30.0f)
{
    // The offset is equal for all 20 bands, so it changes the level and not the shape. The
    // equaliser tests rely on this: a spectrum of the style's own shape must need no correction.
    std::array<float, 20> db {};
    for (size_t i = 0; i < 20; ++i)
        db[i] = MorvClipAudioProcessor::styleCurves()[(size_t) style][i] + offsetDb;
    return db;
}

// Processes `seconds` of programme material (or a constant-level tone) and
// ticks the processor's timer every 1/15 s of audio, as a host would.
void play (MorvClipAudioProcessor& p, double seconds, float gain, bool tone = false)
{
    const int blocks = (int) std::ceil (seconds * fs / block);
    // 48000 / 15 / 480 is 6.67 and the cast cuts it to 6, so a tick comes after every sixth block,
    // or 60 ms of audio. The count starts again with each call, so blocks left over at the end get
    // no tick.
    const int blocksPerTick = (int) (fs / 15.0 / block);
    // Static, so the material runs on without a jump from one call to the next, and also from one
    // test to the next.
    static long long position = 0;
    for (int k = 0; k < blocks; ++k)
    {
        juce::AudioBuffer<float> b (p.getNumProcessedChannels(), block);
        if (tone)
            testutil::fillSine (b, fs, 1000.0, gain, position);
        else
            testutil::fillMusic (b, fs, position, gain);
        position += block;
        testutil::process (p, b);
        if (k % blocksPerTick == blocksPerTick - 1)
            p.timerCallback();
    }
}

float param (MorvClipAudioProcessor& p, const juce::String& id) { return raw (p, id); }
} // namespace

TEST (AutoMasterSettings, WorkedExamples)
{
    struct Row { const char* what; float inputLufs; int style; int target; int grade; float drive, knee, ceiling; };
    const Row rows[] = {
        { "House to Beatport", -20.0f, 0, 7, 4, 7.5f, 0.55f, -0.6f },
        { "Hard Techno to Spotify", -9.0f, 2, 0, 3, -8.0f, 0.2f, -1.3f },
        { "Uptempo to Hardcore / Uptempo, grade raised to 4", -10.0f, 6, 10, 4, 1.5f, 0.08f, -0.6f },
        { "Techno to Amazon (ceiling -2.3)", -30.0f, 1, 4, 5, 10.0f, 0.35f, -2.3f },
        { "Raw, gap beyond the drive range", -60.0f, 4, 9, 5, 24.0f, 0.12f, -0.6f },
        { "House to Apple, turned down", -4.0f, 0, 1, 1, -12.0f, 0.55f, -1.3f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto p = analysed (r.inputLufs, r.style, r.target, styleSpectrum (r.style));
        EXPECT_EQ (stateOf (*p), AutoMasterState::refining);
        EXPECT_EQ ((int) param (*p, ID::grade), r.grade);
        // The tolerance is just over half of 0.01, so a value rounded to two decimals passes and
        // one that is a whole step off fails. The knee works the same way with three decimals.
        EXPECT_NEAR (param (*p, ID::drive), r.drive, 0.006f);
        EXPECT_NEAR (param (*p, ID::knee), r.knee, 0.0006f);
        EXPECT_NEAR (param (*p, ID::ceiling), r.ceiling, 0.006f);
        // From here to the p1 checks the expected values are the same for all rows: these settings
        // do not depend on loudness, style or target.
        EXPECT_EQ (param (*p, ID::output), 0.0f);
        EXPECT_EQ (param (*p, ID::mix), 100.0f);
        EXPECT_EQ (param (*p, ID::delta), 0.0f);
        EXPECT_EQ (param (*p, ID::geqOn), 1.0f);
        EXPECT_EQ (param (*p, ID::peqOn), 1.0f);
        EXPECT_EQ (param (*p, "p1_on"), 1.0f);
        EXPECT_EQ ((int) param (*p, "p1_type"), 3);
        EXPECT_NEAR (param (*p, "p1_freq"), 22.0f, 0.05f);
        EXPECT_NEAR (param (*p, "p1_q"), 0.71f, 0.0006f);
        // No block is processed after the tick, so the request to restart the measurement is still
        // pending here.
        EXPECT_TRUE (p->amResetRequested.load());
        EXPECT_EQ (p->amProgress.load(), 0.0f);
        EXPECT_EQ (Access::pass (*p), 0);
    }
}

TEST (AutoMasterSettings, OversamplingIsRaisedOnlyFrom1x)
{
    // The numbers are choice indices of the parameter, not factors: index 0 moves up to 1, while 1
    // and 3 must stay as the user set them.
    for (auto [before, after] : { std::pair { 0, 1 }, std::pair { 1, 1 }, std::pair { 3, 3 } })
    {
        auto p = testutil::makeProcessor (2, fs, block);
        set (*p, ID::os, (float) before);
        p->startAutoMaster();
        Access::setActiveSamples (*p, 12 * fs);
        p->autoMasterMeter.integrated.store (-14.0f);
        p->amState = (int) AutoMasterState::analysing;
        p->computeAutoMasterSettings();
        EXPECT_EQ ((int) param (*p, ID::os), after) << before;
    }
}

TEST (AutoMasterSettings, GraphicEqFromTheSpectrum)
{
    const auto gains = [] (const MorvClipAudioProcessor& pc)
    {
        auto& p = const_cast<MorvClipAudioProcessor&> (pc);
        // The gains are returned as a copy because callers pass a processor held by a temporary,
        // which is gone once the full expression ends.
        std::array<float, 20> g {};
        for (int i = 0; i < 20; ++i)
            g[(size_t) i] = param (p, ID::geq (i + 1));
        return g;
    };

    // On the style curve: no correction anywhere.
    for (int style = 0; style < 7; ++style)
        for (float g : gains (*analysed (-14.0f, style, 0, styleSpectrum (style))))
            EXPECT_EQ (g, 0.0f) << style;

    // 10 dB too much at 400 Hz: -2.3 there, -1.0 next to it, +0.3 elsewhere.
    auto excess = styleSpectrum (2);
    // The reference is the mean deviation over 16 bands, here 10/16 = 0.625 dB. Band 8 gets -0.55
    // x 9.375 = -5.16, limited to -5, and the others +0.34. Smoothing with weights 1/4, 1/2, 1/4
    // then gives -2.33 at band 8, -0.99 beside it and 0.34 elsewhere, each rounded to a tenth.
    excess[8] += 10.0f;
    const auto g = gains (*analysed (-14.0f, 2, 0, excess));
    for (int i = 0; i < 20; ++i)
    {
        const float expected = i == 8 ? -2.3f : (i == 7 || i == 9) ? -1.0f : 0.3f;
        EXPECT_NEAR (g[(size_t) i], expected, 1e-4f) << "band " << i;
    }

    // The lowest band is boosted by at most 1.5 dB, the highest by at most 3 dB;
    // every band's raw correction stops at -5 / +5.
    auto hollow = styleSpectrum (0);
    // Bands 0 and 19 are not among the 16 that form the reference, so only the hole in band 10
    // shifts it. That is why the divisor below is 16 and the numerator a single 30.
    hollow[0] -= 30.0f;
    hollow[19] -= 30.0f;
    hollow[10] -= 30.0f;
    const auto h = gains (*analysed (-14.0f, 0, 0, hollow));
    // The hole at 1.1 kHz pulls the reference down by 30/16 dB, so every other
    // band gets a cut of 0.55 x 30/16 dB.
    const float rest = -0.55f * (30.0f / 16.0f);
    // Gains are written in steps of 0.1 dB, so the expected values need the same rounding;
    // std::round takes halves away from zero.
    const auto q = [] (float v) { return std::round (v * 10.0f) / 10.0f; };
    // An end band has one neighbour and stands in for the missing one itself, hence 3/4 and 1/4.
    // The limit of 1.5 dB applies before smoothing: 1.125 - 0.258 = 0.867, which rounds to 0.9.
    EXPECT_NEAR (h[0], q (0.75f * 1.5f + 0.25f * rest), 1e-4f);
    EXPECT_NEAR (h[19], q (0.75f * 3.0f + 0.25f * rest), 1e-4f);
    EXPECT_NEAR (h[10], q (0.5f * 5.0f + 0.5f * rest), 1e-4f);
    EXPECT_NEAR (h[9], q (0.25f * 5.0f + 0.75f * rest), 1e-4f);
    EXPECT_NEAR (h[5], q (rest), 1e-4f);

    // With only the end bands raised the reference stays at 0 and their neighbours need nothing.
    // The lowest band may be cut by the full 5 dB although its boost stops at 1.5, while the
    // highest is held to 3 dB both ways.
    auto loud = styleSpectrum (0);
    loud[0] += 40.0f;
    loud[19] += 40.0f;
    const auto l = gains (*analysed (-14.0f, 0, 0, loud));
    EXPECT_NEAR (l[0], q (0.75f * -5.0f), 1e-4f);
    EXPECT_NEAR (l[19], q (0.75f * -3.0f + 0.25f * 0.0f), 1e-4f);
}

TEST (AutoMasterSettings, NoSignalWritesNothing)
{
    // The worked example at exactly -60 LUFS is still analysed, so the limit lies between -60 and
    // -60.5. -100 is what the meter reads after a restart.
    for (float lufs : { -60.5f, -100.0f })
    {
        auto p = testutil::makeProcessor (2, fs, block);
        set (*p, ID::drive, 3.0f);
        p->startAutoMaster();
        // Taken after the start, which itself may switch "compare" off, so a difference further
        // down could only come from the tick.
        const auto before = p->apvts.copyState().createXml()->toString();
        Access::setActiveSamples (*p, 12 * fs);
        p->autoMasterMeter.integrated.store (lufs);
        p->amState = (int) AutoMasterState::analysing;
        p->timerCallback();
        EXPECT_EQ (stateOf (*p), AutoMasterState::idle);
        EXPECT_EQ (Access::statusKey (*p), "am.nosignal");
        EXPECT_EQ (p->apvts.copyState().createXml()->toString(), before);
        EXPECT_TRUE (p->canUndoAutoMaster());
    }
    // Loud enough, but no active sample counted.
    auto p = testutil::makeProcessor (2, fs, block);
    // The band levels are energy per active sample, so with a count of zero there is nothing to
    // divide by; a good loudness reading alone must not start the settings.
    p->startAutoMaster();
    p->autoMasterMeter.integrated.store (-10.0f);
    p->amState = (int) AutoMasterState::analysing;
    p->timerCallback();
    EXPECT_EQ (Access::statusKey (*p), "am.nosignal");
}

//==============================================================================
namespace
{
// A processor in `adjusting` after a measuring pass with the given readings.
void evaluate (MorvClipAudioProcessor& p, float measuredLufs, float truePeak)
{
    p.autoMasterMeter.integrated.store (measuredLufs);
    p.autoMasterMeter.truePeakMax.store (truePeak);
    p.amState = (int) AutoMasterState::adjusting;
    p.timerCallback();
}

std::unique_ptr<MorvClipAudioProcessor> refining (int target, float drive, int grade, float ceiling)
{
    // The run is put into refining without passing through analysing, so no computed settings
    // replace the drive, grade and ceiling given here. The correction count is still 0.
    auto p = testutil::makeProcessor (2, fs, block);
    set (*p, ID::target, (float) target);
    p->startAutoMaster();
    set (*p, ID::drive, drive);
    set (*p, ID::grade, (float) grade);
    set (*p, ID::ceiling, ceiling);
    p->amState = (int) AutoMasterState::refining;
    return p;
}
} // namespace

TEST (AutoMasterRefine, Corrections)
{
    struct Row { const char* what; int target; float drive; int grade; float ceiling; float measured, tp;
                 bool ends; float newDrive; int newGrade; float newCeiling; };
    // Drive moves by 1.1 times the loudness gap: 1.5 LU short gives +1.65 dB. A gap of 0.3 counts
    // as on target, 0.5 does not. A peak over the platform's limit (-0.3 in the target 7 rows)
    // lowers the ceiling by the excess plus 0.1: 0.03 over gives -0.73, 0.06 over gives -0.76.
    // Only an excess above 0.05 forces another pass. Drive 20.6 + 4.4 = 25 exceeds 24, so the
    // grade goes up and 1.5 dB comes off the drive, or at grade 5 the drive is clipped.
    const Row rows[] = {
        { "1.5 LU short raises drive by 1.65 dB", 7, 6.0f, 3, -0.6f, -9.5f, -0.8f, false, 7.65f, 3, -0.6f },
        { "0.5 LU loud lowers drive", 7, 6.0f, 3, -0.6f, -7.5f, -0.5f, false, 5.45f, 3, -0.6f },
        { "on target ends", 7, 6.0f, 3, -0.6f, -8.3f, -0.35f, true, 6.0f, 3, -0.6f },
        { "on target, peak 0.03 over: ceiling -0.13 and ends", 7, 6.0f, 3, -0.6f, -8.1f, -0.27f, true, 6.0f, 3, -0.73f },
        { "peak 0.06 over: ceiling lowered, goes on", 7, 6.0f, 3, -0.6f, -8.0f, -0.24f, false, 6.0f, 3, -0.76f },
        { "drive to 25 with grade 3: grade 4, drive 23.5", 7, 20.6f, 3, -0.6f, -12.0f, -1.0f, false, 23.5f, 4, -0.6f },
        { "drive to 25 with grade 5: limited to 24", 7, 20.6f, 5, -0.6f, -12.0f, -1.0f, false, 24.0f, 5, -0.6f },
        { "huge overshoot: ceiling stops at -3", 0, 0.0f, 3, -1.3f, -14.0f, 6.0f, false, 0.0f, 3, -3.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto p = refining (r.target, r.drive, r.grade, r.ceiling);
        evaluate (*p, r.measured, r.tp);
        EXPECT_EQ (stateOf (*p), r.ends ? AutoMasterState::done : AutoMasterState::refining);
        EXPECT_NEAR (param (*p, ID::drive), r.newDrive, 0.006f);
        EXPECT_EQ ((int) param (*p, ID::grade), r.newGrade);
        EXPECT_NEAR (param (*p, ID::ceiling), r.newCeiling, 0.006f);
        // The counter counts corrections that lead to another pass. The row that lowers its
        // ceiling and ends therefore leaves it at 0.
        EXPECT_EQ (Access::pass (*p), r.ends ? 0 : 1);
        EXPECT_EQ (p->amProgress.load(), r.ends ? 1.0f : 0.0f);
        if (r.ends)
        {
            EXPECT_EQ (Access::statusKey (*p), "am.done");
            EXPECT_TRUE (p->outputMeter.resetRequested.load());
            EXPECT_TRUE (p->inputMeter.resetRequested.load());
        }
    }
}

TEST (AutoMasterRefine, AtMostFourCorrections)
{
    // Drive and grade are both at their top, so no correction can close the gap and only the pass
    // limit can end the run.
    auto p = refining (10, 24.0f, 5, -0.6f);
    for (int pass = 0; pass < 4; ++pass)
    {
        evaluate (*p, -20.0f, -1.0f); // unreachable target
        ASSERT_EQ (stateOf (*p), AutoMasterState::refining);
        EXPECT_EQ (Access::pass (*p), pass + 1);
        EXPECT_EQ (param (*p, ID::drive), 24.0f);
    }
    // The fifth evaluation ends the run although the target is still missed, and it reports the
    // same status as a run that met it.
    evaluate (*p, -20.0f, -1.0f);
    EXPECT_EQ (stateOf (*p), AutoMasterState::done);
    EXPECT_EQ (Access::statusKey (*p), "am.done");
}

//==============================================================================
TEST (AutoMasterRun, ListensOnlyToActiveSignal)
{
    auto p = testutil::makeProcessor (2, fs, block);
    p->startAutoMaster();
    EXPECT_EQ (stateOf (*p), AutoMasterState::listening);

    play (*p, 2.0, 0.004f, true); // about -48 dBFS RMS: not active
    EXPECT_EQ (p->amProgress.load(), 0.0f);

    // A listening phase needs 12 s of active signal, so 6 s bring the progress to one half. The 2
    // s of quiet tone before must not have counted.
    play (*p, 6.0, 0.5f);
    EXPECT_NEAR (p->amProgress.load(), 0.5f, 0.01f);
    play (*p, 3.0, 0.0f); // a pause stretches the time but keeps the progress
    EXPECT_NEAR (p->amProgress.load(), 0.5f, 0.01f);
    EXPECT_EQ (stateOf (*p), AutoMasterState::listening);

    play (*p, 5.9, 0.5f);
    EXPECT_EQ (stateOf (*p), AutoMasterState::listening);
    // The count stands at 11.9 s, so it fills after 10 of these 20 blocks, and the tick after
    // block 12 analyses it. Too little audio follows for refining to finish as well.
    play (*p, 0.2, 0.5f);
    EXPECT_NE (stateOf (*p), AutoMasterState::listening); // analysed at the next tick, refining now
    EXPECT_EQ (stateOf (*p), AutoMasterState::refining);
}

TEST (AutoMasterRun, RefiningCountsOnlyAudibleOutput)
{
    auto p = refining (7, 0.0f, 3, -0.6f);
    play (*p, 3.5, 0.003f, true); // peak about 0.0042 after the chain: below 0.0056
    EXPECT_EQ (p->amProgress.load(), 0.0f);
    // A refining pass needs 7 s of audible output: 3.5 s give one half, and the quiet tone before
    // adds nothing.
    play (*p, 3.5, 0.5f);
    EXPECT_NEAR (p->amProgress.load(), 0.5f, 0.01f);
    play (*p, 3.4, 0.5f);
    EXPECT_EQ (stateOf (*p), AutoMasterState::refining);
    // This takes the count from 6.9 s past 7 s. Whether the evaluation asks for a correction
    // depends on the material, so both outcomes are accepted.
    play (*p, 0.2, 0.5f);
    // The pass ended and was evaluated: a second pass runs, or the run is done.
    EXPECT_TRUE (Access::pass (*p) == 1 || stateOf (*p) == AutoMasterState::done);
}

TEST (AutoMasterRun, WholeRunReachesTheTargetFasterThanRealTime)
{
    struct Row { int style, target; float gain; };
    const Row rows[] = { { 0, 7, 0.2f }, { 2, 8, 0.5f }, { 1, 0, 0.8f } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE ("style " + std::to_string (r.style) + " target " + std::to_string (r.target));
        auto p = testutil::makeProcessor (2, fs, block);
        set (*p, ID::style, (float) r.style);
        set (*p, ID::target, (float) r.target);
        p->startAutoMaster();
        double seconds = 0;
        // The 60 s guard keeps a run that fails to finish from looping forever; the assertion
        // after the loop then reports it.
        while (stateOf (*p) != AutoMasterState::done && seconds < 60.0)
        {
            play (*p, 0.5, r.gain);
            seconds += 0.5;
        }
        ASSERT_EQ (stateOf (*p), AutoMasterState::done);
        // 12 s of listening plus at most five passes of 7 s, with 2 s to spare for the half-second
        // steps and the wait for a tick: 49 s.
        EXPECT_LE (seconds, 12.0 + 5 * 7.0 + 2.0);
        const auto& P = MorvClipAudioProcessor::platforms()[(size_t) r.target];
        const auto status = p->getAutoMasterStatus();
        EXPECT_TRUE (status.contains (juce::String::fromUTF8 (P.name))) << status;

        // The run ended because it met the target, or after its fifth evaluation.
        const float measured = p->autoMasterMeter.integrated.load();
        // With fewer than four corrections the run can only have ended by meeting the target, so
        // its tolerances must hold. At four it may have ended on the pass limit, and nothing is
        // promised.
        if (Access::pass (*p) < 4)
        {
            EXPECT_LT (std::abs (P.lufs - measured), 0.4f);
            EXPECT_LE (p->autoMasterMeter.truePeakMax.load(), P.tp + 0.05f);
        }
    }
}

TEST (AutoMasterRun, CancelUndoAndRestartFromAnyState)
{
    const AutoMasterState states[] = { AutoMasterState::idle, AutoMasterState::listening, AutoMasterState::analysing,
                                       AutoMasterState::refining, AutoMasterState::adjusting, AutoMasterState::done };
    for (auto s : states)
    {
        SCOPED_TRACE ((int) s);
        auto p = testutil::makeProcessor (2, fs, block);
        set (*p, ID::drive, 2.0f);
        set (*p, ID::compare, 1.0f);
        set (*p, ID::target, 3.0f);
        p->apvts.state.setProperty ("view3d", true, nullptr);

        p->startAutoMaster();
        EXPECT_EQ (param (*p, ID::compare), 0.0f); // AFTER
        p->amState = (int) s;
        p->amProgress = 0.7f;
        // Drive and target now differ from what the first start saw (2 and 3), so the checks below
        // can tell the two snapshots apart.
        set (*p, ID::drive, 9.0f); // as if the run had written settings
        set (*p, ID::target, 5.0f);
        p->apvts.state.setProperty ("view3d", false, nullptr);

        // Starting again from any state takes a new snapshot of the present state.
        p->startAutoMaster();
        EXPECT_EQ (stateOf (*p), AutoMasterState::listening);
        EXPECT_EQ (p->amProgress.load(), 0.0f);
        EXPECT_TRUE (p->amResetRequested.load());
        EXPECT_TRUE (Access::statusKey (*p).isEmpty());

        p->cancelAutoMaster();
        EXPECT_EQ (stateOf (*p), AutoMasterState::idle);
        EXPECT_EQ (Access::statusKey (*p), "am.cancelled");
        EXPECT_EQ (param (*p, ID::drive), 9.0f); // written settings stay after cancel
        EXPECT_TRUE (p->canUndoAutoMaster());

        p->undoAutoMaster();
        EXPECT_EQ (Access::statusKey (*p), "am.undone");
        // The snapshot is used up by one undo.
        EXPECT_FALSE (p->canUndoAutoMaster());
        // A value of 2 here would mean that the first snapshot had outlived the restart.
        EXPECT_EQ (param (*p, ID::drive), 9.0f); // back to the second snapshot
        EXPECT_EQ ((int) param (*p, ID::target), 5);

        // A second undo has nothing to restore and keeps the status.
        p->undoAutoMaster();
        EXPECT_EQ (Access::statusKey (*p), "am.undone");
    }

    // Undo after a whole run restores everything, "compare" and "view3d" too.
    auto p = testutil::makeProcessor (2, fs, block);
    set (*p, ID::compare, 1.0f);
    set (*p, "g4", 2.0f);
    p->apvts.state.setProperty ("view3d", true, nullptr);
    // Taken before the start, with "compare" still on. The start switches it off, so the match
    // after undo holds only if the snapshot is taken before that switch.
    const auto before = p->apvts.copyState().createXml()->toString();
    p->startAutoMaster();
    p->apvts.state.setProperty ("view3d", false, nullptr);
    // No time limit is needed: the music counts as active, and a run closes at its fifth
    // evaluation at the latest.
    while (stateOf (*p) != AutoMasterState::done)
        play (*p, 1.0, 0.4f);
    // Proves that the run changed something, without which the equality after undo would say
    // nothing.
    EXPECT_NE (p->apvts.copyState().createXml()->toString(), before);
    p->undoAutoMaster();
    EXPECT_EQ (p->apvts.copyState().createXml()->toString(), before);
    EXPECT_EQ (param (*p, ID::compare), 1.0f);
    EXPECT_TRUE ((bool) p->apvts.state.getProperty ("view3d"));
    EXPECT_EQ (stateOf (*p), AutoMasterState::idle);
}

TEST (AutoMasterRun, PrepareDuringARunKeepsItsMeasurements)
{
    auto p = testutil::makeProcessor (2, fs, block);
    p->startAutoMaster();
    play (*p, 4.0, 0.5f);
    // A copy, so the comparison after prepareToPlay is with the old energies and not with the live
    // array.
    const auto energy = Access::bandEnergy (std::as_const (*p));
    const double active = Access::activeSamples (*p);
    p->prepareToPlay (44100, 1024);
    EXPECT_EQ (stateOf (*p), AutoMasterState::listening);
    EXPECT_EQ (Access::activeSamples (*p), active);
    EXPECT_EQ (Access::bandEnergy (std::as_const (*p)), energy);
    EXPECT_EQ (p->autoMasterMeter.integrated.load(), -100.0f); // its measurement restarts
}

TEST (AutoMasterRun, MonoListeningUsesChannelZero)
{
    // A stereo run fed (x, x) and a mono run fed x see the same spectrum.
    auto s = testutil::makeProcessor (2, fs, block);
    auto m = testutil::makeProcessor (1, fs, block);
    s->startAutoMaster();
    m->startAutoMaster();
    for (int k = 0; k < 50; ++k)
    {
        juce::AudioBuffer<float> a (1, block);
        testutil::fillMusic (a, fs, k * block);
        juce::AudioBuffer<float> b (2, block);
        b.copyFrom (0, 0, a, 0, 0, block);
        b.copyFrom (1, 0, a, 0, 0, block);
        // Processing works in place, so both channels of b must be filled from a before the mono
        // run overwrites it.
        testutil::process (*m, a);
        testutil::process (*s, b);
    }
    EXPECT_EQ (Access::bandEnergy (std::as_const (*m)), Access::bandEnergy (std::as_const (*s)));
    // Keeps the equality above from passing on two empty spectra.
    EXPECT_GT (Access::bandEnergy (std::as_const (*m))[3], 0.0);
}

TEST (AutoMasterStatus, Lines)
{
    morv::i18n::setCurrent (morv::i18n::english);
    auto p = testutil::makeProcessor (2, fs, block);
    EXPECT_EQ (p->getAutoMasterStatus(), "Play the busiest part of your track and click AUTO MASTER");

    p->startAutoMaster();
    EXPECT_EQ (p->getAutoMasterStatus(), "Listening to your track... 12 s");
    struct Row { float progress; const char* text; };
    // The seconds left are 12 x (1 - progress), shown as a whole number: 0.1 leaves 10.8 and reads
    // 11, 0.95 leaves 0.6 and still reads 1.
    const Row countdown[] = { { 0.01f, "Listening to your track... 12 s" }, { 0.1f, "Listening to your track... 11 s" },
                              { 0.5f, "Listening to your track... 6 s" }, { 0.95f, "Listening to your track... 1 s" },
                              { 1.0f, "Listening to your track... 0 s" } };
    for (const auto& r : countdown)
    {
        p->amProgress = r.progress;
        EXPECT_EQ (p->getAutoMasterStatus(), r.text) << r.progress;
    }

    p->amState = (int) AutoMasterState::analysing;
    EXPECT_EQ (p->getAutoMasterStatus(), "Analysing...");
    p->amState = (int) AutoMasterState::refining;
    // The text counts passes from 1 while the stored counter starts at 0.
    EXPECT_EQ (p->getAutoMasterStatus(), "Fine-tuning to target (pass 1)...");
    p->amState = (int) AutoMasterState::adjusting;
    EXPECT_EQ (p->getAutoMasterStatus(), "Adjusting...");

    p->cancelAutoMaster();
    EXPECT_EQ (p->getAutoMasterStatus(), "Cancelled");
    p->undoAutoMaster();
    EXPECT_EQ (p->getAutoMasterStatus(), "Back to how it was");

    auto q = refining (7, 6.0f, 3, -0.6f);
    // The first figure of the final line is the loudness seen by the analysis tick, so the run has
    // to go through analysing with active samples before evaluate() supplies the second.
    q->autoMasterMeter.integrated.store (-14.26f);
    q->amState = (int) AutoMasterState::analysing;
    Access::setActiveSamples (*q, 12 * fs);
    q->timerCallback();
    evaluate (*q, -8.04f, -0.5f);
    EXPECT_EQ (q->getAutoMasterStatus(), "Done: -14.3 LUFS -> -8.0 LUFS (target Beatport / Club -8)");

    // The same finished run now reads in the other language, so the text is built when asked for
    // and not stored.
    morv::i18n::setCurrent (0);
    EXPECT_EQ (q->getAutoMasterStatus(), "Klaar: -14.3 LUFS -> -8.0 LUFS (doel Beatport / Club -8)");
    // The language is global, so it is put back for the tests that follow.
    morv::i18n::setCurrent (morv::i18n::english);
}
