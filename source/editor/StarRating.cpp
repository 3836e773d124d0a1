/*
 * Turns mouse, keyboard and accessibility input into edits of the grade parameter and paints that
 * parameter as stars. Input that changes the grade goes through setGrade(), and the parameter is
 * the only store of the value: painting, dragging and key steps read it back with currentGrade().
 * A change comes back through parameterChanged(), which only queues handleAsyncUpdate(); the
 * repaint and the accessibility event happen there, on the message thread. hoverStar is view state
 * alone: while it is above 0 it replaces the grade in paint(), but it never reaches the parameter.
 */
#include "StarRating.h"

#include "../i18n/I18n.h"
#include "../processor/ParameterIDs.h"
#include "Palette.h"

#include <array>
#include <cmath>

namespace morv::ui
{
// gradeParam stays null when the state has no parameter with this ID. currentGrade() then answers
// 1 and setGrade() does nothing, so both must keep their null checks.
StarRating::StarRating (juce::AudioProcessorValueTreeState& state)
    : treeState (state), gradeParam (state.getParameter (ID::grade))
{
    treeState.addParameterListener (ID::grade, this);
}

StarRating::~StarRating()
{
    // Unregister first, then cancel. In the opposite order a parameter change between the two
    // calls could queue a new update for an object that is being destroyed.
    treeState.removeParameterListener (ID::grade, this);
    cancelPendingUpdate();
}

juce::Colour StarRating::starColour (int star) noexcept
{
    static const std::array<juce::Colour, 5> colours { juce::Colour (0xffffe07a), col::gold, juce::Colour (0xffffa53d),
                                                       col::orange, col::hot };
    // The limit comes before the index, so every int is accepted: 0 gives the first colour, 7 the
    // fifth.
    return colours[(size_t) juce::jlimit (1, 5, star) - 1];
}

int StarRating::currentGrade() const
{
    if (gradeParam == nullptr)
        return 1;
    // getValue() is normalised to 0..1, so it is converted back to the parameter's own range
    // before it is read as a grade. The limit keeps the result usable for the star loop, the
    // colours and the "grade.N" keys.
    return juce::jlimit (1, 5, (int) gradeParam->convertFrom0to1 (gradeParam->getValue()));
}

void StarRating::setGrade (int grade)
{
    if (gradeParam == nullptr)
        return;
    // Limits to the range the parameter itself declares, because convertTo0to1() expects a value
    // inside it.
    const auto range = gradeParam->getNormalisableRange();
    const float value = juce::jlimit (range.start, range.end, (float) grade);
    // Begin and end must stay paired around the set, so that the host can treat it as one complete
    // edit. A drag over three stars therefore sends a separate gesture for each new grade, not one
    // long gesture.
    gradeParam->beginChangeGesture();
    gradeParam->setValueNotifyingHost (gradeParam->convertTo0to1 (value));
    gradeParam->endChangeGesture();
}

int StarRating::starAt (float x) const noexcept
{
    // A component without width would give a slot of 0 and a division by zero below, hence the
    // early return.
    const float slot = (float) getWidth() / 5.0f;
    if (slot <= 0.0f)
        return 1;
    // With a width of 200 a slot is 40: x = 90 gives trunc (2.25) + 1 = 3, x = 200 gives 6 and is
    // limited to 5, x = -50 gives 0 and is limited to 1. The limit is applied while the value is
    // still a float, so a position far outside cannot overflow the conversion to int.
    const float s = std::trunc (x / slot) + 1.0f;
    return (int) juce::jlimit (1.0f, 5.0f, s);
}

void StarRating::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    const int grade = currentGrade();
    // Hovering replaces the grade in both directions: with grade 4 and the pointer on star 2, only
    // stars 1 and 2 are lit.
    const int lit = hoverStar > 0 ? hoverStar : grade;

    // The stars take the top 68 % of the height; the remaining strip below holds the label.
    const float sh = 0.68f * h;
    const float cy = y + sh / 2.0f;
    const float slot = w / 5.0f;
    // The smaller of row height and slot width decides the outer radius, so stars neither overlap
    // nor leave the row. For 200 x 50: sh = 34, slot = 40, R = 0.42 * 34 = 14.28.
    const float R = 0.42f * juce::jmin (sh, slot);

    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;

    for (int i = 1; i <= 5; ++i)
    {
        juce::Path star;
        // The half-slot offset centres each star in the same slot that starAt() maps to it, so
        // what is drawn and what is clicked agree. In a 200 wide component the centres lie at 20,
        // 60, 100, 140 and 180.
        star.addStar ({ x + ((float) i - 0.5f) * slot, cy }, 5, 0.45f * R, R, 0.0f);

        // Unlit stars get a flat fill and a faint outline; the continue skips the glow and
        // gradient meant for lit ones.
        if (i > lit)
        {
            g.setColour (col::panelHi);
            g.fillPath (star);
            g.setColour (juce::Colours::white.withAlpha (0.18f));
            g.strokePath (star, juce::PathStrokeType (1.2f));
            continue;
        }

        const auto c = starColour (i);
        // The glow is three translucent strokes of widths 15, 10 and 5 on the same outline. They
        // overlap near the edge, so their opacity adds up there and fades outwards, reaching 7.5
        // units from the outline.
        g.setColour (c.withAlpha (0.1f));
        g.strokePath (star, juce::PathStrokeType (15.0f, joint, cap));
        g.setColour (c.withAlpha (0.2f));
        g.strokePath (star, juce::PathStrokeType (10.0f, joint, cap));
        g.setColour (c.withAlpha (0.3f));
        g.strokePath (star, juce::PathStrokeType (5.0f, joint, cap));

        // The fill follows the glow because half of each stroke falls inside the star and has to
        // be covered.
        g.setGradientFill (juce::ColourGradient::vertical (c.brighter (0.5f), cy - R, c.darker (0.3f), cy + R));
        g.fillPath (star);

        // Marks stars that are lit only by hovering. With grade 2 and the pointer on star 4, stars
        // 3 and 4 get the weaker outline while 1 and 2 keep the stronger one.
        const bool previewOnly = hoverStar > 0 && i > grade;
        g.setColour (juce::Colours::white.withAlpha (previewOnly ? 0.3f : 0.55f));
        g.strokePath (star, juce::PathStrokeType (1.0f));
    }

    // The label follows the lit count rather than the grade, so hovering also previews the name
    // and its colour.
    const int r = juce::jlimit (1, 5, lit);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.setColour (starColour (r));
    // The text key is built from the number: 4 gives "grade.4", which reads "HARD" in English. The
    // String has to outlive the tr() call below, which receives a pointer into it.
    const juce::String key = "grade." + juce::String (r);
    g.drawText (morv::i18n::tr ("grade") + "  " + morv::i18n::tr (key.toRawUTF8()),
                juce::Rectangle<float> (x, y + sh, w, h - sh), juce::Justification::centred, true);
}

void StarRating::mouseMove (const juce::MouseEvent& e)
{
    const int s = starAt (e.position.x);
    // The mouse moves far more often than it changes star, so a repaint is requested only when the
    // star differs.
    if (s != hoverStar)
    {
        hoverStar = s;
        repaint();
    }
}

void StarRating::mouseExit (const juce::MouseEvent&)
{
    if (hoverStar != 0)
    {
        // 0 means no hover, which makes paint() fall back to the parameter's grade.
        hoverStar = 0;
        repaint();
    }
}

void StarRating::mouseDown (const juce::MouseEvent& e)
{
    // No repaint is needed here: a changed value returns through the parameter listener.
    setGrade (starAt (e.position.x));
}

void StarRating::mouseDrag (const juce::MouseEvent& e)
{
    // A drag may leave the component; starAt() then keeps returning 1 or 5. The comparison with
    // the current grade prevents a new gesture for every pixel moved within one star.
    const int s = starAt (e.position.x);
    if (s != currentGrade())
        setGrade (s);
    // While a button is held the framework sends drags instead of moves, so the hover star has to
    // be updated here too.
    if (s != hoverStar)
    {
        hoverStar = s;
        repaint();
    }
}

bool StarRating::keyPressed (const juce::KeyPress& key)
{
    // Key combinations are left unhandled, so that shortcuts can travel on to the parent
    // components and the host.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    int step = 0;
    if (key == juce::KeyPress::rightKey || key == juce::KeyPress::upKey)
        step = 1;
    else if (key == juce::KeyPress::leftKey || key == juce::KeyPress::downKey)
        step = -1;
    if (step == 0)
        return false;

    // At either end the step changes nothing: grade 5 plus 1 is limited to 5 and no gesture is
    // sent. The key still counts as handled, so it does not do something else outside the
    // component.
    const int next = juce::jlimit (1, 5, currentGrade() + step);
    if (next != currentGrade())
        setGrade (next);
    return true;
}

juce::String StarRating::getTooltip()
{
    // Looked up on each request, so the tooltip follows a language change without being set again.
    return morv::i18n::tr ("tip.grade");
}

// May be called on whichever thread changed the parameter, the audio thread included, so no
// component is touched here. Both arguments can be ignored because the listener is registered for
// one ID and the handler reads the value again.
void StarRating::parameterChanged (const juce::String&, float)
{
    triggerAsyncUpdate();
}

// Runs on the message thread. Several changes that arrive before it runs are merged into one call,
// which shows the latest grade.
void StarRating::handleAsyncUpdate()
{
    repaint();
    // The handler may be null, for instance while the component is not on screen, so it is checked
    // before the notification.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> StarRating::createAccessibilityHandler()
{
    // Screen readers see a slider from 1 to 5 in whole steps.
    struct Value : juce::AccessibilityRangedNumericValueInterface
    {
        explicit Value (StarRating& s) : owner (s) {}
        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return owner.currentGrade(); }
        // Assistive tools pass a double, which is rounded to the nearest whole grade: 3.6 becomes
        // 4. Going through setGrade() gives this route the same limits and host gesture as a
        // click.
        void setValue (double v) override { owner.setGrade ((int) std::lround (v)); }
        AccessibleValueRange getRange() const override { return { { 1.0, 5.0 }, 1.0 }; }
        StarRating& owner;
    };

    // The Value object keeps a reference to this component. That holds because the component owns
    // the handler, and the handler owns its interfaces.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}
} // namespace morv::ui
