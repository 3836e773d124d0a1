/*
 * Shows the parametric EQ bands as numbered nodes with their summed response over the spectrum,
 * and edits them by dragging, wheel and menu. The parameters hold the band state: the handlers
 * write to them and painting reads them back through readBand, so host automation shows up in the
 * same way. designBands turns the values into filter coefficients, from which the curves are
 * computed. The summed curve and the overlay are each cached under a key of what they depend on.
 * From mouseDown to mouseUp, dragBand names the band whose frequency and gain gestures are open,
 * and mouseUp must close both.
 */
#include "ParametricEqView.h"

#include "../editor/Drawing.h"
#include "../editor/Palette.h"
#include "../i18n/I18n.h"
#include "../processor/PluginProcessor.h"

#include <cmath>

namespace morv::ui
{
namespace
{
constexpr int numBands = morv::MasterEQ::numPeqBands;
}

ParametricEqView::ParametricEqView (MorvClipAudioProcessor& p) : EqViewBase (p)
{
    auto lookUp = [&p] (const juce::String& id) { return p.apvts.getParameter (id); };
    for (int b = 0; b < numBands; ++b)
    {
        auto& bp = bandParams[(size_t) b];
        // Parameter ids count bands from 1 while the arrays count from 0. An unknown id yields a
        // null pointer, which is why the drag handlers test before they open or close a gesture.
        bp.on = lookUp (ID::peq (b + 1, "_on"));
        bp.type = lookUp (ID::peq (b + 1, "_type"));
        bp.freq = lookUp (ID::peq (b + 1, "_freq"));
        bp.gain = lookUp (ID::peq (b + 1, "_gain"));
        bp.q = lookUp (ID::peq (b + 1, "_q"));
    }
    masterOn = lookUp (ID::peqOn);
}

ParametricEqView::~ParametricEqView() = default;

juce::Colour ParametricEqView::bandColour (int band) noexcept
{
    // One ARGB colour per band. If numBands grows without new entries here, the added ones are
    // zero and thus fully transparent.
    static constexpr juce::uint32 colours[numBands] = { 0xffff4d6d, 0xffff8a3d, 0xffffc53d, 0xffb8ff3d,
                                                        0xff3dff9a, 0xff2fe6ff, 0xff5b8cff, 0xffb06bff };
    return juce::Colour (colours[juce::jlimit (0, numBands - 1, band)]);
}

const char* ParametricEqView::typeName (int type) noexcept
{
    // The order is the numeric value of the type parameter. Types 0 to 2 use a gain and 3 to 5 do
    // not, a split that other methods test as type > 2 or type <= 2; the menu ids are these
    // indices plus 1.
    static constexpr const char* names[] = { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
    return names[juce::jlimit (0, 5, type)];
}

morv::MasterEQ::PeqBand ParametricEqView::readBand (int band) const noexcept
{
    // An index out of range reads the nearest valid band instead of running past the array.
    const auto& bp = bandParams[(size_t) juce::jlimit (0, numBands - 1, band)];
    morv::MasterEQ::PeqBand b;
    b.enabled = readParam (bp.on) > 0.5f;
    b.type = (int) readParam (bp.type);
    b.freq = readParam (bp.freq);
    b.gain = readParam (bp.gain);
    b.q = readParam (bp.q);
    return b;
}

juce::Point<float> ParametricEqView::nodePos (const morv::MasterEQ::PeqBand& band) const noexcept
{
    const auto m = mapping (rangeDb);
    // Types without a gain sit on the middle line, whatever their gain parameter still holds.
    return { m.xOfFreq (band.freq), band.type > 2 ? m.middle() : m.yOfDb (band.gain) };
}

int ParametricEqView::hit (juce::Point<float> point) const
{
    // Starting at the reach of 16 px makes the limit and the search one test. Of two nodes 10 and
    // 6 px away the second wins; at equal distance the lower band does. Bands that are off count
    // too, so a press can switch them on.
    float best = 16.0f;
    int result = -1;
    for (int b = 0; b < numBands; ++b)
    {
        const float d = point.getDistanceFrom (nodePos (readBand (b)));
        if (d < best)
        {
            best = d;
            result = b;
        }
    }
    return result;
}

// Coefficients are made for each band, even a disabled one; the audible flag then decides which
// bands enter the curves.
std::array<ParametricEqView::BandDesign, morv::MasterEQ::numPeqBands> ParametricEqView::designBands() const noexcept
{
    const double fs = processor.currentSampleRate.load();
    std::array<BandDesign, numBands> out;
    for (int b = 0; b < numBands; ++b)
    {
        auto& d = out[(size_t) b];
        d.band = readBand (b);
        d.coeffs = morv::BiquadCoeffs::make (d.band.type, fs, d.band.freq, d.band.q, d.band.gain);
        // A bell or shelf near 0 dB is flat and can be skipped, whereas cuts and the notch shape
        // the sound whatever their gain value says.
        d.audible = d.band.enabled && (d.band.type > 2 || std::abs (d.band.gain) >= 0.01f);
    }
    return out;
}

// The returned reference points at the cache, so its contents change with the next call that finds
// a different key.
const std::vector<juce::Point<float>>& ParametricEqView::combinedResponsePoints() const
{
    const auto bands = designBands();
    ResponseKey key;
    for (size_t b = 0; b < bands.size(); ++b)
        key.bands[b] = bands[b].band;
    key.sampleRate = processor.currentSampleRate.load();
    key.width = getWidth();
    key.height = getHeight();
    if (key == responseKey)
        return responseCache;

    // The key is stored before the width test. A view without plot width therefore keeps an empty
    // curve and path until a key value changes.
    responseKey = key;
    responseCache.clear();
    responsePath.clear();
    const auto m = mapping (rangeDb);
    if (m.plotW <= 0.0f)
        return responseCache;
    // One point per 1.5 px plus spare room: a 600 px plot reserves 402 and the loop fills 401.
    responseCache.reserve ((size_t) (m.plotW / 1.5f) + 2);
    for (float x = m.left; x <= m.right(); x += 1.5f)
    {
        const double phi = phiOf (m.freqOfX (x), key.sampleRate);
        double sum = 0.0;
        // Filters in series multiply their magnitudes, which is a sum in dB: +6 from one band and
        // -2 from another draw +4.
        for (const auto& d : bands)
            if (d.audible)
                sum += magnitudeDbAt (d.coeffs, phi);
        responseCache.push_back ({ x, m.yOfDb ((float) sum) });
    }
    // Rebuilt together with the points, so the path that paintCurvesAndNodes strokes matches the
    // cache.
    responsePath = pathThrough (responseCache);
    return responseCache;
}

// Band index 2 as a bell at 2500 Hz with +3 dB reads "EQ3  Bell   2.5kHz   +3.0 dB   Q 0.71".
// Below 1000 Hz the frequency is a whole number without the k.
juce::String ParametricEqView::valueLine (int band) const
{
    const auto b = readBand (band);
    juce::String s = "EQ" + juce::String (band + 1) + "  " + typeName (b.type) + "   ";
    s << (b.freq < 1000.0f ? juce::String (juce::roundToInt (b.freq)) : juce::String (b.freq / 1000.0f, 1) + "k") << "Hz";
    if (b.type >= 0 && b.type <= 2)
        s << "   " << (b.gain > 0.0f ? "+" : "") << juce::String (b.gain, 1) << " dB";
    s << "   Q " << juce::String (b.q, 2);
    if (! b.enabled)
        s << "   " << morv::i18n::tr ("eq.offmark");
    return s;
}

void ParametricEqView::paint (juce::Graphics& g)
{
    paintBackground (g, rangeDb);

    const auto bands = designBands();
    OverlayKey key;
    // The key has to hold everything paintCurvesAndNodes draws from, or the cached overlay goes
    // stale. The translated texts are part of it so that a language change is noticed.
    for (size_t b = 0; b < bands.size(); ++b)
        key.response.bands[b] = bands[b].band;
    key.response.sampleRate = processor.currentSampleRate.load();
    key.response.width = getWidth();
    key.response.height = getHeight();
    key.hoverBand = hoverBand;
    key.dragBand = dragBand;
    key.eqOn = readParam (masterOn) > 0.5f;
    key.hint = morv::i18n::tr ("eq.hint");
    if (! key.eqOn)
        key.offText = morv::i18n::tr ("eq.off.p");
    // bands is captured by reference and lives only in this call, so the callback must not be kept
    // for later use.
    overlay.paint (g, *this, getLocalBounds().toFloat(), physicalScale (g), key,
                   [this, &bands, eqOn = key.eqOn] (juce::Graphics& lg) { paintCurvesAndNodes (lg, bands, eqOn); });
}

void ParametricEqView::paintCurvesAndNodes (juce::Graphics& g, const std::array<BandDesign, morv::MasterEQ::numPeqBands>& bands,
                                            bool eqOn)
{
    const auto m = mapping (rangeDb);
    const double fs = processor.currentSampleRate.load();
    // The dragged band takes precedence, so its curve and value line stay up even if another node
    // was hovered last.
    const int focus = dragBand >= 0 ? dragBand : hoverBand;

    if (m.plotW > 0.0f && m.plotH > 0.0f)
    {
        juce::Graphics::ScopedSaveState save (g);
        // Clips only the curves. The saved state ends with this block, so nodes at the edge of the
        // plot are still drawn whole.
        g.reduceClipRegion (m.plotArea().getSmallestIntegerContainer());

        if (focus >= 0 && bands[(size_t) focus].audible)
        {
            const auto& c = bands[(size_t) focus].coeffs;
            juce::Path curve;
            curve.preallocateSpace (3 * ((int) (m.plotW / 2.0f) + 2));
            for (float x = m.left; x <= m.right(); x += 2.0f)
            {
                const juce::Point<float> p (x, m.yOfDb ((float) magnitudeDbAt (c, phiOf (m.freqOfX (x), fs))));
                if (x == m.left)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
            }
            // A copy is closed along the middle line for the fill. The original stays open,
            // otherwise the stroke would also run down the sides and along that line.
            auto area = curve;
            area.lineTo (m.right(), m.middle());
            area.lineTo (m.left, m.middle());
            area.closeSubPath();
            const auto colour = bandColour (focus);
            g.setColour (colour.withAlpha (0.16f));
            g.fillPath (area);
            g.setColour (colour.withAlpha (0.6f));
            g.strokePath (curve, juce::PathStrokeType (1.2f));
        }

        // Called for its side effect: it brings responsePath up to date before the path is
        // stroked.
        combinedResponsePoints();
        strokeGlow (g, responsePath, eqOn ? col::cyan : col::dim, 2.2f);
    }

    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = bands[(size_t) i].band;
        const auto p = nodePos (band);
        const bool big = i == dragBand || i == hoverBand;
        const float r = big ? 11.0f : 9.0f;
        const auto colour = bandColour (i);
        // Takes a diameter, so 2r is the node itself and 4r a halo of twice its radius: 22 px
        // around a hovered node of 11.
        const auto disc = [&p] (float diameter) { return juce::Rectangle<float> (diameter, diameter).withCentre (p); };
        if (band.enabled)
        {
            g.setColour (colour.withAlpha (big ? 0.35f : 0.15f));
            // The halo goes first and the node's disc over it, which leaves the glow mainly around
            // the rim.
            g.fillEllipse (disc (4.0f * r));
            g.setColour (col::bg0);
            g.fillEllipse (disc (2.0f * r));
        }
        else
        {
            g.setColour (col::bg0.withAlpha (0.6f));
            g.fillEllipse (disc (2.0f * r));
        }
        const auto ring = band.enabled ? colour : colour.withAlpha (0.35f);
        g.setColour (ring);
        g.drawEllipse (disc (2.0f * r), 2.0f);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText (juce::String (i + 1), disc (2.0f * r), juce::Justification::centred, false);
    }

    const juce::Rectangle<float> textBox (m.left + 40.0f, m.top + 6.0f, juce::jmax (m.plotW - 80.0f, 0.0f),
                                          juce::jmin (juce::jmax (m.plotH - 12.0f, 0.0f), 16.0f));
    if (focus < 0)
    {
        g.setFont (juce::Font (11.0f));
        g.setColour (col::dim.withAlpha (0.8f));
        g.drawText (morv::i18n::tr ("eq.hint"), textBox, juce::Justification::centredRight, true);
    }
    else
    {
        g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::bold));
        g.setColour (bandColour (focus));
        g.drawText (valueLine (focus), textBox, juce::Justification::centredRight, true);
    }

    // Drawn last so that it dims curves, nodes and text alike. It is only a visual cue: the mouse
    // handlers do not look at the master switch.
    if (! eqOn)
    {
        g.setColour (col::bg0.withAlpha (0.45f));
        g.fillRoundedRectangle (m.plotArea(), 8.0f);
        g.setColour (col::dim);
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawText (morv::i18n::tr ("eq.off.p"), m.plotArea(), juce::Justification::centred, false);
    }
}

//==============================================================================
void ParametricEqView::mouseMove (const juce::MouseEvent& e)
{
    const int h = hit (e.position);
    if (h != hoverBand)
    {
        hoverBand = h;
        repaint();
    }
    setMouseCursor (h >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void ParametricEqView::mouseExit (const juce::MouseEvent&)
{
    hoverBand = -1;
    repaint();
}

void ParametricEqView::mouseDown (const juce::MouseEvent& e)
{
    dragBand = hit (e.position);
    if (dragBand < 0)
        return;
    if (e.mods.isRightButtonDown())
    {
        const int band = dragBand;
        // Cleared before the menu opens, so the drag and release of this right click return early
        // and never end a gesture that was not begun.
        dragBand = -1;
        showMenu (band);
        return;
    }
    auto& bp = bandParams[(size_t) dragBand];
    if (readParam (bp.on) <= 0.5f)
        writeParam (bp.on, 1.0f);
    // Both gestures open whatever the band type is, and mouseUp closes the same two, so a type
    // change during the drag cannot leave one open.
    if (bp.freq != nullptr)
        bp.freq->beginChangeGesture();
    if (bp.gain != nullptr)
        bp.gain->beginChangeGesture();
    // mouseDrag works from this starting point and not from its previous step, so rounding in the
    // parameters does not add up along the way.
    dragStart = e.position;
    dragStartFreq = readParam (bp.freq);
    dragStartGain = readParam (bp.gain);
    repaint();
}

void ParametricEqView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragBand < 0)
        return;
    const auto m = mapping (rangeDb);
    auto& bp = bandParams[(size_t) dragBand];
    const float k = e.mods.isShiftDown() ? 0.2f : 1.0f;
    // The shift is made in pixels and converted back to a frequency, so the node follows the
    // pointer along the axis. With Shift held, 50 px of travel moves it by 10.
    setParamInGesture (bp.freq, m.freqOfX (m.xOfFreq (dragStartFreq) + k * (e.position.x - dragStart.x)));
    const int type = (int) readParam (bp.type);
    // Half the plot height stands for 18 dB, and y grows downwards, hence the minus. In a plot 200
    // high, 50 px up gives -50 / -100 * 18 = +9 dB, or +1.8 with Shift. The height test avoids a
    // division by zero.
    if (type >= 0 && type <= 2 && m.plotH > 0.0f)
        setParamInGesture (bp.gain, dragStartGain + k * (e.position.y - dragStart.y) / (-m.plotH / 2.0f) * 18.0f);
    repaint();
}

void ParametricEqView::mouseUp (const juce::MouseEvent&)
{
    if (dragBand < 0)
        return;
    auto& bp = bandParams[(size_t) dragBand];
    if (bp.freq != nullptr)
        bp.freq->endChangeGesture();
    if (bp.gain != nullptr)
        bp.gain->endChangeGesture();
    dragBand = -1;
    repaint();
}

void ParametricEqView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int b = hit (e.position);
    if (b < 0)
        return;
    auto* on = bandParams[(size_t) b].on;
    writeParam (on, readParam (on) > 0.5f ? 0.0f : 1.0f);
    repaint();
}

void ParametricEqView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    int b = hit (e.position);
    // With no node within reach of the pointer, the wheel acts on the band hovered last, if there
    // is one.
    if (b < 0)
        b = hoverBand;
    if (b < 0)
        return;
    auto* q = bandParams[(size_t) b].q;
    // Steps are ratios, so they feel alike at low and high Q and one up undoes one down: 1.0 to
    // 1.12 and back. Six steps up roughly double the value.
    writeParam (q, readParam (q) * (wheel.deltaY > 0.0f ? 1.12f : 1.0f / 1.12f));
    repaint();
}

//==============================================================================
juce::PopupMenu ParametricEqView::buildMenu (int band) const
{
    // Item ids are the contract with applyMenuResult: 1 to 6 are the type plus 1, 100 toggles the
    // band and 101 resets it. Id 0 is not available, since JUCE reports it when the menu is
    // dismissed.
    const auto b = readBand (band);
    juce::PopupMenu menu;
    for (int t = 0; t < 6; ++t)
        menu.addItem (t + 1, typeName (t), true, b.type == t);
    menu.addSeparator();
    menu.addItem (100, morv::i18n::tr (b.enabled ? "eq.bandoff" : "eq.bandon"));
    menu.addItem (101, morv::i18n::tr ("eq.reset"));
    return menu;
}

void ParametricEqView::showMenu (int band)
{
    if (band < 0 || band >= numBands)
        return;
    // The menu answers later, when the view may already be deleted; the safe pointer is null by
    // then. The band is captured by value because dragBand has been cleared.
    juce::Component::SafePointer<ParametricEqView> safe (this);
    buildMenu (band).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                    [safe, band] (int result)
                                    {
                                        if (safe != nullptr)
                                            safe->applyMenuResult (band, result);
                                    });
}

void ParametricEqView::applyMenuResult (int band, int result)
{
    if (band < 0 || band >= numBands || result == 0)
        return;
    auto& bp = bandParams[(size_t) band];
    // getDefaultValue is normalised, so it is converted to real units, the same units as the fixed
    // values written below.
    const auto defaultOf = [] (const juce::RangedAudioParameter* p)
    { return p != nullptr ? p->convertFrom0to1 (p->getDefaultValue()) : 0.0f; };

    if (result >= 1 && result <= 6)
        writeParam (bp.type, (float) (result - 1));
    else if (result == 100)
        writeParam (bp.on, readParam (bp.on) > 0.5f ? 0.0f : 1.0f);
    else if (result == 101)
    {
        // Gain and Q get fixed values, while frequency and type return to the parameter defaults,
        // so each band can have its own home frequency. The on/off state is left alone.
        writeParam (bp.gain, 0.0f);
        writeParam (bp.q, 0.71f);
        writeParam (bp.freq, defaultOf (bp.freq));
        writeParam (bp.type, defaultOf (bp.type));
    }
    repaint();
}
} // namespace morv::ui
