// Loudness panel: what it shows for given meter readings, platform rows and
// their clicks, RESET during playback, and reference images of its states.

#include "ClipperViewTestSupport.h"
#include "ui/ReferenceImage.h"

using namespace viewtest;
using morv::ui::LoudnessPanel;

namespace
{
// The processor comes first because the panel reads its meters and parameters, and the look comes
// last because it is applied to the panel. Most tests read shown(), which gives texts and colours
// without comparing pixels.
struct LoudnessPanelTest : ::testing::Test
{
    std::unique_ptr<MorvClipAudioProcessor> p = makeProcessor();
    LoudnessPanel panel { *p };
    EditorLook look { panel };

    void SetUp() override
    {
        panel.setSize (296, 712);
        // Selects a known row for every test. The readout colours in
        // ReadoutColourOfEveryPlatformClass depend on this one unless they are changed along with
        // it.
        testutil::set (*p, ID::target, 7.0f);
        render(); // lays out the platform rows
    }

    juce::Image render (float scale = 1.0f) { return morv::test::renderComponent (panel, scale); }

    // Writes the meter fields directly, so a test can choose exact readings without playing audio.
    // Blocks processed afterwards may overwrite them. tp is the current true peak and tpMax the
    // highest one so far, and the input side has just its integrated loudness.
    void setReadings (float integrated, float momentary, float shortTerm, float tp, float tpMax, float input)
    {
        p->outputMeter.integrated = integrated;
        p->outputMeter.momentary = momentary;
        p->outputMeter.shortTerm = shortTerm;
        p->outputMeter.truePeak = tp;
        p->outputMeter.truePeakMax = tpMax;
        p->inputMeter.integrated = input;
    }

    // Looks a platform up by name, so the tests do not depend on the order of the table. Returns
    // -1 for an unknown name, which has to be ruled out before it is used as an index.
    int row (const char* name) const
    {
        const auto& rows = MorvClipAudioProcessor::platforms();
        for (size_t i = 0; i < rows.size(); ++i)
            if (juce::String::fromUTF8 (rows[i].name) == name)
                return (int) i;
        return -1;
    }
};
} // namespace

TEST_F (LoudnessPanelTest, ShowsDashesBeforeAnyAudio)
{
    const auto s = panel.shown();
    EXPECT_EQ (s.integratedText, "--.-");
    EXPECT_EQ (s.integratedColour, morv::ui::col::dim);
    EXPECT_EQ (s.inputText, "IN --.-");
    EXPECT_EQ (s.momentaryText, "--.-");
    EXPECT_EQ (s.shortTermText, "--.-");
    EXPECT_EQ (s.truePeakText, "--.-");
    // Stops the test here if the count is wrong, because the loop indexes both lists up to 10.
    ASSERT_EQ (s.gainTexts.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (s.gainTexts[i], "--");
        // Without a true peak reading no platform's ceiling can be exceeded.
        EXPECT_FALSE (s.badges[(size_t) i]);
    }
    EXPECT_TRUE (morv::test::matchesReference (render(), "loudness-no-audio"));
}

TEST_F (LoudnessPanelTest, PlatformGainsClassesAndTruePeakBadges)
{
    testutil::set (*p, ID::target, (float) row ("Spotify"));
    // A platform's gain is its reference loudness minus the integrated output. At -9.0 a reference
    // of -14 gives -5.0 dB, and one of -8 gives +1.0 dB. The input line compares output with
    // input: -9 - (-12) = +3.0 LU.
    setReadings (-9.0f, -8.0f, -8.5f, -3.0f, -0.2f, -12.0f);
    const auto s = panel.shown();

    EXPECT_EQ (s.integratedText, "-9.0");
    EXPECT_EQ (s.integratedColour, morv::ui::col::orange);
    EXPECT_EQ (s.inputText, "IN -12.0   (+3.0 LU)");

    struct Case { const char* name; const char* text; juce::Colour colour; bool badge; };
    // Orange means the platform turns the track down and cyan that it turns it up. A badge appears
    // where the highest true peak, here -0.2, is above that platform's ceiling.
    const Case cases[] = {
        { "Spotify", "-5.0 dB", morv::ui::col::orange, true },
        { "Beatport / Club", "+1.0 dB", morv::ui::col::cyan, true }, // 1.0 is not below 1
        { "Hard Techno Loud", "+3.0 dB", morv::ui::col::cyan, true },
        { "Hardcore / Uptempo", "+5.0 dB", morv::ui::col::cyan, true },
        { "Amazon Music", "-5.0 dB", morv::ui::col::orange, true }, // every ceiling is -0.3 or lower
    };
    for (const auto& c : cases)
    {
        const int i = row (c.name);
        ASSERT_GE (i, 0) << c.name;
        EXPECT_EQ (s.gainTexts[i], c.text) << c.name;
        EXPECT_EQ (s.gainColours[(size_t) i], c.colour) << c.name;
        EXPECT_EQ (s.badges[(size_t) i], c.badge) << c.name;
    }

    // The TP number holds the maximum although the current hop is quieter; the bar turns hot.
    EXPECT_EQ (s.truePeakText, "-0.2");
    EXPECT_EQ (s.truePeakColour, morv::ui::col::hot);

    // A quieter output shows its difference without a plus sign; no input reading, no difference.
    setReadings (-14.5f, -14.0f, -14.2f, -3.0f, -1.5f, -12.0f);
    EXPECT_EQ (panel.shown().inputText, "IN -12.0   (-2.5 LU)");
    // For the selected platform -14 - (-14.5) is +0.5 dB. That is less than 1 dB away, so it
    // counts as on target.
    EXPECT_EQ (panel.shown().integratedColour, morv::ui::col::green);
    EXPECT_EQ (panel.shown().truePeakColour, morv::ui::col::violet);
    // An input of -100 stands for no reading: the number turns to dashes and the difference
    // disappears with it.
    setReadings (-14.5f, -14.0f, -14.2f, -3.0f, -1.5f, -100.0f);
    EXPECT_EQ (panel.shown().inputText, "IN --.-");
}

TEST_F (LoudnessPanelTest, ReadoutColourOfEveryPlatformClass)
{
    // Selected "Beatport / Club" (-8 LUFS): on target, turned down, turned up.
    struct Case { const char* image; float integrated; juce::Colour colour; };
    // The gains are -8 + 8.4 = +0.4, -8 + 5.6 = -2.4 and -8 + 11.3 = +3.3 dB, one for each colour.
    const Case cases[] = {
        { "loudness-class-on-target", -8.4f, morv::ui::col::green },
        { "loudness-class-turned-down", -5.6f, morv::ui::col::orange },
        { "loudness-class-turned-up", -11.3f, morv::ui::col::cyan },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.image);
        // The other readings are derived from the integrated one, so each picture shows a
        // plausible set.
        setReadings (c.integrated, c.integrated + 0.8f, c.integrated + 0.3f, -1.2f, -0.1f, c.integrated - 4.0f);
        EXPECT_EQ (panel.shown().integratedColour, c.colour);
        EXPECT_TRUE (morv::test::matchesReference (render(), c.image));
    }
}

TEST_F (LoudnessPanelTest, RowClicksSelectTheTargetEvenWhenAlreadySelected)
{
    // A reference to the panel's own list, filled when the panel is painted. SetUp renders once,
    // so it is not empty here.
    const auto& rects = panel.getRowRects();
    ASSERT_EQ (rects.size(), 11u);
    // Rows touch without a gap, so no click between the first and the last row can fall through.
    for (size_t i = 1; i < rects.size(); ++i)
        EXPECT_FLOAT_EQ (rects[i].getY(), rects[i - 1].getBottom());

    GestureLog target (*p, ID::target);
    // A whole click is a press and a release at the same place. The counts below depend on both,
    // since the gesture has to end as well as begin.
    const auto click = [this] (juce::Point<float> at)
    {
        panel.mouseDown (mouse (panel, at));
        panel.mouseUp (mouse (panel, at));
    };

    click (rects[2].getCentre());
    // The parameter holds a number, and platformIndex turns it into a row of the table.
    EXPECT_EQ (MorvClipAudioProcessor::platformIndex (target.value()), 2);
    EXPECT_EQ (target.begins, 1);
    EXPECT_EQ (target.changes, 1);

    // 60 px right of the centre is still the same row. The gesture and the change must be reported
    // again although the value stays the same.
    click (rects[2].getCentre() + juce::Point<float> (60.0f, 0.0f)); // already selected: written again
    EXPECT_EQ (MorvClipAudioProcessor::platformIndex (target.value()), 2);
    EXPECT_EQ (target.begins, 2);
    EXPECT_EQ (target.ends, 2);
    EXPECT_EQ (target.changes, 2);
    EXPECT_EQ (target.outsideGesture, 0);

    click ({ 150.0f, rects.back().getBottom() + 20.0f }); // legend
    click ({ 150.0f, rects.front().getY() - 8.0f });      // column heads
    click ({ 150.0f, 90.0f });                            // large readout
    // None of the three clicks lies on a row, so the count stays where the second row click left
    // it.
    EXPECT_EQ (target.begins, 2);

    // Hover follows the mouse and is drawn; leaving clears it.
    panel.mouseMove (mouse (panel, rects[9].getCentre()));
    EXPECT_EQ (panel.getHoverRow(), 9);
    EXPECT_TRUE (morv::test::matchesReference (render(), "loudness-row-hover"));
    // Moving to a part of the panel without rows clears the hover too, not only leaving the panel.
    panel.mouseMove (mouse (panel, { 150.0f, 90.0f }));
    EXPECT_EQ (panel.getHoverRow(), -1);
    panel.mouseMove (mouse (panel, rects[4].getCentre()));
    panel.mouseExit (mouse (panel, { -5.0f, -5.0f }));
    EXPECT_EQ (panel.getHoverRow(), -1);
}

TEST_F (LoudnessPanelTest, ResetDuringPlaybackShowsDashesThenReadingsReturn)
{
    Player player (*p);
    player.music (0.5f);
    // Long enough for each reading to exist before the reset. Otherwise the dashes afterwards
    // would prove nothing.
    player.play (3.0);
    ASSERT_NE (panel.shown().integratedText, "--.-");
    ASSERT_NE (panel.shown().truePeakText, "--.-");

    // The button's handler is called directly, so it must be set. Calling an empty std::function
    // would throw.
    ASSERT_TRUE (panel.resetButton.onClick != nullptr);
    panel.resetButton.onClick();

    // The next block clears both meters; then true peak comes back within
    // 100 ms and every loudness reading within 400 ms.
    player.play (0.01);
    // shown() returns a copy of the state, so it has to be fetched again after each stretch of
    // audio.
    auto s = panel.shown();
    EXPECT_EQ (s.integratedText, "--.-");
    EXPECT_EQ (s.inputText, "IN --.-");
    EXPECT_EQ (s.momentaryText, "--.-");
    EXPECT_EQ (s.shortTermText, "--.-");
    EXPECT_EQ (s.gainTexts[0], "--");

    // -1 means not back yet.
    double tpBack = -1.0, loudBack = -1.0;
    // ms is the audio played since the reset. It starts at 10 because one stretch of 10 ms has
    // already run, and each turn looks at the panel before playing the next. The limit of 1000
    // ends the loop if a reading stays away.
    for (int ms = 10; ms <= 1000 && (tpBack < 0.0 || loudBack < 0.0); ms += 10)
    {
        s = panel.shown();
        if (tpBack < 0.0 && s.truePeakText != "--.-")
            tpBack = ms;
        if (loudBack < 0.0 && s.momentaryText != "--.-" && s.integratedText != "--.-" && s.inputText != "IN --.-")
            loudBack = ms;
        player.play (0.01);
    }
    // Still -1 if the reading never returned, which the upper limit alone would accept.
    EXPECT_GT (tpBack, 0.0);
    EXPECT_LE (tpBack, 100.0);
    EXPECT_GT (loudBack, 0.0);
    EXPECT_LE (loudBack, 400.0);
}

// The panel keeps its background, static texts and platform names in an
// image between paints. After each change of what that image shows, the panel
// must paint exactly what a new panel paints in the same state.
TEST_F (LoudnessPanelTest, CachedLayerFollowsLanguageTargetHoverAndZoom)
{
    setReadings (-9.0f, -8.0f, -8.5f, -1.0f, -0.2f, -12.0f);
    // Rows are measured on the old panel and used for the new one too. That works because both
    // have the same size.
    const auto rowCentre = [this] (int i) { return panel.getRowRects()[(size_t) i].getCentre(); };

    // One step that is applied to both panels. The scale is the zoom at which the two are then
    // rendered.
    struct Change { const char* name; std::function<void (LoudnessPanel&)> apply; float scale; };
    // Steps pile up on the old panel, while each new panel gets just the step itself. Target and
    // language are shared, but hover belongs to a panel, so the zoom step has to repeat the hover.
    const Change changes[] = {
        { "first paint", [] (LoudnessPanel&) {}, 1.0f },
        { "language", [] (LoudnessPanel&) { morv::i18n::setCurrent (morv::i18n::english + 1); }, 1.0f },
        { "target", [this] (LoudnessPanel&) { testutil::set (*p, ID::target, 2.0f); }, 1.0f },
        { "hover", [&] (LoudnessPanel& v) { v.mouseMove (mouse (v, rowCentre (5))); }, 1.0f },
        { "zoom 1.5", [&] (LoudnessPanel& v) { v.mouseMove (mouse (v, rowCentre (5))); }, 1.5f },
        { "hover gone", [] (LoudnessPanel& v) { v.mouseExit (mouse (v, { -5.0f, -5.0f })); }, 1.5f },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        c.apply (panel);
        // Read before the new panel's look is created, because that switches the language. It is
        // put back straight afterwards, so both panels paint in the same one.
        const int language = morv::i18n::current();
        LoudnessPanel fresh { *p };
        EditorLook freshLook { fresh }; // switches to English
        morv::i18n::setCurrent (language);
        fresh.setSize (panel.getWidth(), panel.getHeight());
        // The new panel has no rows until it has painted once, and the hover step needs them to
        // find the one under the mouse.
        morv::test::renderComponent (fresh); // lays out its rows
        c.apply (fresh);

        const auto a = render (c.scale), b = morv::test::renderComponent (fresh, c.scale);
        // Counts differing pixels instead of comparing with a tolerance: the kept image must match
        // a fresh one exactly.
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
    // The language is global, and the steps above left it switched.
    morv::i18n::setCurrent (morv::i18n::english);
}
