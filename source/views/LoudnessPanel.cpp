/*
 * Reads the loudness meters, draws them against the selected platform and turns a click on a
 * platform row into a new value of the target parameter. A timer asks for repaints, and each paint
 * rebuilds a cached static layer when one of its keys has changed, blits it and then draws the
 * live values on top. Both passes run through paintContent with the same layout arithmetic, so a
 * strip cut in one has to be cut in the other. The live pass also stores the row rectangles that
 * the mouse handlers test, so hit testing follows the last paint. shown() gathers the readings
 * with their derived texts and colours in one snapshot.
 */
#include "LoudnessPanel.h"

#include "../i18n/I18n.h"

#include <cmath>

namespace morv::ui
{
namespace
{
juce::Font monoFont (float size, bool bold)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font sansFont (float size, bool bold)
{
    return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);
}

// A value that isMeasured rejects becomes a placeholder instead of a number, so a meter without
// data never looks like a very quiet reading.
juce::String readingText (float v)
{
    return isMeasured (v) ? juce::String (v, 1) : juce::String ("--.-");
}

// PlatformGain::none leaves the switch and gets the neutral colour below it. Without a default
// case, compilers that check enum switches can point out a new enumerator.
juce::Colour classColour (PlatformGain c)
{
    switch (c)
    {
        case PlatformGain::onTarget:   return col::green;
        case PlatformGain::turnedDown: return col::orange;
        case PlatformGain::turnedUp:   return col::cyan;
        case PlatformGain::none:       break;
    }
    return col::dim;
}

int numPlatforms() { return (int) MorvClipAudioProcessor::platforms().size(); }

// Draws the view-sized layer `panel` (physical pixels) with no scaling.
void blitPanel (juce::Graphics& g, const juce::Image& panel, const juce::Image& opaque, float scale)
{
    // Restores the transform, resampling quality and opacity on return, because paint() goes on
    // with the live pass in the same context.
    const juce::Graphics::ScopedSaveState saved (g);
    // Cancels the display scale already in the context, so one image pixel lands on one physical
    // pixel: at 1.5 the factors 1.5 and 1/1.5 give 1.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    blitPanelLayer (g, panel, opaque, scale);
}
} // namespace

// targetParam is looked up once here and later used without a null test, so a parameter with
// ID::target must exist before the panel is built.
LoudnessPanel::LoudnessPanel (MorvClipAudioProcessor& p)
    : processor (p), targetParam (p.apvts.getParameter (ID::target))
{
    jassert (targetParam != nullptr);
    addAndMakeVisible (resetButton);
    resetButton.setButtonText ("RESET");
    resetButton.setColour (juce::TextButton::buttonOnColourId, col::cyan);
    resetButton.setTooltip (i18n::tr ("tip.reset"));
    resetButton.onClick = [this]
    {
        // Both meters are reset together because shown() subtracts one integrated loudness from
        // the other, which only makes sense over the same stretch of audio.
        processor.outputMeter.requestReset();
        processor.inputMeter.requestReset();
    };
    startTimerHz (12);
}

LoudnessPanel::~LoudnessPanel()
{
    stopTimer();
}

// Loads each atomic once. The values may stem from different meter updates, but the texts and
// colours are derived from these copies and so agree with the numbers stored beside them.
LoudnessPanel::Shown LoudnessPanel::shown() const
{
    Shown s;
    const auto& om = processor.outputMeter;
    s.integrated = om.integrated.load();
    s.momentary = om.momentary.load();
    s.shortTerm = om.shortTerm.load();
    s.truePeakMax = om.truePeakMax.load();
    s.truePeak = om.truePeak.load();
    s.inputIntegrated = processor.inputMeter.integrated.load();
    s.selected = selectedRow();

    const auto& rows = MorvClipAudioProcessor::platforms();
    const auto& P = rows[(size_t) s.selected];

    s.integratedText = readingText (s.integrated);
    s.integratedColour = classColour (classifyPlatformGain (P, s.integrated));

    s.inputText = "IN " + readingText (s.inputIntegrated);
    if (isMeasured (s.inputIntegrated) && isMeasured (s.integrated))
    {
        // Loudness gained between input and output: -14.0 in and -9.5 out gives +4.5 LU. The
        // number prints its own minus, so only a plus has to be added.
        const float diff = s.integrated - s.inputIntegrated;
        s.inputText << "   (" << (diff > 0.0f ? "+" : "") << juce::String (diff, 1) << " LU)";
    }

    // The TP number shows the maximum true peak once there is one.
    s.momentaryText = readingText (s.momentary);
    s.shortTermText = readingText (s.shortTerm);
    s.truePeakText = readingText (isMeasured (s.truePeakMax) ? s.truePeakMax : s.truePeak);
    // Judged by the maximum, not the current peak, so one excess keeps the warning colour for as
    // long as that maximum stands. With a limit of -1.0, -0.9 is hot while exactly -1.0 is still
    // violet.
    s.truePeakColour = s.truePeakMax > P.tp ? col::hot : col::violet;

    // Each pass appends one entry to every list, in table order. paintContent uses one row index
    // for all of them, so a new branch must also add exactly one text, one colour and one badge.
    for (const auto& row : rows)
    {
        const auto c = classifyPlatformGain (row, s.integrated);
        if (c == PlatformGain::none)
        {
            s.gainTexts.add ("--");
            s.gainColours.push_back (col::dim.withAlpha (0.5f));
        }
        else
        {
            const float d = platformGainDb (row, s.integrated);
            s.gainTexts.add ((d > 0.0f ? "+" : "") + juce::String (d, 1) + " dB");
            s.gainColours.push_back (classColour (c));
        }
        // Depends on the true peak maximum and not on the integrated loudness, so a badge can
        // appear while the gain text is still a placeholder.
        s.badges.push_back (truePeakWarning (row, s.truePeakMax));
    }
    return s;
}

void LoudnessPanel::resized()
{
    resetButton.setBounds (getWidth() - 78, 12, 64, 22);
}

void LoudnessPanel::timerCallback()
{
    // A hidden panel skips the repaint, and with it the meter reads and text formatting that
    // happen in paint().
    if (isShowing())
        repaint();
}

int LoudnessPanel::selectedRow() const
{
    return MorvClipAudioProcessor::platformIndex (targetParam->convertFrom0to1 (targetParam->getValue()));
}

// Returns -1 between rows, outside them and before the first paint, when the list is still empty.
// A rectangle excludes its bottom edge, so a point on the border of two rows belongs to the lower
// one.
int LoudnessPanel::rowAt (juce::Point<float> p) const noexcept
{
    int found = -1;
    for (int i = 0; i < (int) rowRects.size(); ++i)
        if (rowRects[(size_t) i].contains (p))
            found = i;
    return found;
}

void LoudnessPanel::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.position);
    // The hovered row is a key of the static layer, so repainting only on a change avoids
    // rebuilding that layer for every pixel of movement.
    if (row != hoverRow)
    {
        hoverRow = row;
        repaint();
    }
    setMouseCursor (row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void LoudnessPanel::mouseExit (const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint();
}

// Begin and end enclose the single write so that the host sees the click as one complete
// automation gesture.
void LoudnessPanel::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.position);
    if (row < 0)
        return;
    const auto& range = targetParam->getNormalisableRange();
    targetParam->beginChangeGesture();
    // The row index is itself the parameter value. It is clamped to the parameter's range and then
    // normalised, since the host call expects 0 to 1.
    targetParam->setValueNotifyingHost (targetParam->convertTo0to1 (juce::jlimit (range.start, range.end, (float) row)));
    targetParam->endChangeGesture();
}

//==============================================================================
void LoudnessPanel::meterBar (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label, float value,
                              float lo, float hi, float target, juce::Colour colour, float hold, bool staticPass)
{
    // The label and number columns are cut off first and the bar gets the remainder. An area of
    // 268 by 30 leaves a bar 176 wide (268 - 28 - 56 - 8) and 12 high.
    const auto labelArea = area.removeFromLeft (juce::jmin (area.getWidth(), 28.0f));
    const auto numberArea = area.removeFromRight (juce::jmin (area.getWidth(), 56.0f));
    const juce::Rectangle<float> bar (area.getX() + 4.0f, area.getY() + 9.0f,
                                      juce::jmax (0.0f, area.getWidth() - 8.0f), juce::jmax (0.0f, area.getHeight() - 18.0f));
    if (staticPass)
    {
        g.setFont (sansFont (12.0f, true));
        g.setColour (col::dim);
        g.drawText (label, labelArea, juce::Justification::centredLeft, false);
        g.setColour (col::bg0);
        g.fillRoundedRectangle (bar, 4.0f);
        return;
    }

    // A hold of -100 means that there is none, as for M and S, and the number then shows the
    // current value. TP passes its maximum, which the number shows once it is measured.
    const float shownValue = hold > -99.0f ? hold : value;
    g.setFont (monoFont (13.0f, true));
    g.setColour (col::text);
    g.drawText (readingText (shownValue), numberArea, juce::Justification::centredRight, true);

    // Position along the bar, pinned to its ends: on a scale from -40 to 0, a value of -10 gives
    // 0.75. lo and hi must differ.
    const auto fraction = [lo, hi] (float v) { return juce::jlimit (0.0f, 1.0f, (v - lo) / (hi - lo)); };
    if (value > lo)
    {
        // The gradient spans the whole bar and not just the filled part, so the colour at a given
        // level stays put while the fill moves.
        g.setGradientFill (juce::ColourGradient::horizontal (colour.withAlpha (0.5f), bar.getX(), colour, bar.getRight()));
        g.fillRoundedRectangle (bar.withWidth (fraction (value) * bar.getWidth()), 4.0f);
    }
    if (hold > lo)
    {
        g.setColour (col::text);
        g.fillRect (juce::Rectangle<float> (bar.getX() + fraction (hold) * bar.getWidth() - 1.0f, bar.getY() - 2.0f,
                                            2.0f, bar.getHeight() + 4.0f));
    }
    // The target mark belongs to the live pass although it depends only on the selected row: in
    // the cached layer the fill would cover it.
    g.setColour (col::gold);
    g.fillRect (juce::Rectangle<float> (bar.getX() + fraction (target) * bar.getWidth() - 1.0f, bar.getY() - 4.0f,
                                        2.0f, bar.getHeight() + 8.0f));
}

void LoudnessPanel::paint (juce::Graphics& g)
{
    const float scale = physicalScale (g);
    auto& layer = staticLayer;
    // Every input of the static pass has to be compared here and stored below; one that is left
    // out would keep showing its old state until another key changes.
    if (! layer.image.isValid() || layer.bounds != getLocalBounds() || std::abs (layer.scale - scale) > 0.01f
        || layer.language != i18n::current() || layer.selected != selectedRow() || layer.hoverRow != hoverRow)
    {
        layer.selected = selectedRow();
        layer.hoverRow = hoverRow;
        layer.bounds = getLocalBounds();
        layer.scale = scale;
        layer.language = i18n::current();
        // Rounded up so that a partly covered last pixel is included: 301 at a scale of 1.25 is
        // 376.25 and gives 377. The minimum of 1 keeps the image valid while the panel has no
        // size.
        const int w = juce::jmax (1, (int) std::ceil ((float) getWidth() * scale));
        const int h = juce::jmax (1, (int) std::ceil ((float) getHeight() * scale));
        layer.image = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        {
            // The inner scope ends this context before the image is copied below, so all drawing
            // has reached the image by then.
            juce::Graphics lg (layer.image);
            lg.addTransform (juce::AffineTransform::scale (scale));
            paintContent (lg, true);
        }
        // This copy has no alpha channel and starts out black, so transparent parts of the layer
        // turn black in it.
        layer.opaque = juce::Image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics og (layer.opaque);
        og.drawImageAt (layer.image, 0, 0);
    }
    blitPanel (g, layer.image, layer.opaque, scale);
    paintContent (g, false);
}

void LoudnessPanel::paintContent (juce::Graphics& g, bool staticPass)
{
    if (staticPass)
        drawPanel (g, getLocalBounds().toFloat(), 14.0f, col::panel);

    // Both passes take the snapshot, but the static one may draw nothing that comes from a meter
    // reading, since new readings do not rebuild the layer.
    const auto s = shown();
    const auto& rows = MorvClipAudioProcessor::platforms();
    const auto& P = rows[(size_t) s.selected];
    const bool live = ! staticPass;

    auto C = getLocalBounds().toFloat();
    C = { C.getX() + 16.0f, C.getY() + 12.0f, juce::jmax (0.0f, C.getWidth() - 32.0f), juce::jmax (0.0f, C.getHeight() - 24.0f) };
    // Takes the next strip from the top and shrinks C by it, so the order of the calls is the
    // layout. Calls stay outside the pass tests to keep both passes aligned; once C is used up,
    // strips come out empty.
    const auto cut = [&C] (float n) { return C.removeFromTop (juce::jmax (0.0f, n)); };

    auto r = cut (22.0f);
    if (staticPass)
    {
        g.setFont (sansFont (13.0f, true));
        g.setColour (col::dim);
        g.drawText ("LOUDNESS", r, juce::Justification::left, false);
    }
    cut (6.0f);

    r = cut (64.0f);
    if (live)
    {
        g.setFont (monoFont (46.0f, true));
        g.setColour (s.integratedColour.withAlpha (0.25f));
        g.drawText (s.integratedText, r.translated (0.0f, 1.0f), juce::Justification::centredLeft, true);
        g.setColour (s.integratedColour);
        g.drawText (s.integratedText, r, juce::Justification::centredLeft, true);
    }
    else
    {
        const float w = juce::jmin (r.getWidth(), 60.0f);
        const float top = juce::jmin (r.getBottom(), r.getY() + 22.0f);
        g.setFont (sansFont (13.0f, true));
        g.setColour (col::dim);
        g.drawText ("LUFS", juce::Rectangle<float> (r.getRight() - w, top, w, r.getBottom() - top),
                    juce::Justification::centredRight, false);
    }

    r = cut (18.0f);
    g.setFont (sansFont (11.5f, true));
    g.setColour (col::dim);
    if (staticPass)
        g.drawText (i18n::tr ("loud.integrated"), r, juce::Justification::left, false);
    else
        g.drawText (s.inputText, r, juce::Justification::right, false);
    cut (12.0f);

    // M and S share one scale and the platform's loudness as target, and have no hold.
    meterBar (g, cut (30.0f), "M", s.momentary, -40.0f, 0.0f, P.lufs, col::cyan, -100.0f, staticPass);
    cut (6.0f);
    meterBar (g, cut (30.0f), "S", s.shortTerm, -40.0f, 0.0f, P.lufs, col::cyan, -100.0f, staticPass);
    cut (6.0f);
    // The fill follows the current true peak while the hold line marks the maximum. The scale ends
    // at +3 so that peaks above 0 remain visible.
    meterBar (g, cut (30.0f), "TP", s.truePeak, -18.0f, 3.0f, P.tp, s.truePeakColour, s.truePeakMax, staticPass);
    cut (14.0f);

    r = cut (18.0f);
    if (staticPass)
    {
        g.setFont (sansFont (12.0f, true));
        g.setColour (col::dim);
        g.drawText (i18n::tr ("loud.platforms"), r, juce::Justification::left, false);
    }

    r = cut (16.0f);
    if (staticPass)
    {
        g.setFont (sansFont (10.0f, true));
        g.setColour (col::dim.withAlpha (0.7f));
        // The offset of 120 is the 8 px inset plus the 112 px name column of the rows below, and
        // 52 is their target column; change them together.
        g.drawText (i18n::tr ("loud.target"),
                    juce::Rectangle<float> (C.getX() + 120.0f, r.getY(), juce::jlimit (0.0f, 52.0f, C.getRight() - (C.getX() + 120.0f)), r.getHeight()),
                    juce::Justification::centred, true);
        g.drawText (i18n::tr ("loud.adjusts"), r, juce::Justification::right, true);
    }

    // Keeps 34 px for the legend and shares the rest among the rows, up to 32 px each. With eleven
    // rows, 364 px left gives 330 / 11 = 30; too little height gives 0.
    const float h = juce::jmax (0.0f, juce::jmin ((C.getHeight() - 34.0f) / (float) numPlatforms(), 32.0f));
    // Only the live pass refills the list, so a paint that runs both passes does not store each
    // row twice.
    if (live)
        rowRects.clear();
    for (int i = 0; i < numPlatforms(); ++i)
    {
        // The row's background, name and target belong to the cached layer
        // (it is rebuilt when the selected or hovered row changes); the
        // badge and the platform gain are live.
        const auto row = cut (h);
        if (live)
            rowRects.push_back (row);
        const bool selected = i == s.selected;

        if (staticPass && (selected || i == hoverRow))
        {
            const juce::Rectangle<float> bg (row.getX(), row.getY() + 1.5f, row.getWidth(), juce::jmax (row.getHeight() - 3.0f, 0.0f));
            g.setColour (selected ? col::gold.withAlpha (0.12f) : juce::Colours::white.withAlpha (0.04f));
            g.fillRoundedRectangle (bg, 6.0f);
            if (selected)
            {
                g.setColour (col::gold.withAlpha (0.7f));
                g.drawRoundedRectangle (bg, 6.0f, 1.0f);
            }
        }

        // Columns from left to right are name, target, then badge and gain. A row 268 wide has 252
        // inside: 112 for the name, 52 for the target and 88 for the rest.
        const float inner = juce::jmax (row.getWidth() - 16.0f, 0.0f);
        const float n = juce::jmin (inner, 112.0f);
        float x = row.getX() + 8.0f;
        float rest = inner - n;
        const float tw = juce::jmin (rest, 52.0f);
        if (staticPass)
        {
            g.setFont (sansFont (13.0f, selected));
            g.setColour (selected ? col::gold : col::text);
            g.drawText (juce::String::fromUTF8 (rows[(size_t) i].name), juce::Rectangle<float> (x, row.getY(), n, row.getHeight()),
                        juce::Justification::centredLeft, true);
            g.setFont (monoFont (12.0f, false));
            g.setColour (col::dim);
            g.drawText (juce::String ((int) rows[(size_t) i].lufs), juce::Rectangle<float> (x + n, row.getY(), tw, row.getHeight()),
                        juce::Justification::centred, true);
            continue;
        }
        x += n + tw;
        rest -= tw;

        // The badge takes its room from the left of the gain column, so the right-aligned gain
        // text stays in place when it appears.
        if (s.badges[(size_t) i])
        {
            const float bw = juce::jmin (rest, 26.0f);
            const auto badge = juce::Rectangle<float> (24.0f, 15.0f).withCentre ({ x + bw / 2.0f, row.getCentreY() });
            g.setColour (col::hot.withAlpha (0.2f));
            g.fillRoundedRectangle (badge, 3.0f);
            g.setColour (col::hot);
            g.setFont (sansFont (9.5f, true));
            g.drawText ("TP", badge, juce::Justification::centred, false);
            x += bw;
            rest -= bw;
        }

        g.setFont (monoFont (13.0f, isMeasured (s.integrated)));
        g.setColour (s.gainColours[(size_t) i]);
        g.drawText (s.gainTexts[i], juce::Rectangle<float> (x, row.getY(), rest, row.getHeight()),
                    juce::Justification::centredRight, true);
    }

    if (live)
        return;
    // The legend gets whatever height the rows left, after a gap of up to 6 px, and wraps to three
    // lines at most.
    cut (juce::jmin (C.getHeight(), 6.0f));
    g.setFont (sansFont (10.5f, false));
    g.setColour (col::dim.withAlpha (0.8f));
    g.drawFittedText (i18n::tr ("loud.legend"), C.toNearestInt(), juce::Justification::topLeft, 3);
}
} // namespace morv::ui
