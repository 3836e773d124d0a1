// Clipper view: layout, hit testing, every mouse gesture as host gestures, the
// scope feed and clip readout, and the drawn curve against the audio path.

#include "ClipperViewTestSupport.h"

using namespace viewtest;
using morv::ClipMath;
using morv::ui::ClipperView;

namespace
{
// Each test gets its own processor and a view that counts as showing without a window. Mouse
// events are built by hand and passed straight to the view's handlers, and the outcome is read
// back from the parameters.
struct ClipperViewTest : ::testing::Test
{
    // Must stay declared before the view, which is built on it: members are destroyed in reverse
    // order, so the processor then outlives the view.
    std::unique_ptr<MorvClipAudioProcessor> p = makeProcessor();
    ShownClipperView view { *p };

    // The pixel figures in the tests below, such as the graph width of 452, hold for this size
    // only.
    void SetUp() override { view.setSize (940, 372); }

    // Converts the stored 0..1 value back to the parameter's own units, so that tests can compare
    // it with decibel figures.
    float value (const juce::String& id) { return p->apvts.getParameter (id)->convertFrom0to1 (p->apvts.getParameter (id)->getValue()); }
    void set (const juce::String& id, float v) { testutil::set (*p, id, v); }

    // Reads the view state afresh on each call, so the result follows the current parameter
    // values. Set the parameters first and ask for the position afterwards. A handle not listed
    // here gives the origin.
    juce::Point<float> handlePos (int handle)
    {
        const auto st = view.state();
        switch (handle)
        {
            case ClipperView::clipPoint:   return view.clipPointPos (st);
            case ClipperView::kneeDiamond: return view.kneeDiamondPos (st);
            case ClipperView::faderHandle: return { view.getFaderArea().getCentreX(), view.faderHandleY (st.output) };
            // 16 px in from the right edge is just one convenient point: the ceiling lines can be
            // grabbed along the scope's width, as the layout test checks.
            case ClipperView::upperBlock:  return { view.scopeArea.getRight() - 16.0f, view.upperCeilingY (st) };
            case ClipperView::lowerBlock:  return { view.scopeArea.getRight() - 16.0f, view.lowerCeilingY (st) };
            default:                       return {};
        }
    }

    // Press at `from`, drag by `by` (one or more steps), release.
    void drag (juce::Point<float> from, juce::Point<float> by, juce::ModifierKeys mods = {}, int steps = 3)
    {
        view.mouseDown (mouse (view, from, mods));
        // Each event carries the whole offset so far plus the original press point. With 3 steps
        // and a drag of 30 px the events lie at 10, 20 and 30 px, so the last one is already at
        // the release position and the release adds no movement.
        for (int s = 1; s <= steps; ++s)
            view.mouseDrag (mouse (view, from + by * ((float) s / (float) steps), from, mods));
        view.mouseUp (mouse (view, from + by, from, mods));
    }

    void pushColumns (std::initializer_list<MorvClipAudioProcessor::ScopeColumn> cols)
    {
        for (const auto& c : cols)
        {
            // The slot becomes readable when w is destroyed at the end of the iteration, after the
            // column has been stored. The FIFO must have room for it, and the single slot lies in
            // whichever of the two blocks is not empty.
            const auto w = p->scopeFifo.write (1);
            p->scopeColumns[(size_t) (w.blockSize1 > 0 ? w.startIndex1 : w.startIndex2)] = c;
        }
    }
};
} // namespace

// Fixes the three areas in pixels, then probes points on, near and beside every handle.
TEST_F (ClipperViewTest, LayoutAndHitTestAtEditorSize)
{
    EXPECT_EQ (view.getGraphArea(), juce::Rectangle<float> (16, 40, 452, 316));
    EXPECT_EQ (view.getFaderArea(), juce::Rectangle<float> (482, 38, 30, 320));
    EXPECT_EQ (view.scopeArea, juce::Rectangle<float> (526, 38, 400, 320));

    const auto clip = handlePos (ClipperView::clipPoint);
    const auto knee = handlePos (ClipperView::kneeDiamond);
    const auto fader = handlePos (ClipperView::faderHandle);
    const auto upper = handlePos (ClipperView::upperBlock);
    const auto lower = handlePos (ClipperView::lowerBlock);

    struct Case { juce::Point<float> at; int expected; const char* what; };
    // Near hits and near misses bracket the grab zones. The fader handle is hit 11.5 px below its
    // centre but not 13 px below. Sideways it is hit at 18.5 px, which is 3.5 px outside the
    // column, whose half width is 15.
    const Case cases[] = {
        { clip, ClipperView::clipPoint, "clip point" },
        { clip + juce::Point<float> (0.0f, 13.5f), ClipperView::clipPoint, "clip point, 13.5 away" },
        { knee, ClipperView::kneeDiamond, "knee diamond" },
        { knee + juce::Point<float> (11.5f, 0.0f), ClipperView::kneeDiamond, "knee diamond, 11.5 away" },
        { knee + juce::Point<float> (0.0f, 20.0f), ClipperView::none, "below the diamond" },
        { fader + juce::Point<float> (-18.5f, 11.5f), ClipperView::faderHandle, "fader zone corner" },
        { fader + juce::Point<float> (0.0f, 13.0f), ClipperView::none, "fader track below the handle" },
        { upper, ClipperView::upperBlock, "upper block" },
        { { view.scopeArea.getRight() + 19.0f, upper.y + 7.5f }, ClipperView::upperBlock, "right of the scope" },
        { { view.scopeArea.getX() + 10.0f, lower.y - 7.5f }, ClipperView::lowerBlock, "lower line, left end" },
        { { view.scopeArea.getCentreX(), view.scopeArea.getCentreY() }, ClipperView::none, "scope centre" },
        { { 100.0f, 300.0f }, ClipperView::none, "empty graph" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (view.hitTestHandle (c.at), c.expected) << c.what;

    // The same two points that were hits above must miss once the scope is hidden.
    view.scopeHidden = true;
    EXPECT_EQ (view.hitTestHandle (upper), ClipperView::none);
    EXPECT_EQ (view.hitTestHandle (lower), ClipperView::none);

    view.mouseMove (mouse (view, knee));
    EXPECT_EQ (view.getHoverHandle(), ClipperView::kneeDiamond);
    // The exit event has the same position as the move, so the hover must be cleared by the event
    // itself and not by a new hit test.
    view.mouseExit (mouse (view, knee));
    EXPECT_EQ (view.getHoverHandle(), ClipperView::none);
}

// Runs each case on the same view and processor: set the start values, attach the logs, drag, then
// check both the values and the gesture bookkeeping.
TEST_F (ClipperViewTest, EachDragIsOneGestureAndReachesItsValue)
{
    struct Case
    {
        const char* what;
        int handle;
        // Total distance in pixels; y grows downwards, so a negative y is a drag up.
        juce::Point<float> by;
        bool shift;
        float startDrive, startCeiling, startKnee, startOutput;
        const char* movedId;
        float expected; // value of movedId after the drag
        // Names the parameter of the other drag axis, which must keep its start value; null skips
        // that check.
        const char* secondId = nullptr;
        float secondExpected = 0.0f;
    };
    // Graph width and height. The width spans 48 dB, so 100 px to the right lowers drive by 10.62
    // dB, from 3 to -7.62. With Shift the same drag counts as 20 px and ends at 0.88. The height
    // spans 42 dB, so a seventh of it is 6 dB.
    const float g = 452.0f, gh = 316.0f;
    // The fader covers 36 dB in 296 px, so 30 px up adds 3.65 dB. The scope blocks move the
    // ceiling in linear gain, 0.01 per pixel: from -6 dB (0.501), 10 px outwards gives 0.601, or
    // -4.42 dB. Dragging 200 px inwards would make the gain negative, so the ceiling stops at its
    // lower limit of -12 dB.
    const Case cases[] = {
        { "clip point, Shift, 100 right", ClipperView::clipPoint, { 100.0f, 0.0f }, true, 3.0f, -0.5f, 0.35f, 0.0f,
          "drive", 3.0f - 48.0f / g * 20.0f, "ceiling", -0.5f },
        { "clip point, 100 right", ClipperView::clipPoint, { 100.0f, 0.0f }, false, 3.0f, -0.5f, 0.35f, 0.0f,
          "drive", 3.0f - 48.0f / g * 100.0f, "ceiling", -0.5f },
        { "clip point, 6 dB up", ClipperView::clipPoint, { 0.0f, -gh / 7.0f }, false, 0.0f, -12.0f, 0.35f, 0.0f,
          "ceiling", -6.0f, "drive", 0.0f },
        { "clip point, full height up", ClipperView::clipPoint, { 0.0f, -gh }, false, 0.0f, -12.0f, 0.35f, 0.0f,
          "ceiling", 0.0f, "drive", 0.0f },
        { "knee, far left", ClipperView::kneeDiamond, { -300.0f, 0.0f }, false, 0.0f, -0.5f, 0.35f, 0.0f, "knee", 0.0f },
        { "fader, 30 up", ClipperView::faderHandle, { 0.0f, -30.0f }, false, 0.0f, -0.5f, 0.35f, -2.0f,
          "output", -2.0f + 36.0f / 296.0f * 30.0f },
        { "fader, far down", ClipperView::faderHandle, { 0.0f, 400.0f }, false, 0.0f, -0.5f, 0.35f, 0.0f, "output", -24.0f },
        { "upper block, 10 up", ClipperView::upperBlock, { 0.0f, -10.0f }, false, 0.0f, -6.0f, 0.35f, 0.0f,
          "ceiling", 20.0f * std::log10 (ClipMath::dbToGain (-6.0f) + 0.1f) },
        { "lower block, 10 down", ClipperView::lowerBlock, { 0.0f, 10.0f }, false, 0.0f, -6.0f, 0.35f, 0.0f,
          "ceiling", 20.0f * std::log10 (ClipMath::dbToGain (-6.0f) + 0.1f) },
        { "upper block past the centre", ClipperView::upperBlock, { 0.0f, 200.0f }, false, 0.0f, -6.0f, 0.35f, 0.0f,
          "ceiling", -12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (ID::drive, c.startDrive);
        set (ID::ceiling, c.startCeiling);
        set (ID::knee, c.startKnee);
        set (ID::output, c.startOutput);

        // Attached only after the start values are set, since those writes would otherwise be
        // counted as well.
        GestureLog drive (*p, ID::drive), ceiling (*p, ID::ceiling), knee (*p, ID::knee), output (*p, ID::output);
        // The handle's place depends on the values just set, so it is looked up per case. The
        // check that follows makes sure the press really lands on the handle the case names.
        const auto from = handlePos (c.handle);
        ASSERT_EQ (view.hitTestHandle (from), c.handle);
        drag (from, c.by, c.shift ? juce::ModifierKeys::shiftModifier : 0);

        EXPECT_NEAR (value (c.movedId), c.expected, 0.02f);
        if (c.secondId != nullptr)
        {
            EXPECT_NEAR (value (c.secondId), c.secondExpected, 0.02f);
        }

        // One begin/end pair on exactly the parameters the handle moves, every write inside it.
        const bool movesDrive = c.handle == ClipperView::clipPoint;
        // Relies on the enum order: the two ceiling blocks come after the other handles used here,
        // so a handle added behind them would be expected to move the ceiling too.
        const bool movesCeiling = c.handle == ClipperView::clipPoint || c.handle >= ClipperView::upperBlock;
        const std::pair<GestureLog*, bool> logs[] = { { &drive, movesDrive }, { &ceiling, movesCeiling },
                                                      { &knee, c.handle == ClipperView::kneeDiamond },
                                                      { &output, c.handle == ClipperView::faderHandle } };
        for (auto [log, moved] : logs)
        {
            EXPECT_EQ (log->begins, moved ? 1 : 0) << log->param.getParameterID();
            EXPECT_EQ (log->ends, log->begins) << log->param.getParameterID();
            // Also covers the parameters that must not move: with no gesture open, any write to
            // them counts as outside.
            EXPECT_EQ (log->outsideGesture, 0) << log->param.getParameterID();
        }
        EXPECT_EQ (view.getDragHandle(), ClipperView::none);
    }
}

// The knee parameter acts differently at each grade, so the drag is measured in depth: an amount
// of 0.5 is about 6 dB deep, whatever parameter value produced it.
TEST_F (ClipperViewTest, KneeDragMovesTheKneeDepthByTheDraggedDecibels)
{
    // Depth of the knee in dB as the diamond shows it.
    const auto depth = [this] { return -20.0f * std::log10 (1.0f - view.state().kneeAmount); };

    for (int grade : { 1, 3, 5 })
    {
        SCOPED_TRACE (grade);
        set (ID::grade, (float) grade);
        set (ID::knee, 0.2f);
        const float before = depth();
        // The graph has 452 / 48 px per dB, so this drag is about 14.1 px to the right and must
        // add 1.5 dB at each grade.
        drag (handlePos (ClipperView::kneeDiamond), { 452.0f / 48.0f * 1.5f, 0.0f });
        EXPECT_NEAR (depth() - before, 1.5f, 0.01f);
    }

    // Far right saturates just under 20 dB of depth (grade 1 reaches it inside the range).
    set (ID::grade, 1.0f);
    set (ID::knee, 0.35f);
    // 2000 px would be over 200 dB, far past the end of the range, so the result shows the limit
    // and not the scale.
    drag (handlePos (ClipperView::kneeDiamond), { 2000.0f, 0.0f });
    EXPECT_NEAR (value (ID::knee), 1.0f, 0.002f);
}

// Covers presses away from the handles: some are ignored, one takes hold at a distance, and one
// moves the fader at once.
TEST_F (ClipperViewTest, PressesThatStartNoGestureOrJumpTheFader)
{
    GestureLog drive (*p, ID::drive), ceiling (*p, ID::ceiling), knee (*p, ID::knee), output (*p, ID::output);

    // Empty graph space: nothing begins and a drag changes nothing.
    drag ({ 100.0f, 300.0f }, { 80.0f, -80.0f });
    for (auto* log : { &drive, &ceiling, &knee, &output })
        EXPECT_EQ (log->begins + log->changes, 0) << log->param.getParameterID();

    // Scope hidden: a press in it is ignored too.
    view.scopeHidden = true;
    drag (view.scopeArea.getCentre() + juce::Point<float> (0.0f, -40.0f), { 0.0f, -20.0f });
    EXPECT_EQ (ceiling.begins + ceiling.changes, 0);
    // The parts below need the scope back, as the hidden state would block their presses.
    view.scopeHidden = false;

    // Anywhere in the scope grabs the nearer half's block.
    set (ID::ceiling, -6.0f);
    // A new log, because the older ceiling log has also counted the set call just above.
    GestureLog ceiling2 (*p, ID::ceiling);
    // The press is 30 px below the centre, while the lower line is about 50 px below it at -6 dB.
    // The 10 px drag must still add only 0.1 of gain: the ceiling moves by the dragged distance
    // and does not jump to the mouse.
    drag (view.scopeArea.getCentre() + juce::Point<float> (-100.0f, 30.0f), { 0.0f, 10.0f });
    EXPECT_NEAR (value (ID::ceiling), 20.0f * std::log10 (ClipMath::dbToGain (-6.0f) + 0.1f), 0.02f);
    EXPECT_EQ (ceiling2.begins, 1);
    EXPECT_EQ (ceiling2.ends, 1);

    // A press on the fader track jumps OUTPUT there; the drag continues from the jump.
    const auto f = view.getFaderArea();
    // The handle's centre stops 12 px short of either end of the column, which leaves 296 px for
    // -24 to +12 dB. +6 dB is 30 dB above the bottom, so it lies at 30 / 36 of the travel, at y =
    // 99.3.
    const float L = f.getHeight() - 24.0f;
    const float yPlus6 = f.getY() + 12.0f + L - 30.0f / 36.0f * L;
    GestureLog output2 (*p, ID::output);
    view.mouseDown (mouse (view, { f.getCentreX(), yPlus6 }));
    EXPECT_NEAR (value (ID::output), 6.0f, 0.01f);
    view.mouseDrag (mouse (view, { f.getCentreX(), yPlus6 - 10.0f }, { f.getCentreX(), yPlus6 }));
    // 10 px further up adds 36 / 296 * 10 = 1.22 dB to the 6 dB of the jump.
    EXPECT_NEAR (value (ID::output), 6.0f + 36.0f / L * 10.0f, 0.01f);
    view.mouseUp (mouse (view, { f.getCentreX(), yPlus6 - 10.0f }, { f.getCentreX(), yPlus6 }));
    EXPECT_EQ (output2.begins, 1);
    EXPECT_EQ (output2.ends, 1);
    // Shows that the gesture is opened before the jump is written, so the host sees jump and drag
    // as one edit.
    EXPECT_EQ (output2.outsideGesture, 0);

    // A press on the handle body itself does not move it.
    const float before = value (ID::output);
    // 6 px below the handle's centre is still on the handle. Treated as a press on the track, it
    // would change the output by about 0.73 dB.
    view.mouseDown (mouse (view, { f.getCentreX(), view.faderHandleY (before) + 6.0f }));
    EXPECT_FLOAT_EQ (value (ID::output), before);
    view.mouseUp (mouse (view, { f.getCentreX(), view.faderHandleY (before) + 6.0f }));
}

TEST_F (ClipperViewTest, DoubleClicksResetWhatIsUnderTheMouse)
{
    // The position is a function because the handles move with the start values, which are set
    // inside the loop; a point computed with the table would be out of date. An empty reset list
    // means that nothing may change.
    struct Case { const char* what; std::function<juce::Point<float>()> at; std::vector<juce::String> reset; };
    const auto f = view.getFaderArea();
    const Case cases[] = {
        { "clip point", [this] { return handlePos (ClipperView::clipPoint); }, { ID::drive, ID::ceiling } },
        { "knee diamond", [this] { return handlePos (ClipperView::kneeDiamond); }, { ID::knee } },
        { "fader handle", [this] { return handlePos (ClipperView::faderHandle); }, { ID::output } },
        { "fader column", [f] { return juce::Point<float> (f.getCentreX(), f.getBottom() - 2.0f); }, { ID::output } },
        { "upper block", [this] { return handlePos (ClipperView::upperBlock); }, { ID::ceiling } },
        { "lower block", [this] { return handlePos (ClipperView::lowerBlock); }, { ID::ceiling } },
        { "empty graph", [] { return juce::Point<float> (100.0f, 300.0f); }, {} },
    };
    // The logs are created in this order, and the check loop uses one index for both.
    const std::pair<juce::String, float> defaults[] = { { ID::drive, 0.0f }, { ID::ceiling, -0.5f }, { ID::knee, 0.35f }, { ID::output, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // None of these start values is a default, so a reset that did not happen shows up. They
        // are repeated in the check below and must be changed together.
        set (ID::drive, 6.0f);
        set (ID::ceiling, -3.0f);
        set (ID::knee, 0.8f);
        set (ID::output, 4.0f);
        // Held by pointer because each log registers its own address as a listener, so it must not
        // move when the vector grows.
        std::vector<std::unique_ptr<GestureLog>> logs;
        for (const auto& d : defaults)
            logs.push_back (std::make_unique<GestureLog> (*p, d.first));

        // Calls the double click handler alone, without the presses a real mouse sends before it,
        // so the logs count only the gestures of the reset.
        view.mouseDoubleClick (mouse (view, c.at(), {}, 2));

        for (size_t k = 0; k < std::size (defaults); ++k)
        {
            const auto& [id, def] = defaults[k];
            const bool isReset = std::find (c.reset.begin(), c.reset.end(), id) != c.reset.end();
            const float before = id == ID::drive ? 6.0f : id == ID::ceiling ? -3.0f : id == ID::knee ? 0.8f : 4.0f;
            EXPECT_NEAR (value (id), isReset ? def : before, 1.0e-4f) << id;
            // The clip point resets two parameters, and each of them gets its own gesture.
            EXPECT_EQ (logs[k]->begins, isReset ? 1 : 0) << id;
            EXPECT_EQ (logs[k]->ends, logs[k]->begins) << id;
        }
    }
}

// One wheel event is one fixed step: 0.5 dB for drive and 0.25 dB for the ceiling, whether the
// wheel delta is 0.2 or 0.3. With Shift the step is 0.1 dB in the cases below.
TEST_F (ClipperViewTest, WheelStepsTheValueUnderTheMouse)
{
    struct Case { const char* what; juce::Point<float> at; float dx, dy; bool shift; bool hidden; const char* id; float change; };
    const auto scopeMid = view.scopeArea.getCentre() + juce::Point<float> (-50.0f, 0.0f);
    // The sideways cases differ in sign: on the graph a positive x delta lowers drive, while in
    // the scope a negative one lowers the ceiling.
    const Case cases[] = {
        { "graph, up", { 200.0f, 200.0f }, 0.0f, 0.2f, false, false, "drive", 0.5f },
        { "graph, down, Shift", { 200.0f, 200.0f }, 0.0f, -0.2f, true, false, "drive", -0.1f },
        { "graph, sideways only", { 200.0f, 200.0f }, 0.3f, 0.0f, false, false, "drive", -0.5f },
        { "scope, up", scopeMid, 0.0f, 0.2f, false, false, "ceiling", 0.25f },
        { "scope, sideways only", scopeMid, -0.3f, 0.0f, false, false, "ceiling", -0.25f },
        { "hidden scope", scopeMid, 0.0f, 0.2f, false, true, "ceiling", 0.0f },
        { "fader, up, Shift", { 497.0f, 300.0f }, 0.0f, 0.2f, true, false, "output", 0.1f },
        { "outside every part", { 5.0f, 5.0f }, 0.0f, 0.2f, false, false, "drive", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Start values well inside the ranges, so that no step is cut short by a limit.
        set (ID::drive, 2.0f);
        set (ID::ceiling, -3.0f);
        set (ID::output, -1.0f);
        view.scopeHidden = c.hidden;
        GestureLog log (*p, c.id);
        const float before = value (c.id);
        view.mouseWheelMove (mouse (view, c.at, c.shift ? juce::ModifierKeys::shiftModifier : 0), wheel (c.dx, c.dy));
        EXPECT_NEAR (value (c.id) - before, c.change, 1.0e-3f);
        // An event that changes nothing must not open a gesture either.
        EXPECT_EQ (log.begins, c.change != 0.0f ? 1 : 0);
        EXPECT_EQ (log.ends, log.begins);
        EXPECT_EQ (log.outsideGesture, 0);
    }
}

// Calls the timer callback by hand, so the number of ticks between two checks is exact.
TEST_F (ClipperViewTest, FeedFillsTheRingInOrderAndIsDrainedWhileNotShowing)
{
    using Col = MorvClipAudioProcessor::ScopeColumn;
    pushColumns ({ { 0.1f, 0.1f }, { 0.2f, 0.2f }, { 0.9f, 0.7f } });
    view.timerCallback();
    // Index 599 is the newest column. The three columns pushed fill 597 to 599, and 596 still
    // holds its initial zero.
    EXPECT_FLOAT_EQ (view.scopeColumn (599).inPeak, 0.9f);
    EXPECT_FLOAT_EQ (view.scopeColumn (599).outPeak, 0.7f);
    EXPECT_FLOAT_EQ (view.scopeColumn (597).inPeak, 0.1f);
    EXPECT_FLOAT_EQ (view.scopeColumn (596).inPeak, 0.0f);
    EXPECT_FLOAT_EQ (view.getLiveInput(), 0.9f);

    view.timerCallback(); // nothing new: the live dot decays
    // One tick without new columns multiplies the value by 0.9: 0.9 becomes 0.81.
    EXPECT_NEAR (view.getLiveInput(), 0.81f, 1.0e-6f);

    // Not showing: the FIFO is emptied, the ring keeps its contents.
    view.showing = false;
    pushColumns ({ { 0.5f, 0.5f }, { 0.6f, 0.6f } });
    view.timerCallback();
    EXPECT_EQ (p->scopeFifo.getNumReady(), 0);
    EXPECT_FLOAT_EQ (view.scopeColumn (599).inPeak, 0.9f);

    // Reads that wrap round the FIFO keep the order; the newest 600 stay.
    view.showing = true;
    // Each batch is pushed whole before the view reads it, so the FIFO must have room for 3000
    // columns.
    for (int batch : { 3000, 2000 })
    {
        for (int k = 0; k < batch; ++k)
            pushColumns ({ Col { (float) k, 0.0f } });
        view.timerCallback();
    }
    // The values restart at 0 with each batch, so the newest 600 of the last 2000 are 1400 to
    // 1999, oldest first.
    for (int i = 0; i < 600; ++i)
        ASSERT_FLOAT_EQ (view.scopeColumn (i).inPeak, (float) (1400 + i)) << i;

    // Clip readout: follows a deeper clip at once, then falls by 1.5 % per tick.
    p->clipDb.store (6.0f);
    view.timerCallback();
    EXPECT_EQ (view.clipReadoutText(), "-6.0 dB CLIP");
    p->clipDb.store (1.0f);
    for (int t = 0; t < 30; ++t)
        view.timerCallback();
    // After 30 ticks the held value is about 3.81 dB, still above the 1 dB now stored, so only the
    // decay shows.
    EXPECT_NEAR (view.getClipHold(), 6.0f * std::pow (0.985f, 30.0f), 1.0e-4f);
    p->clipDb.store (0.0f);
    // 400 more ticks bring the held value below 0.01 dB, which must read as 0.0 without a minus
    // sign.
    for (int t = 0; t < 400; ++t)
        view.timerCallback();
    EXPECT_EQ (view.clipReadoutText(), "0.0 dB CLIP");
}

// Sends one sample per pixel column through the processor and compares each output level with the
// height of the drawn curve at that column.
TEST_F (ClipperViewTest, DrawnCurveIsTheAudioPathCurveAtEveryPixelColumn)
{
    struct Setting { float drive, ceiling, knee; int grade; };
    const Setting settings[] = { { 0.0f, -0.5f, 0.35f, 3 }, { 0.0f, 0.0f, 0.0f, 1 }, { 9.0f, -6.0f, 1.0f, 5 }, { -6.0f, -12.0f, 0.6f, 2 } };

    const auto ga = view.getGraphArea();
    const int columns = (int) ga.getWidth();
    for (const auto& s : settings)
    {
        SCOPED_TRACE (juce::String (s.drive) + " dB drive, grade " + juce::String (s.grade));
        set (ID::drive, s.drive);
        set (ID::ceiling, s.ceiling);
        set (ID::knee, s.knee);
        set (ID::grade, (float) s.grade);
        // Sample k is compared with column k, so the output may depend on nothing but the clip
        // curve and the sample at the same position.
        set (ID::os, 0.0f);
        set (ID::tpSafe, 0.0f);
        set (ID::peqOn, 0.0f);
        set (ID::geqOn, 0.0f);

        // One sample per pixel column, at that column's input level, through the real audio path.
        juce::AudioBuffer<float> b (2, columns);
        for (int k = 0; k < columns; ++k)
        {
            // The level at the middle of the column: the graph runs from -36 to +12 dB, so column
            // 0 gets about -35.95 dB. The right channel gets the same sample negated.
            const float in = -36.0f + 48.0f * ((float) k + 0.5f) / ga.getWidth();
            b.setSample (0, k, ClipMath::dbToGain (in));
            b.setSample (1, k, -ClipMath::dbToGain (in));
        }
        // Prepared after the settings are made, so that smoothed values start at their targets;
        // otherwise the first columns would be measured during a glide. The block size fits all
        // columns into one call.
        p->prepareToPlay (fs, columns);
        testutil::process (*p, b);

        const auto st = view.state();
        // Kept across the columns: x only grows, so the search for the curve segment never has to
        // go back. It stops at the last but one point because the segment also needs point i + 1.
        int i = 0;
        for (int k = 0; k < columns; ++k)
        {
            const float x = ga.getX() + (float) k + 0.5f;
            while (i < ClipperView::curvePoints - 2 && view.curvePoint (st, i + 1).x < x)
                ++i;
            const auto a = view.curvePoint (st, i), c = view.curvePoint (st, i + 1);
            // Straight line between the two neighbouring curve points: halfway between them in x
            // gives the mean of their heights.
            const float drawnY = a.y + (c.y - a.y) * (x - a.x) / (c.x - a.x);

            // The level is limited before it becomes a y position. The tolerance of half a pixel
            // is about 0.07 dB at 42 dB per 316 px.
            const float out = juce::jlimit (-42.0f, 6.0f, ClipMath::gainToDb (b.getSample (0, k)));
            ASSERT_NEAR (drawnY, view.yForOutput (out), 0.5f) << "column " << k;
            // The negated input must give exactly the negated output, so the clip curve treats
            // both polarities alike.
            ASSERT_FLOAT_EQ (b.getSample (1, k), -b.getSample (0, k));
        }
    }
}
