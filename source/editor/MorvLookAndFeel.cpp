/*
 * Draws the buttons, menus, combo boxes and rotary knobs in the shared palette. The constructor
 * registers default colours that components look up, while the drawing methods use the palette
 * directly for fixed parts and ask the button or slider for its accent, so that each control can
 * carry its own. The methods keep no state between calls: what they draw follows from their
 * arguments and the component. Glowing parts of the knob go through strokeGlow.
 */
#include "MorvLookAndFeel.h"

#include "Drawing.h"

#include <cmath>

namespace morv::ui
{
// These are fallbacks: a colour set on a component itself wins over the one registered here.
MorvLookAndFeel::MorvLookAndFeel()
{
    using namespace juce;
    setColour (Slider::textBoxTextColourId, col::text);
    setColour (Slider::textBoxOutlineColourId, Colours::transparentBlack);
    setColour (Slider::textBoxBackgroundColourId, Colours::transparentBlack);
    setColour (Slider::textBoxHighlightColourId, col::cyan.withAlpha (0.3f));
    setColour (ComboBox::backgroundColourId, col::panelHi);
    setColour (ComboBox::textColourId, col::text);
    setColour (ComboBox::outlineColourId, col::line);
    setColour (ComboBox::arrowColourId, col::cyan);
    setColour (PopupMenu::backgroundColourId, col::bg1);
    setColour (PopupMenu::textColourId, col::text);
    setColour (PopupMenu::highlightedBackgroundColourId, col::cyan.withAlpha (0.18f));
    setColour (PopupMenu::highlightedTextColourId, col::text);
    setColour (TextButton::textColourOffId, col::dim);
    setColour (TextButton::textColourOnId, col::bg0);
    setColour (Label::textColourId, col::text);
    setColour (TextEditor::backgroundColourId, col::bg1);
    setColour (TextEditor::textColourId, col::text);
    setColour (TextEditor::highlightColourId, col::cyan.withAlpha (0.3f));
    setColour (CaretComponent::caretColourId, col::cyan);
    setColour (TooltipWindow::backgroundColourId, col::bg1);
    setColour (TooltipWindow::textColourId, col::text);
    setColour (TooltipWindow::outlineColourId, col::cyan.withAlpha (0.4f));
}

float MorvLookAndFeel::buttonCornerRadius (float height) noexcept
{
    // Low buttons become pills and taller ones keep a fixed corner: height 12 gives 6, and from 16
    // upwards it stays 8.
    return juce::jmin (height / 2.0f, 8.0f);
}

void MorvLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour&,
                                            bool highlighted, bool down)
{
    auto bounds = b.getLocalBounds().toFloat();
    juce::Rectangle<float> r (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                              juce::jmax (0.0f, bounds.getWidth() - 2.0f), juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    const float radius = buttonCornerRadius (r.getHeight());
    // The accent is needed in the off state as well, where it tints the outline under the mouse.
    const auto accent = b.findColour (juce::TextButton::buttonOnColourId);

    // A lit button returns early, so hovering or pressing does not change its look.
    if (b.getToggleState())
    {
        juce::DropShadow (accent.withAlpha (0.55f), 14, { 0, 0 }).drawForRectangle (g, r.toNearestInt());
        g.setGradientFill (juce::ColourGradient::vertical (accent.brighter (0.25f), r.getY(), accent.darker (0.25f), r.getBottom()));
        g.fillRoundedRectangle (r, radius);
        return;
    }

    // An amount of 0 leaves the colour as it is, so one expression covers all four combinations of
    // hover and press.
    g.setColour (col::panelHi.brighter (highlighted ? 0.15f : 0.0f).darker (down ? 0.2f : 0.0f));
    g.fillRoundedRectangle (r, radius);
    g.setColour (highlighted ? accent.withAlpha (0.6f) : juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (r, radius, 1.0f);
}

void MorvLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool highlighted, bool)
{
    // The framework passes highlighted exactly while the mouse is over the button.
    g.setFont (juce::Font (juce::jmin (0.5f * (float) b.getHeight(), 14.0f), juce::Font::bold));
    g.setColour (b.getToggleState() ? col::bg0 : (highlighted ? col::text : col::dim));
    // The text stays on one line and may be squeezed to 70% of its width before it is cut short.
    g.drawFittedText (b.getButtonText(), b.getLocalBounds().reduced (4, 0), juce::Justification::centred, 1, 0.7f);
}

void MorvLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (col::bg1);
    g.setColour (col::cyan.withAlpha (0.25f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font MorvLookAndFeel::getPopupMenuFont() { return juce::Font (14.0f); }

void MorvLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f));
    g.setColour (col::panelHi);
    g.fillRoundedRectangle (r, 7.0f);
    // Passing true counts child components too; without it the highlight would drop out over the
    // text label, which covers most of the box.
    g.setColour (box.isMouseOver (true) ? col::cyan.withAlpha (0.5f) : juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (r, 7.0f, 1.0f);

    // The chevron spans from 20 to 12 units before the right edge; positionComboBoxText depends on
    // this.
    const float ax = (float) width - 16.0f, cy = (float) height / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (ax - 4.0f, cy - 2.0f);
    chevron.lineTo (ax, cy + 2.0f);
    chevron.lineTo (ax + 4.0f, cy - 2.0f);
    g.setColour (col::cyan);
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font MorvLookAndFeel::getComboBoxFont (juce::ComboBox&) { return juce::Font (14.0f, juce::Font::bold); }

void MorvLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts at 10 and is 30 narrower than the box, so it ends 20 before the right edge,
    // just where the chevron begins.
    label.setBounds (10, 0, box.getWidth() - 30, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

void MorvLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const float availW = juce::jmax (0.0f, (float) width - 12.0f), availH = juce::jmax (0.0f, (float) height - 12.0f);
    // D is the side of the largest square left after a margin of 6 on each side, and the square is
    // centred in the rest. An area of 80 x 100 leaves 68 x 88, so D is 68 and the square starts 16
    // below y.
    const float D = juce::jmin (availW, availH);
    const juce::Rectangle<float> square ((float) x + 6.0f + (availW - D) / 2.0f, (float) y + 6.0f + (availH - D) / 2.0f, D, D);
    const auto c = square.getCentre();
    // The radius stays 3 inside the square because strokes spread to both sides. The value arc's
    // halo is 8.5 wide and reaches 4.25 outwards, so 1.25 past the square, which the margin of 6
    // takes up.
    const float R = D / 2.0f - 3.0f;

    juce::Path track;
    track.addCentredArc (c.x, c.y, R, R, 0.0f, startAngle, endAngle, true);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.strokePath (track, juce::PathStrokeType (4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // pos runs from 0 to 1 and maps linearly onto the angle range.
    const float a = startAngle + pos * (endAngle - startAngle);
    const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    // A slider with the "bipolar" property grows its arc from the middle of the range, others from
    // the start. At pos 0.25 a bipolar arc covers the second quarter, an ordinary one the first.
    const float o = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    if (a != o)
    {
        juce::Path value;
        // Left of the middle a is smaller than o, so the two are sorted to keep the arc running
        // from the lower to the higher angle.
        value.addCentredArc (c.x, c.y, R, R, 0.0f, juce::jmin (a, o), juce::jmax (a, o), true);
        strokeGlow (g, value, fill, 3.5f);
    }

    // The body is inset by 17% of D on each side, which leaves the arc free around it: D = 100
    // gives a body 66 wide.
    const float B = 0.17f * D;
    const float S = juce::jmax (0.0f, D - 2.0f * B);
    const juce::Rectangle<float> body (square.getX() + B, square.getY() + B, S, S);
    juce::Path bodyPath;
    bodyPath.addEllipse (body);
    juce::DropShadow (juce::Colours::black.withAlpha (0.8f), 12, { 0, 4 }).drawForPath (g, bodyPath);
    g.setGradientFill (juce::ColourGradient (col::panelHi.brighter (0.35f), body.getX(), body.getY(),
                                             col::bg0, body.getRight(), body.getBottom(), false));
    g.fillEllipse (body);

    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.drawEllipse ({ body.getX() + 0.5f, body.getY() + 0.5f, juce::jmax (0.0f, S - 1.0f), juce::jmax (0.0f, S - 1.0f) }, 1.0f);
    const float k = 0.07f * D;
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse ({ body.getX() + k, body.getY() + k, juce::jmax (0.0f, S - 2.0f * k), juce::jmax (0.0f, S - 2.0f * k) }, 1.0f);

    const float h = S / 2.0f;
    // Angles count clockwise from the top and y grows downwards, hence the minus sign: a = 0 gives
    // (0, -1), straight up, and a quarter turn gives (1, 0), to the right.
    const juce::Point<float> u (std::sin (a), -std::cos (a));
    juce::Path pointer;
    // The pointer runs from 35% to 86% of the body's radius, so it touches neither centre nor rim.
    // With D = 100 the radius is 33 and the line goes from about 11.6 to 28.4.
    pointer.startNewSubPath (c + u * (0.35f * h));
    pointer.lineTo (c + u * (0.86f * h));
    strokeGlow (g, pointer, fill, 2.5f);
}

juce::Label* MorvLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class creates the label and this method only restyles it; the slider that asked for
    // it takes ownership. Digits of equal width keep the value from shifting sideways while it
    // changes.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::bold));
    label->setJustificationType (juce::Justification::centred);
    return label;
}
} // namespace morv::ui
