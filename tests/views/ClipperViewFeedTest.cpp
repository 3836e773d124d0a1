// Several seconds of music through the processor, faster than real time, with
// both views alive and their timers ticking: what the views show must agree
// with the processor's feeds and meters.

#include "ClipperViewTestSupport.h"
#include "ui/ReferenceImage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace viewtest;
using morv::ClipMath;

TEST (ViewsWithRealAudio, ScopeClipReadoutAndLoudnessAgreeWithTheProcessor)
{
    auto p = makeProcessor();
    testutil::set (*p, ID::os, 0.0f); // 1x: the scope columns can be recomputed from the input
    testutil::set (*p, ID::peqOn, 0.0f);
    testutil::set (*p, ID::geqOn, 0.0f);
    testutil::set (*p, ID::drive, 6.0f);
    reprepare (*p);

    ShownClipperView clipper (*p);
    morv::ui::LoudnessPanel panel (*p);
    EditorLook clipperLook (clipper), panelLook (panel);
    clipper.setSize (940, 372);
    panel.setSize (296, 712);

    float maxClip = 0.0f, lastClip = 0.0f;
    int ticks = 0;
    long long samplesAtLastTick = 0;
    Player player (*p);
    const auto tick = [&]
    {
        samplesAtLastTick = player.position;
        lastClip = p->clipDb.load();
        maxClip = std::max (maxClip, lastClip);
        clipper.timerCallback();
        if (++ticks % 5 == 2) // the panel ticks at 12 Hz, the clipper view at 30 Hz
            panel.timerCallback();
    };

    player.music (0.45f);
    player.play (6.0, tick, (int) fs / 30, true);

    // Scope: the newest 600 columns are the in and out peaks of the driven
    // input, column by column, oldest on the left.
    const int spc = p->getSamplesPerColumn();
    const long long columns = samplesAtLastTick / spc; // what the view had read at its last tick
    ASSERT_GE (columns, 600);
    const auto st = clipper.state();
    const float g = ClipMath::dbToGain (st.effectiveDrive);
    for (int i = 0; i < 600; ++i)
    {
        const long long col = columns - 600 + i;
        float in = 0.0f, out = 0.0f;
        for (long long n = col * spc; n < (col + 1) * spc; ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = player.inputs[(size_t) (n / block)].getSample (ch, (int) (n % block)) * g;
                in = std::max (in, std::abs (x));
                out = std::max (out, std::abs (ClipMath::shape (x, st.kneeStart, st.ceilingGain)));
            }
        ASSERT_NEAR (clipper.scopeColumn (i).inPeak, in, 1.0e-5f * in) << "column " << i;
        ASSERT_NEAR (clipper.scopeColumn (i).outPeak, out, 1.0e-5f * out) << "column " << i;
    }
    EXPECT_FLOAT_EQ (clipper.getLiveInput(), clipper.scopeColumn (599).inPeak);
    float loudest = 0.0f;
    for (int i = 0; i < 600; ++i)
        loudest = std::max (loudest, clipper.scopeColumn (i).inPeak);
    EXPECT_GT (loudest, st.ceilingGain); // the material really clips

    // Clip readout: a peak hold of the processor's clip depth.
    ASSERT_GT (maxClip, 0.5f);
    EXPECT_GE (clipper.getClipHold(), lastClip);
    EXPECT_LE (clipper.getClipHold(), maxClip);
    EXPECT_EQ (clipper.clipReadoutText(), "-" + juce::String (clipper.getClipHold(), 1) + " dB CLIP");

    // Loudness panel: the output meter's readings, the input's integrated loudness.
    const auto s = panel.shown();
    const auto& om = p->outputMeter;
    EXPECT_EQ (s.integratedText, juce::String (om.integrated.load(), 1));
    EXPECT_EQ (s.momentaryText, juce::String (om.momentary.load(), 1));
    EXPECT_EQ (s.shortTermText, juce::String (om.shortTerm.load(), 1));
    EXPECT_EQ (s.truePeakText, juce::String (om.truePeakMax.load(), 1));
    const float in = p->inputMeter.integrated.load(), outI = om.integrated.load();
    ASSERT_TRUE (morv::isMeasured (in) && morv::isMeasured (outI));
    EXPECT_GT (outI, in + 3.0f); // 9 dB of effective drive makes the output louder
    EXPECT_EQ (s.inputText, "IN " + juce::String (in, 1) + "   (+" + juce::String (outI - in, 1) + " LU)");
    const auto& rows = MorvClipAudioProcessor::platforms();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const float d = rows[i].lufs - outI;
        EXPECT_EQ (s.gainTexts[(int) i], (d > 0.0f ? "+" : "") + juce::String (d, 1) + " dB") << rows[i].name;
    }

    // Both paint without trouble after the run.
    EXPECT_TRUE (morv::test::renderComponent (clipper).isValid());
    EXPECT_TRUE (morv::test::renderComponent (panel).isValid());
}

TEST (ViewsWithRealAudio, OpeningAndClosingTheViewsDuringPlayback)
{
    // The audio thread keeps writing the scope FIFO, the clip depth and the
    // meters while views come and go on the message thread; each new view
    // starts with an empty ring and reads only what arrives after it.
    auto p = makeProcessor();
    std::atomic<bool> running { true };
    std::atomic<long long> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, block);
        juce::MidiBuffer midi;
        long long pos = 0;
        while (running.load())
        {
            testutil::fillMusic (b, fs, pos, 0.5f);
            p->processBlock (b, midi);
            pos += block;
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        auto clipper = std::make_unique<ShownClipperView> (*p);
        auto panel = std::make_unique<morv::ui::LoudnessPanel> (*p);
        clipper->setSize (940, 372);
        panel->setSize (296, 712);
        EXPECT_FLOAT_EQ (clipper->scopeColumn (599).inPeak, 0.0f); // a new view's ring starts empty

        const long long until = blocks.load() + 20;
        while (blocks.load() < until)
        {
            clipper->timerCallback();
            panel->timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        clipper->timerCallback();
        (void) morv::test::renderComponent (*clipper);
        (void) morv::test::renderComponent (*panel);
        EXPECT_GT (clipper->scopeColumn (599).inPeak, 0.0f) << "round " << round;
    }

    running = false;
    audio.join();
}

// A tick repaints only the scope, the live dot's column and a changed readout
// while the settings stay as last painted; any change of the settings (a host
// automating them, say) or of the handles repaints the whole view.
TEST (ViewsWithRealAudio, TickRepaintsTheScopeAndTheLiveDotUnlessTheSettingsChanged)
{
    auto p = makeProcessor();
    ShownClipperView clipper (*p);
    EditorLook look (clipper);
    clipper.setSize (940, 372);
    const auto bounds = clipper.getLocalBounds();
    const auto scope = clipper.scopeArea.getSmallestIntegerContainer();
    const auto graph = clipper.getGraphArea().getSmallestIntegerContainer();
    const auto fader = clipper.getFaderArea().getSmallestIntegerContainer();
    const auto paint = [&] { morv::test::renderComponent (clipper); };

    EXPECT_EQ (clipper.tickArea().getBounds(), bounds) << "nothing painted yet";

    paint();
    auto area = clipper.tickArea();
    EXPECT_TRUE (area.containsRectangle (scope));
    EXPECT_FALSE (area.intersectsRectangle (graph)) << "no live dot before any audio";
    EXPECT_FALSE (area.intersectsRectangle (fader));

    Player player (*p);
    player.music (0.5f);
    player.play (1.0, [&] { clipper.timerCallback(); });
    paint();
    player.play (0.2, [&] { clipper.timerCallback(); });
    area = clipper.tickArea();
    EXPECT_TRUE (area.containsRectangle (scope));
    EXPECT_TRUE (area.intersectsRectangle (graph)) << "the live dot moved";
    EXPECT_FALSE (area.containsRectangle (graph)) << "only its column";
    EXPECT_FALSE (area.intersectsRectangle (fader));

    testutil::set (*p, ID::drive, 3.0f); // as a host would, with no call into the view
    EXPECT_EQ (clipper.tickArea().getBounds(), bounds);
    paint();
    clipper.mouseMove (mouse (clipper, clipper.clipPointPos (clipper.state())));
    EXPECT_EQ (clipper.tickArea().getBounds(), bounds) << "hover changed";

    clipper.scopeHidden = true;
    paint();
    EXPECT_FALSE (clipper.tickArea().intersectsRectangle (scope.reduced (2)));
}
