/*
 * Feeds a star-rating component clicks, drags, arrow keys, accessibility values and host
 * automation, and checks the grade parameter that results. The fixture builds a processor, a
 * look-and-feel and the component for every test, and reads the grade back through the processor's
 * parameter tree. Tests that count gestures set the starting grade before creating the recorder,
 * so that change is not counted.
 */
#include "EditorTestSupport.h"

#include "editor/MorvLookAndFeel.h"
#include "editor/StarRating.h"
#include "i18n/I18n.h"
#include "processor/PluginProcessor.h"
#include "ui/ReferenceImage.h"

#include <thread>

using morv::test::mouseEvent;
using morv::test::ParameterRecorder;

namespace
{
struct StarRatingTest : ::testing::Test
{
    StarRatingTest()
    {
        stars.setLookAndFeel (&laf);
        stars.setBounds (0, 0, 190, 56); // the editor's size: 38 units per star
    }
    // The component only borrows the look-and-feel, so the link is cut before either member is
    // destroyed.
    ~StarRatingTest() override { stars.setLookAndFeel (nullptr); }

    int grade() { return (int) p.apvts.getRawParameterValue (ID::grade)->load(); }
    void setGradeFromHost (int g)
    {
        auto* prm = p.apvts.getParameter (ID::grade);
        // setValueNotifyingHost takes a 0..1 value, hence the conversion; no gesture is opened
        // around it.
        prm->setValueNotifyingHost (prm->convertTo0to1 ((float) g));
    }
    // Centre of star s: star 3 is at 38 * 2.5 = 95.
    static juce::Point<float> overStar (int s) { return { 38.0f * ((float) s - 0.5f), 20.0f }; }

    // Members are destroyed in reverse order, so stars goes while the parameter tree it was built
    // on still exists.
    MorvClipAudioProcessor p;
    morv::ui::MorvLookAndFeel laf;
    morv::ui::StarRating stars { p.apvts };
};

TEST_F (StarRatingTest, StarUnderAPointCountsOutsidePointsAsTheNearestEnd)
{
    // A boundary belongs to the star on its right: 37.9 is star 1, 38.0 is star 2. At 190.0 a
    // sixth star would begin, so the result is held at 5.
    const struct
    {
        float x;
        int star;
    } cases[] = { { -50.0f, 1 }, { 0.0f, 1 }, { 37.9f, 1 }, { 38.0f, 2 }, { 95.0f, 3 }, { 189.9f, 5 }, { 190.0f, 5 }, { 900.0f, 5 } };
    for (const auto& c : cases)
        EXPECT_EQ (stars.starAt (c.x), c.star) << c.x;
}

TEST_F (StarRatingTest, ClickSetsTheGradeAsOneGestureEvenWhenUnchanged)
{
    setGradeFromHost (3);
    ParameterRecorder rec (*p.apvts.getParameter (ID::grade));
    // The first click repeats the grade already set and must still give one begin and one end.
    for (const int s : { 3, 1, 5 })
    {
        rec.reset();
        stars.mouseDown (mouseEvent (stars, overStar (s), morv::test::leftButton, overStar (s)));
        stars.mouseUp (mouseEvent (stars, overStar (s), {}, overStar (s)));
        EXPECT_EQ (grade(), s);
        EXPECT_EQ (rec.begins, 1) << s;
        EXPECT_EQ (rec.ends, 1) << s;
        EXPECT_EQ (rec.changesOutsideGestures, 0) << s;
    }
}

TEST_F (StarRatingTest, DragAcrossAllStarsSendsOneGesturePerStarChange)
{
    setGradeFromHost (1);
    ParameterRecorder rec (*p.apvts.getParameter (ID::grade));
    // Many small moves from star 1 to star 5: a press (1 gesture) and four changes.
    morv::test::drag (stars, overStar (1), overStar (5), {}, 40);
    EXPECT_EQ (grade(), 5);
    EXPECT_EQ (rec.begins, 5);
    EXPECT_EQ (rec.ends, 5);
    EXPECT_EQ (rec.changesOutsideGestures, 0);
}

TEST_F (StarRatingTest, ArrowKeysStepTheGradeWithinOneToFive)
{
    setGradeFromHost (4);
    ParameterRecorder rec (*p.apvts.getParameter (ID::grade));
    const struct
    {
        // gestures is a running total, because the recorder is not reset between keys: the rows
        // expect 1, 1, 2 and 3.
        int key, expected, gestures;
    } cases[] = {
        { juce::KeyPress::upKey, 5, 1 },   { juce::KeyPress::rightKey, 5, 1 }, // already at the top: nothing sent
        { juce::KeyPress::downKey, 4, 2 }, { juce::KeyPress::leftKey, 3, 3 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (stars.keyPressed (juce::KeyPress (c.key)));
        EXPECT_EQ (grade(), c.expected);
        EXPECT_EQ (rec.begins, c.gestures);
    }
    // A key the component does not use must be reported as unhandled, so that JUCE can offer it to
    // the parent.
    EXPECT_FALSE (stars.keyPressed (juce::KeyPress ('a')));

    // A screen reader sets it through the value interface, whole steps in 1..5.
    auto handler = stars.createAccessibilityHandler();
    ASSERT_NE (handler->getValueInterface(), nullptr);
    auto* value = handler->getValueInterface();
    EXPECT_DOUBLE_EQ (value->getRange().getMinimumValue(), 1.0);
    EXPECT_DOUBLE_EQ (value->getRange().getMaximumValue(), 5.0);
    // 2.2 is not a whole step and has to land on 2.
    value->setValue (2.2);
    EXPECT_EQ (grade(), 2);
    EXPECT_DOUBLE_EQ (value->getCurrentValue(), 2.0);
}

TEST_F (StarRatingTest, AutomationFromAnotherThreadRepaintsWithoutMouseActivity)
{
    // Empties the queue first, so the pending flag checked below can only come from the host
    // thread's change.
    morv::test::dispatchPendingMessages();
    EXPECT_FALSE (stars.isUpdatePending());
    std::thread host ([&] { setGradeFromHost (2); });
    // After join the change is complete, and no message has been dispatched here yet, so the
    // update must still be waiting.
    host.join();
    EXPECT_TRUE (stars.isUpdatePending());
    morv::test::dispatchPendingMessages();
    EXPECT_FALSE (stars.isUpdatePending());

    // Destroying the component with an update still pending is safe.
    {
        morv::ui::StarRating other (p.apvts);
        setGradeFromHost (3);
        EXPECT_TRUE (other.isUpdatePending());
    }
    // Dispatches whatever is left in the queue, so a late callback to the destroyed component
    // would show up inside this test.
    morv::test::dispatchPendingMessages();
}

TEST_F (StarRatingTest, HoverPreviewAndSetGradeImages)
{
    morv::i18n::setCurrent (morv::i18n::english);
    setGradeFromHost (3);
    morv::test::dispatchPendingMessages();
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (stars, 2.0f), "stars-set-3"));

    stars.mouseMove (mouseEvent (stars, overStar (5)));
    EXPECT_EQ (stars.getHoverStar(), 5);
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (stars, 2.0f), "stars-hover-5-grade-3"));

    // x = 300 lies outside the 190 wide component; a hover star of 0 means none.
    stars.mouseExit (mouseEvent (stars, { 300.0f, 20.0f }));
    EXPECT_EQ (stars.getHoverStar(), 0);
    EXPECT_EQ (grade(), 3); // hovering never sets
}
} // namespace
