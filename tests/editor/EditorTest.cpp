/*
 * Checks the plug-in window against a real processor without opening a native window. A fixture
 * builds both for its tests; input goes in as synthetic clicks, mouse events or parameter changes,
 * and the result is read from the parameters, the component state or rendered pixels. Two steps
 * carry a change across: dispatching the message queue delivers clicks and broadcasts, and a
 * direct call of timerCallback refreshes what the window polls, such as the status line, UNDO and
 * BEFORE/AFTER. A test that leaves out the matching step reads the old state. The current language
 * is shared by the whole process, so the fixture sets it back to English around its tests.
 */
#include "EditorTestSupport.h"

#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "i18n/I18n.h"
#include "processor/PluginProcessor.h"
#include "ui/ReferenceImage.h"

#include <cmath>

using morv::test::ParameterRecorder;

namespace
{
using Editor = MorvClipAudioProcessorEditor;

// Gives a test a fresh processor and an editor at zoom 1, where window pixels and canvas units
// coincide.
struct EditorTest : ::testing::Test
{
    void SetUp() override
    {
        // The language comes first and the queue is emptied before the editor exists, so the
        // constructor reads English texts and no message left from an earlier test arrives in the
        // middle of this one.
        morv::i18n::setCurrent (morv::i18n::english);
        morv::test::dispatchPendingMessages();
        editor = std::make_unique<Editor> (p);
        editor->setSize (1280, 800);
    }
    void TearDown() override
    {
        // The editor goes before the language changes back, so the broadcast dispatched below no
        // longer has a window to update.
        editor.reset();
        morv::i18n::setCurrent (morv::i18n::english);
        morv::test::dispatchPendingMessages();
    }

    // Works in normalised 0..1 values, while raw gives the parameter's own units, such as 3 for
    // the fourth choice. Both dereference the lookup directly, so the id must exist.
    juce::RangedAudioParameter& param (const juce::String& id) { return *p.apvts.getParameter (id); }
    float raw (const juce::String& id) { return p.apvts.getRawParameterValue (id)->load(); }
    // A click as the button's own click path delivers it (toggle, attachment, action).
    void click (juce::Button& b)
    {
        // triggerClick only posts the click to the message queue; without the dispatch after it
        // the caller would still see the state from before the click.
        b.triggerClick();
        morv::test::dispatchPendingMessages();
    }

    // Declared before the editor, which is built on it, so that the processor is also destroyed
    // after it.
    MorvClipAudioProcessor p;
    std::unique_ptr<Editor> editor;
};

// ---------------------------------------------------------------- layout ------

TEST_F (EditorTest, EveryChildSitsAtItsPlaceOnTheCanvas)
{
    // Bounds are relative to the parent, so the numbers below are canvas coordinates only while
    // the parent is content; the loop therefore checks the parent as well. peqView and geqView
    // share one rectangle because the tabs show one of them at a time.
    auto& e = *editor;
    const struct
    {
        juce::Component* child;
        juce::Rectangle<int> bounds;
    } cases[] = {
        { &e.presetBox, { 352, 24, 210, 30 } },   { &e.osBox, { 574, 24, 74, 30 } },
        { &e.styleBox, { 660, 24, 130, 30 } },    { &e.stars, { 812, 10, 190, 56 } },
        { &e.followCard, { 1018, 12, 246, 50 } }, { &e.credit, { 968, 785, 296, 14 } },
        { &e.autoMasterButton, { 26, 82, 150, 36 } }, { &e.targetBox, { 502, 85, 150, 30 } },
        { &e.nowButton, { 664, 85, 50, 30 } },    { &e.afterButton, { 716, 85, 70, 30 } },
        { &e.matchButton, { 794, 85, 64, 30 } },  { &e.undoButton, { 864, 85, 84, 30 } },
        { &e.clipperView, { 16, 138, 940, 372 } }, { &e.spectrumView, { 542, 176, 400, 320 } },
        { &e.scopeButton, { 542, 146, 70, 22 } }, { &e.spectrumButton, { 616, 146, 110, 22 } },
        { &e.driveKnob, { 40, 536, 96, 76 } },    { &e.ceilingKnob, { 158, 536, 96, 76 } },
        { &e.kneeKnob, { 276, 536, 96, 76 } },    { &e.mixKnob, { 394, 536, 96, 76 } },
        { &e.outputKnob, { 512, 536, 96, 76 } },  { &e.languageBox, { 636, 530, 104, 26 } },
        { &e.manualButton, { 746, 530, 96, 26 } }, { &e.tpSafeButton, { 844, 530, 100, 30 } },
        { &e.deltaButton, { 844, 570, 100, 30 } }, { &e.loudnessPanel, { 968, 72, 296, 712 } },
        { &e.peqTabButton, { 28, 632, 170, 24 } }, { &e.geqTabButton, { 204, 632, 150, 24 } },
        { &e.peqOnButton, { 720, 632, 108, 24 } }, { &e.geqOnButton, { 834, 632, 110, 24 } },
        { &e.peqView, { 20, 660, 932, 120 } },    { &e.geqView, { 20, 660, 932, 120 } },
    };

    // The same canvas positions at every window size; only the zoom changes.
    for (const auto size : { juce::Point<int> (1280, 800), juce::Point<int> (908, 568), juce::Point<int> (1600, 800) })
    {
        // The three sizes cover zoom 1, a reduced zoom and a window too wide for the canvas. A
        // layout that moved children instead of changing the transform would fail at the second or
        // third.
        e.setSize (size.x, size.y);
        for (const auto& c : cases)
        {
            EXPECT_EQ (c.child->getParentComponent(), &e.content) << c.child->getName();
            EXPECT_EQ (c.child->getBounds(), c.bounds) << "child with bounds " << c.bounds.toString() << " at " << size.toString();
        }
    }
    EXPECT_EQ (e.content.getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
}

// The size keeps the 1280 x 800 shape, stays below the usable screen area and is held between 640
// x 400 and the full canvas. For 1366 x 728 the height decides: 568 * 1.6 = 908.8, cut to 908. The
// 800 x 500 screen ends at the lower limit, the 3840 x 2100 one at the canvas, and the last case
// has an area that does not start at the origin.
TEST (EditorSize, InitialSizeLeavesRoomOnTheScreenAndNeverExceedsTheCanvas)
{
    const struct
    {
        juce::Rectangle<int> userArea;
        juce::Point<int> size;
    } cases[] = {
        { { 0, 0, 1366, 728 }, { 908, 568 } },
        { { 0, 0, 1920, 1040 }, { 1280, 800 } },
        { { 0, 0, 800, 500 }, { 640, 400 } },
        { { 0, 0, 3840, 2100 }, { 1280, 800 } },
        { { 100, 40, 1340, 960 }, { 1280, 800 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::initialSizeFor (c.userArea), c.size) << c.userArea.toString();
}

// The scale is the smaller of width / 1280 and height / 800, and the space left over is split
// evenly. For 640 x 600 that is min (0.5, 0.75) = 0.5, so the canvas is 400 high and (600 - 400) /
// 2 = 100 pixels stay free above it. At 908 x 568 the canvas is 567.5 high, which leaves a top
// offset of 0.25.
TEST_F (EditorTest, ZoomKeepsTheCanvasWholeAndCentredWithBarsOnTheLooseSide)
{
    const struct
    {
        int w, h;
        float scale, left, top;
    } cases[] = {
        { 1280, 800, 1.0f, 0.0f, 0.0f },
        { 908, 568, 908.0f / 1280.0f, 0.0f, (568.0f - 800.0f * 908.0f / 1280.0f) / 2.0f },
        { 1600, 800, 1.0f, 160.0f, 0.0f },
        { 1920, 1200, 1.5f, 0.0f, 0.0f },
        { 640, 600, 0.5f, 0.0f, 100.0f },
    };
    for (const auto& c : cases)
    {
        editor->setSize (c.w, c.h);
        const auto t = editor->content.getTransform();
        // transformPoint overwrites its arguments, so after the two calls these hold the canvas
        // corners in window pixels and their differences are the zoomed width and height.
        float x0 = 0, y0 = 0, x1 = 1280, y1 = 800;
        t.transformPoint (x0, y0);
        t.transformPoint (x1, y1);
        EXPECT_NEAR (x0, c.left, 1.0e-3f) << c.w << "x" << c.h;
        EXPECT_NEAR (y0, c.top, 1.0e-3f) << c.w << "x" << c.h;
        EXPECT_NEAR (x1 - x0, 1280.0f * c.scale, 1.0e-3f) << c.w << "x" << c.h;
        EXPECT_NEAR (y1 - y0, 800.0f * c.scale, 1.0e-3f) << c.w << "x" << c.h;
    }

    // 1600 x 800: the 160-pixel bars left and right show the editor's own dark fill.
    editor->setSize (1600, 800);
    // Columns 159 and 1440 are the innermost ones of the two bars, since the canvas covers 160 to
    // 1439. The later probe at 161 lies inside the canvas and shows that the fill does not simply
    // cover everything.
    const auto image = morv::test::renderComponent (*editor);
    for (const int x : { 0, 80, 159, 1440, 1599 })
        EXPECT_EQ (image.getPixelAt (x, 400).getARGB(), morv::ui::col::bg0.getARGB()) << "x = " << x;
    EXPECT_NE (image.getPixelAt (161, 400).getARGB(), morv::ui::col::bg0.getARGB());
}

// The limits are the canvas at zoom 0.5 and 1.5, and the ratio is 1280 / 800 = 1.6. They apply to
// resizing through the constrainer; a direct setSize, as other tests use for 1600 x 800, can still
// give another shape.
TEST_F (EditorTest, SizeLimitsAndResizing)
{
    EXPECT_TRUE (editor->isResizable());
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 640);
    EXPECT_EQ (c->getMinimumHeight(), 400);
    EXPECT_EQ (c->getMaximumWidth(), 1920);
    EXPECT_EQ (c->getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1.6);
}

// ---------------------------------------------------------- interaction ------

TEST_F (EditorTest, KnobMouseAndKeyboardInputReachTheParameterAsOneGestureEach)
{
    using morv::test::mouseEvent;
    // The knee knob serves as the example for the input paths. Every action has to arrive as one
    // begin and one end with the changes between them, because a host records automation by those
    // gestures.
    auto& knob = editor->kneeKnob; // 0..100 %, default 35
    auto& prm = param (ID::knee);
    // Pressing at y = 30 instead of the true centre keeps the pointer on the dial and away from
    // the text box below it.
    const auto centre = knob.getLocalBounds().toFloat().getCentre().withY (30.0f);
    // Half way leaves room in both directions and differs from the default, so the double-click
    // has a visible effect: it moves the value down.
    const float start = 0.5f;

    struct Case
    {
        const char* name;
        std::function<void()> act;
        int gestures;
        float expected; // normalised value afterwards; < 0: only the direction matters
        int direction;
    };
    // Expected values follow from pixels / 220: 55 up gives 0.25, 44 right gives 0.2, and 400 down
    // is more than the whole range and stops at 0. Wheel and arrow steps have no fixed size here,
    // so they carry -1 and only their direction is checked.
    const Case cases[] = {
        // 220 pixels cover the whole range, up and right both increase.
        { "drag up", [&] { morv::test::drag (knob, centre, centre.translated (0, -55)); }, 1, start + 0.25f, 1 },
        { "drag right", [&] { morv::test::drag (knob, centre, centre.translated (44, 0)); }, 1, start + 0.2f, 1 },
        { "drag down past the end", [&] { morv::test::drag (knob, centre, centre.translated (0, 400)); }, 1, 0.0f, -1 },
        { "shift drag (no fine mode on the knobs)",
          [&] { morv::test::drag (knob, centre, centre.translated (0, -55), juce::ModifierKeys::shiftModifier); }, 1, start + 0.25f, 1 },
        { "double-click", [&] { knob.mouseDoubleClick (mouseEvent (knob, centre, morv::test::leftButton, centre, 2)); }, 1,
          prm.getDefaultValue(), -1 },
        { "wheel up",
          [&] {
              // No horizontal movement, 0.25 upwards, and neither reversed, smooth nor inertial,
              // so it stands for one plain wheel notch.
              juce::MouseWheelDetails w { 0.0f, 0.25f, false, false, false };
              knob.mouseWheelMove (mouseEvent (knob, centre), w);
          },
          1, -1.0f, 1 },
        { "arrow up", [&] { knob.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); }, 1, -1.0f, 1 },
        { "arrow left", [&] { knob.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); }, 1, -1.0f, -1 },
    };

    // The reset to the start value and its messages must be done before the recorder is attached,
    // or the reset would be counted as a change outside a gesture.
    for (const auto& c : cases)
    {
        prm.setValueNotifyingHost (start);
        morv::test::dispatchPendingMessages();
        ParameterRecorder rec (prm);
        c.act();
        morv::test::dispatchPendingMessages();
        EXPECT_EQ (rec.begins, c.gestures) << c.name;
        EXPECT_EQ (rec.ends, c.gestures) << c.name;
        EXPECT_GT (rec.changes, 0) << c.name;
        EXPECT_EQ (rec.changesOutsideGestures, 0) << c.name;
        // The tolerance of 0.011 is about one percent of the travel, or 1.1 on this knob's 0..100
        // scale.
        if (c.expected >= 0.0f)
            EXPECT_NEAR (prm.getValue(), c.expected, 0.011f) << c.name;
        // A value that did not move counts as -1 here, so for the downward cases this check relies
        // on the one above that changes were seen at all.
        EXPECT_EQ (prm.getValue() > start ? 1 : -1, c.direction) << c.name;
        // What the processor reads is the knob's value.
        EXPECT_NEAR (raw (ID::knee), (float) knob.getValue(), 1.0e-3f) << c.name;
    }
}

TEST_F (EditorTest, KnobsCarryTheirColoursArcsAndTravel)
{
    const struct
    {
        juce::Slider* knob;
        juce::String id;
        juce::Colour fill;
        bool bipolar;
    } cases[] = {
        { &editor->driveKnob, ID::drive, morv::ui::col::cyan, true },
        { &editor->ceilingKnob, ID::ceiling, morv::ui::col::hot, false },
        { &editor->kneeKnob, ID::knee, morv::ui::col::gold, false },
        { &editor->mixKnob, ID::mix, morv::ui::col::violet, false },
        { &editor->outputKnob, ID::output, morv::ui::col::violet, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.knob->findColour (juce::Slider::rotarySliderFillColourId), c.fill) << c.id;
        // A missing property reads as false, so a knob that never sets it counts as filling from
        // the start of its arc.
        EXPECT_EQ ((bool) c.knob->getProperties()["bipolar"], c.bipolar) << c.id;
        const auto rotary = c.knob->getRotaryParameters();
        // Angles run clockwise from the top, so the arc goes from 225 to 495 degrees: a 270 degree
        // sweep with the gap at the bottom.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_EQ (c.knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.knob->isTextBoxEditable());
        // The knob spans the parameter's range and shows its value.
        const auto range = param (c.id).getNormalisableRange();
        // The slider works in the parameter's own units, not in 0..1; its limits must match the
        // range exactly, or the ends of the travel could not be reached or would be clamped.
        EXPECT_DOUBLE_EQ (c.knob->getMinimum(), range.start) << c.id;
        EXPECT_DOUBLE_EQ (c.knob->getMaximum(), range.end) << c.id;
        EXPECT_NEAR (c.knob->getValue(), raw (c.id), 1.0e-4) << c.id;
    }
}

TEST_F (EditorTest, TogglesAndActionButtonsDriveTheProcessor)
{
    const struct
    {
        juce::Button* button;
        juce::String id;
    } toggles[] = {
        { &editor->matchButton, ID::match },   { &editor->deltaButton, ID::delta }, { &editor->tpSafeButton, ID::tpSafe },
        { &editor->peqOnButton, ID::peqOn },   { &editor->geqOnButton, ID::geqOn },
    };
    // The start state is read rather than assumed, so defaults may change. The gesture counts are
    // taken after the first click and before the second, which returns the parameter to where it
    // was; the automation step then flips it once more.
    for (const auto& t : toggles)
    {
        const bool before = raw (t.id) > 0.5f;
        EXPECT_EQ (t.button->getToggleState(), before) << t.id;
        ParameterRecorder rec (param (t.id));
        click (*t.button);
        EXPECT_EQ (raw (t.id) > 0.5f, ! before) << t.id;
        EXPECT_EQ (rec.begins, 1) << t.id;
        EXPECT_EQ (rec.ends, 1) << t.id;
        click (*t.button);
        EXPECT_EQ (raw (t.id) > 0.5f, before) << t.id;
        // Host automation shows up in the button.
        param (t.id).setValueNotifyingHost (before ? 0.0f : 1.0f);
        morv::test::dispatchPendingMessages();
        EXPECT_EQ (t.button->getToggleState(), ! before) << t.id;
    }

    // BEFORE and AFTER set the comparison; the next tick lights exactly one of them.
    ParameterRecorder compare (param (ID::compare));
    // The click changes the parameter at once, but which button is lit follows from the parameter
    // at the next tick, hence the timerCallback before each look at the toggle states. The counts
    // at the end are one gesture per click.
    click (editor->nowButton);
    EXPECT_EQ (raw (ID::compare), 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->nowButton.getToggleState());
    EXPECT_FALSE (editor->afterButton.getToggleState());
    click (editor->afterButton);
    EXPECT_EQ (raw (ID::compare), 0.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->nowButton.getToggleState());
    EXPECT_TRUE (editor->afterButton.getToggleState());
    EXPECT_EQ (compare.begins, 2);
    EXPECT_EQ (compare.ends, 2);
}

TEST_F (EditorTest, ComboBoxesSetOversamplingStyleTargetProgramAndLanguage)
{
    // Item ids start at 1, because 0 means no selection in a ComboBox, while parameter and program
    // indices start at 0. An id of 4 therefore has to arrive as index 3, here and in the choices
    // below.
    const auto choose = [] (juce::ComboBox& box, int id)
    {
        box.setSelectedId (id);
        morv::test::dispatchPendingMessages();
    };
    choose (editor->osBox, 4); // "8x"
    EXPECT_EQ ((int) raw (ID::os), 3);
    EXPECT_EQ (editor->osBox.getNumItems(), 4);

    // The item counts are compared with the processor's own lists, so a new style, platform or
    // program needs no change here, but a box that misses it fails.
    choose (editor->styleBox, 2);
    EXPECT_EQ ((int) raw (ID::style), 1);
    EXPECT_EQ (editor->styleBox.getNumItems(), MorvClipAudioProcessor::styleNames().size());

    EXPECT_EQ (editor->targetBox.getNumItems(), (int) MorvClipAudioProcessor::platforms().size());
    choose (editor->targetBox, 3);
    EXPECT_EQ ((int) raw (ID::target), 2);
    EXPECT_EQ (editor->targetBox.getItemText (0), MorvClipAudioProcessor::platforms()[0].name);

    EXPECT_EQ (editor->presetBox.getNumItems(), p.getNumPrograms());
    choose (editor->presetBox, 5);
    EXPECT_EQ (p.getCurrentProgram(), 4);
    EXPECT_EQ (editor->presetBox.getText(), p.getProgramName (4));

    choose (editor->languageBox, 3); // Deutsch
    EXPECT_EQ (morv::i18n::current(), 2);
}

TEST_F (EditorTest, ViewSwitchAndEqTabs)
{
    auto& e = *editor;
    EXPECT_TRUE (e.scopeButton.getToggleState());
    EXPECT_FALSE (e.spectrumView.isVisible());

    // A view change has three effects that must agree: the 3D view's visibility, the clipper view
    // giving up its scope, and the property in the saved state.
    click (e.spectrumButton);
    EXPECT_TRUE (e.spectrumView.isVisible());
    EXPECT_TRUE (e.clipperView.scopeHidden);
    EXPECT_TRUE (e.spectrumButton.getToggleState());
    EXPECT_FALSE (e.scopeButton.getToggleState());
    EXPECT_TRUE ((bool) p.apvts.state.getProperty ("view3d"));

    // The choice lives in the state: a new window opens on the 3D view.
    editor.reset();
    // The same processor is used again, so the only link between the old window and this one is
    // its state.
    editor = std::make_unique<Editor> (p);
    EXPECT_TRUE (editor->spectrumView.isVisible());
    EXPECT_TRUE (editor->clipperView.scopeHidden);
    click (editor->scopeButton);
    EXPECT_FALSE (editor->spectrumView.isVisible());
    EXPECT_FALSE (editor->clipperView.scopeHidden);
    EXPECT_FALSE ((bool) p.apvts.state.getProperty ("view3d"));

    // The reference e still names the editor destroyed above and must not be used from here on, so
    // the rest works through a new one.
    auto& f = *editor;
    EXPECT_TRUE (f.peqView.isVisible());
    EXPECT_FALSE (f.geqView.isVisible());
    click (f.geqTabButton);
    EXPECT_FALSE (f.peqView.isVisible());
    EXPECT_TRUE (f.geqView.isVisible());
    EXPECT_TRUE (f.geqTabButton.getToggleState());
    EXPECT_FALSE (f.peqTabButton.getToggleState());
    click (f.peqTabButton);
    EXPECT_TRUE (f.peqView.isVisible());
    EXPECT_TRUE (f.peqTabButton.getToggleState());
}

// ---------------------------------------------------------------- timer ------

TEST_F (EditorTest, TimerShowsAutoMasterStateUndoAndHostChanges)
{
    // Ticks are called by hand, so each group below sets a state, runs one tick and then looks at
    // the controls, without waiting for the real timer.
    auto& e = *editor;
    EXPECT_EQ (e.getTimerInterval(), 100); // every change shows within 100 ms

    e.timerCallback();
    EXPECT_FALSE (e.undoButton.isEnabled()); // no snapshot yet
    EXPECT_FLOAT_EQ (e.undoButton.getAlpha(), 0.4f);
    EXPECT_FALSE (e.autoMasterButton.getToggleState());

    click (e.autoMasterButton); // starts a run
    EXPECT_EQ (p.amState.load(), (int) AutoMasterState::listening);
    e.timerCallback();
    EXPECT_TRUE (e.autoMasterButton.getToggleState());
    EXPECT_EQ (e.autoMasterButton.getButtonText(), morv::i18n::tr ("am.stop"));
    EXPECT_FALSE (e.undoButton.isEnabled()); // busy, although the snapshot exists
    EXPECT_FLOAT_EQ (e.undoButton.getAlpha(), 0.4f);
    EXPECT_EQ (e.shownStatus, p.getAutoMasterStatus());

    click (e.autoMasterButton); // cancels it
    EXPECT_EQ (p.amState.load(), (int) AutoMasterState::idle);
    e.timerCallback();
    EXPECT_FALSE (e.autoMasterButton.getToggleState());
    EXPECT_EQ (e.autoMasterButton.getButtonText(), morv::i18n::tr ("am.button"));
    EXPECT_TRUE (e.undoButton.isEnabled()); // the snapshot from the start remains
    EXPECT_FLOAT_EQ (e.undoButton.getAlpha(), 1.0f);

    // Undo uses up the snapshot, so the button is disabled again at the next tick.
    click (e.undoButton);
    e.timerCallback();
    EXPECT_FALSE (e.undoButton.isEnabled());

    // Host automation of the comparison and a host program change.
    param (ID::compare).setValueNotifyingHost (1.0f);
    e.timerCallback();
    EXPECT_TRUE (e.nowButton.getToggleState());
    EXPECT_FALSE (e.afterButton.getToggleState());
    // Program 7 appears as item id 8, as the box counts from 1.
    p.setCurrentProgram (7);
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 8);
}

TEST_F (EditorTest, StatusLineShowsIdleRunningAndFinished)
{
    // The progress bar at absolute (188, 107, 304, 4) and the status text above it.
    auto probe = [&] (int state, float progress)
    {
        // State and progress are written straight into the processor's atomics, so each phase can
        // be painted without feeding audio through a run.
        p.amState.store (state);
        p.amProgress.store (progress);
        editor->timerCallback();
        return morv::test::renderComponent (*editor);
    };
    // A loose test for a warm colour, strong in red and weak in blue, so that it holds along the
    // whole bar even if the shade varies.
    const auto isBarColour = [] (juce::Colour c) { return c.getRed() > 200 && c.getBlue() < 120; };

    auto idle = probe (0, 0.0f);
    EXPECT_FALSE (isBarColour (idle.getPixelAt (200, 108)));
    EXPECT_EQ (idle.getPixelAt (300, 108).getARGB(), morv::ui::col::bg0.getARGB());

    // Half of 304 pixels is 152, so the fill ends at x = 340: the probe at 328 is inside it and
    // the one at 358 is beyond.
    auto running = probe (3, 0.5f);
    EXPECT_TRUE (isBarColour (running.getPixelAt (200, 108)));
    EXPECT_TRUE (isBarColour (running.getPixelAt (188 + 140, 108)));
    EXPECT_FALSE (isBarColour (running.getPixelAt (188 + 170, 108)));

    // A progress of 0.3 would end the fill near x = 279, yet x = 488 must be lit: in this state
    // the bar is full whatever the progress says.
    auto done = probe (5, 0.3f);
    EXPECT_TRUE (isBarColour (done.getPixelAt (188 + 300, 108)));
    EXPECT_TRUE (morv::test::matchesReference (done.getClippedImage ({ 172, 76, 330, 40 }), "editor-status-done"));
    EXPECT_TRUE (morv::test::matchesReference (running.getClippedImage ({ 172, 76, 330, 40 }), "editor-status-running"));
}

// -------------------------------------------------------------- language ------

TEST_F (EditorTest, LanguageSwitchRetextsEverythingButTheFixedLabels)
{
    auto& e = *editor;
    e.stopTimer(); // its ticks are driven by hand here, so that none falls inside the message dispatch
    // Painting also fills the static layer's cache. The assertion makes sure there is something to
    // drop, otherwise the check after the switch would pass without showing anything.
    const auto englishImage = morv::test::renderComponent (e);
    ASSERT_TRUE (e.content.cache.isValid());

    morv::i18n::setCurrent (2); // German
    morv::test::dispatchPendingMessages(); // the change broadcast reaches the editor
    EXPECT_FALSE (e.content.cache.isValid()); // static layer dropped, re-rendered at the next paint
    // The status text is cleared by the switch and filled again only by the next tick, which is
    // why the texts are compared after the timerCallback.
    EXPECT_TRUE (e.shownStatus.isEmpty());
    e.timerCallback();

    using morv::i18n::tr;
    // A null tip marks the two tab buttons, whose tooltips are not compared.
    const struct
    {
        juce::TextButton* button;
        const char* text;
        const char* tip;
    } cases[] = {
        { &e.nowButton, "ab.now", "tip.now" },           { &e.afterButton, "ab.after", "tip.after" },
        { &e.matchButton, "ab.match", "tip.match" },     { &e.undoButton, "am.undo", "tip.undo" },
        { &e.scopeButton, "view.scope", "tip.scope" },   { &e.spectrumButton, "view.3d", "tip.3d" },
        { &e.peqTabButton, "eq.tab.p", nullptr },        { &e.geqTabButton, "eq.tab.g", nullptr },
        { &e.peqOnButton, "eq.on.p", "tip.eqon.p" },     { &e.geqOnButton, "eq.on.g", "tip.eqon.g" },
        { &e.manualButton, "btn.manual", "tip.manual" }, { &e.autoMasterButton, "am.button", "tip.am" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.button->getButtonText(), tr (c.text)) << c.text;
        if (c.tip != nullptr)
            EXPECT_EQ (c.button->getTooltip(), tr (c.tip)) << c.tip;
    }
    // The table compares against tr itself and would also pass if the language had not changed;
    // this literal ties it to the German text.
    EXPECT_EQ (e.nowButton.getButtonText(), "VORHER");
    EXPECT_EQ (e.deltaButton.getButtonText(), "DELTA");
    EXPECT_EQ (e.tpSafeButton.getButtonText(), "TP SAFE");
    EXPECT_EQ (e.deltaButton.getTooltip(), tr ("tip.delta"));
    EXPECT_EQ (e.tpSafeButton.getTooltip(), tr ("tip.tp"));
    EXPECT_EQ (e.loudnessPanel.resetButton.getTooltip(), tr ("tip.reset"));
    EXPECT_EQ (e.stars.getTooltip(), tr ("tip.grade"));
    for (auto* box : { &e.presetBox, &e.osBox, &e.styleBox, &e.languageBox, &e.targetBox })
        EXPECT_FALSE (box->getTooltip().isEmpty());
    EXPECT_EQ (e.styleBox.getTooltip(), tr ("tip.style"));
    // Nobody chose an item in the box here, so it has to follow the language set from elsewhere:
    // index 2 is item 3.
    EXPECT_EQ (e.languageBox.getSelectedId(), 3);
    EXPECT_EQ (e.shownStatus, p.getAutoMasterStatus());

    // The painted captions change with it; the knob labels do not.
    const auto germanImage = morv::test::renderComponent (e);
    const juce::Rectangle<int> styleCaption (660, 10, 120, 12), knobLabels (40, 523, 570, 14);
    // Returns at the first differing pixel. Both images come from the same window size, so equal
    // coordinates show the same spot on the canvas.
    const auto differs = [&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (englishImage.getPixelAt (x, y) != germanImage.getPixelAt (x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE (differs (styleCaption)); // "STYLE" -> "STIL"
    EXPECT_FALSE (differs (knobLabels));
}

// ------------------------------------------------ painting and the cache ------

TEST_F (EditorTest, StaticLayerIsRenderedOncePerPixelScale)
{
    auto& c = editor->content;
    morv::test::renderComponent (*editor, 1.0f);
    // Copying a juce::Image shares its pixels, and == compares that shared storage, not the
    // contents. Equality below therefore means that the layer was not rendered again, and holding
    // this copy keeps its storage from being reused for a new one.
    const auto first = c.cache;
    EXPECT_EQ (first.getWidth(), 1280);
    EXPECT_FLOAT_EQ (c.cacheScale, 1.0f);

    morv::test::renderComponent (*editor, 1.0f);
    morv::test::renderComponent (*editor, 1.005f); // below the 0.01 threshold
    EXPECT_TRUE (c.cache == first) << "repaints at the same scale only blit the cached layer";

    morv::test::renderComponent (*editor, 1.5f); // moved to a 150 % display
    EXPECT_FALSE (c.cache == first);
    EXPECT_EQ (c.cache.getWidth(), 1920);
    EXPECT_EQ (c.cache.getHeight(), 1200);

    editor->setSize (908, 568); // zoom 0.709: the layer follows the physical pixels
    morv::test::renderComponent (*editor, 1.0f);
    // The cache scale is the window zoom times the paint scale, 0.709375 * 1.0 here, and the cache
    // width is 1280 times that, rounded up so that the last partial pixel is covered.
    EXPECT_NEAR (c.cacheScale, 908.0f / 1280.0f, 1.0e-4f);
    EXPECT_EQ (c.cache.getWidth(), (int) std::ceil (1280.0f * 908.0f / 1280.0f));
}

TEST_F (EditorTest, WholeWindowReferenceImages)
{
    // The views are still empty components; these images are regenerated when they land.
    editor->timerCallback(); // status line and BEFORE/AFTER as a running window shows them
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (*editor), "editor-1280x800"));
    editor->setSize (908, 568);
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (*editor), "editor-908x568"));
    // Back to zoom 1, so that the last image differs from the first only in its pixel scale.
    editor->setSize (1280, 800);
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (*editor, 1.5f), "editor-zoom1.5"));
}

// ------------------------------------------------------ focus and access ------

TEST_F (EditorTest, EveryControlHasAnAccessibleTitleAndClicksNeverTakeTheFocus)
{
    // The editor's own controls (the views name theirs).
    int controls = 0;
    // Looks only at direct children of the canvas, so controls nested inside the views are not
    // counted.
    for (auto* child : editor->content.getChildren())
    {
        auto& c = *child;
        const bool isControl = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::ComboBox*> (&c) != nullptr
                               || dynamic_cast<juce::Slider*> (&c) != nullptr || dynamic_cast<morv::ui::StarRating*> (&c) != nullptr;
        if (isControl)
        {
            ++controls;
            EXPECT_FALSE (c.getTitle().isEmpty()) << "a " << typeid (c).name() << " at " << c.getBounds().toString();
            // Knobs and the star rating can be operated by keys and may take the keyboard focus;
            // buttons and boxes must refuse it.
            const bool keyboardSettable = dynamic_cast<juce::Slider*> (&c) != nullptr || &c == &editor->stars;
            EXPECT_EQ (c.getWantsKeyboardFocus(), keyboardSettable) << c.getTitle();
        }
    }
    // The sum is kept in parts so that a new or lost control shows which group to correct.
    EXPECT_EQ (controls, 5 + 5 + 14 + 1); // knobs, boxes, buttons, stars

    // Nothing in the window takes the focus on a click.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        EXPECT_FALSE (c.getMouseClickGrabsKeyboardFocus()) << typeid (c).name() << " at " << c.getBounds().toString();
        for (auto* child : c.getChildren())
            visit (*child);
    };
    // The walk starts at the editor itself and goes down through all children, the views' inner
    // components included; it needs a std::function because the lambda calls itself.
    visit (*editor);
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    EXPECT_EQ (editor->driveKnob.getTitle(), "DRIVE");

    // No native window here: the scheduled focus return finds no peer and does nothing,
    // also when the editor is gone before it runs.
    editor->mouseUp (morv::test::mouseEvent (*editor, { 10, 10 }));
    // The editor is destroyed while the focus return is still pending. The sleep lets its delay
    // run out, and the dispatch then gives it the chance to run without an editor.
    editor.reset();
    juce::Thread::sleep (300);
    morv::test::dispatchPendingMessages();
}

TEST (EditorListeners, RegistersNoListenerWithTheProcessor)
{
    // The framework walks the processor's listeners without a lock when a host
    // automates from its audio thread; the editor must not add or remove any.
    struct CountingListener : juce::AudioProcessorListener
    {
        // Counts how often the processor passes on a parameter change, whichever parameter it was.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++calls; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int calls = 0;
    };
    MorvClipAudioProcessor p;
    CountingListener only;
    p.addListener (&only);
    {
        // The inner scope closes the window between the two changes, so one arrives while the
        // editor is open and one after it is gone. Each must reach this listener exactly once,
        // which makes two.
        MorvClipAudioProcessorEditor editor (p);
        p.apvts.getParameter (ID::drive)->setValueNotifyingHost (0.25f);
    }
    p.apvts.getParameter (ID::drive)->setValueNotifyingHost (0.75f);
    EXPECT_EQ (only.calls, 2);
    // The listener is declared after the processor and so dies first; it has to be removed before
    // that.
    p.removeListener (&only);
}
} // namespace
