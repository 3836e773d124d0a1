// AUTO MASTER's phases are started on the message thread and completed on the
// audio thread. The message thread can start a phase at any moment, also while
// the audio thread is between the start of a block (where it clears the
// measurements a new phase asks for) and the chunks of that block. Those chunks
// then see the new phase before its measurements were cleared; they must not
// complete it with what the previous phase measured.
//
// The moment is reproduced here deterministically: the processor tells its
// listeners about a new latency from inside processBlock, after the block start
// and before the first chunk, and the listener acts as the message thread.

#include <gtest/gtest.h>

#include "processor/TestSupport.h"

#include <functional>

using Access = MorvClipProcessorTestAccess;
using testutil::set;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 480;

// Runs `action` once, when the processor reports its next latency change.
struct BetweenBlockStartAndChunks : juce::AudioProcessorListener
{
    std::function<void()> action;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged && action != nullptr)
            std::exchange (action, nullptr)();
    }
};

AutoMasterState stateOf (const MorvClipAudioProcessor& p) { return (AutoMasterState) p.amState.load(); }

void playBlock (MorvClipAudioProcessor& p, long long& position)
{
    juce::AudioBuffer<float> b (2, block);
    testutil::fillMusic (b, fs, position, 1.0f);
    position += block;
    testutil::process (p, b);
}

// Makes the next processBlock switch the oversampling factor, so that it reports
// a new latency (and with it runs the listener) after its block start.
void switchFactorOnNextBlock (MorvClipAudioProcessor& p)
{
    const int now = (int) testutil::raw (p, ID::os);
    set (p, ID::os, (float) (now == 3 ? 2 : 3));
}
} // namespace

namespace
{
class AutoMasterOrdering : public ::testing::Test
{
protected:
    std::unique_ptr<MorvClipAudioProcessor> p = testutil::makeProcessor (2, fs, block);
    BetweenBlockStartAndChunks listener;
    long long position = 0;

    void SetUp() override { p->addListener (&listener); }
    void TearDown() override { p->removeListener (&listener); }

    void play() { playBlock (*p, position); }

    // Plays a block during which `action` runs as the message thread would, after
    // the block start and before its chunks.
    void actInsideTheNextBlock (std::function<void()> action)
    {
        listener.action = std::move (action);
        switchFactorOnNextBlock (*p);
        play();
        ASSERT_EQ (listener.action, nullptr) << "the listener did not run inside the block";
    }

    // The phase now running has heard only its own blocks.
    void expectFreshPhase (AutoMasterState phase)
    {
        EXPECT_EQ (stateOf (*p), phase);
        play();
        EXPECT_EQ (stateOf (*p), phase);
        EXPECT_LE (Access::activeSamples (*p), 2.0 * block);
        EXPECT_LT (p->amProgress.load(), 0.01f);
    }
};
} // namespace

TEST_F (AutoMasterOrdering, RefiningStartedMidBlockIsNotCompletedByTheListeningMeasurements)
{
    // Listening has just finished: 12 s of active input were measured.
    p->startAutoMaster();
    play();
    Access::setActiveSamples (*p, 12.0 * fs);
    for (auto& e : Access::bandEnergy (*p))
        e = 12.0 * fs * 1.0e-3;
    p->autoMasterMeter.integrated.store (-14.0f);
    p->amState.store ((int) AutoMasterState::analysing);

    // The timer computes the settings and starts the first refining pass while
    // the audio thread is inside a block.
    actInsideTheNextBlock ([&] { p->timerCallback(); });

    // That pass has heard one block of output, not seven seconds.
    expectFreshPhase (AutoMasterState::refining);
}

TEST_F (AutoMasterOrdering, RestartMidBlockListensAgainFromTheStart)
{
    // A run that has almost finished listening.
    p->startAutoMaster();
    play();
    Access::setActiveSamples (*p, 12.0 * fs - 10.0);

    // The user stops it and starts a new run while the audio thread is inside a block.
    actInsideTheNextBlock ([&]
    {
        p->cancelAutoMaster();
        p->startAutoMaster();
    });

    // The new run listens for its own twelve seconds.
    expectFreshPhase (AutoMasterState::listening);
}

TEST_F (AutoMasterOrdering, NextPassStartedMidBlockIsNotCompletedByThePreviousPass)
{
    // A refining pass has just measured its seven seconds, far from the target.
    p->startAutoMaster();
    play();
    p->amState.store ((int) AutoMasterState::refining);
    play();
    Access::setActiveSamples (*p, 7.0 * fs);
    p->autoMasterMeter.integrated.store (-20.0f);
    p->autoMasterMeter.truePeakMax.store (-3.0f);
    p->amState.store ((int) AutoMasterState::adjusting);

    // The timer makes a correction and starts the next pass inside a block.
    actInsideTheNextBlock ([&] { p->timerCallback(); });
    ASSERT_EQ (Access::pass (*p), 1);

    // The next pass measures its own output: no second correction from the old measurement.
    EXPECT_EQ (stateOf (*p), AutoMasterState::refining);
    play();
    p->timerCallback();
    EXPECT_EQ (stateOf (*p), AutoMasterState::refining);
    EXPECT_EQ (Access::pass (*p), 1);
}
