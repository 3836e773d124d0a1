#include "Spectrum3DView.h"

#include "../editor/Drawing.h"
#include "../editor/Palette.h"
#include "../i18n/I18n.h"
#include "../processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace morv::ui
{
namespace
{
constexpr float ln1000 = 6.9077554f;
constexpr float heightScale = 0.62f;
constexpr float wallX = -1.1f;

// Scene X of a frequency: -1 at 20 Hz, +1 at 20 kHz, logarithmic.
float sceneX (float f) noexcept { return 2.0f * std::log (f / 20.0f) / ln1000 - 1.0f; }
// Scene Z of a frame of the given age: newest in front (-0.9), oldest at the back.
float sceneZ (int age) noexcept { return (2.0f * (float) age / 55.0f - 1.0f) * 0.9f; }
// Height of a loudness reading: -40 LUFS on the floor, 0 LUFS at the top.
float lufsHeight (float lufs) noexcept { return heightScale * juce::jlimit (0.0f, 1.0f, (lufs + 40.0f) / 40.0f); }

juce::Font mono (float height, int style = juce::Font::plain)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, style);
}
} // namespace

Spectrum3DView::Spectrum3DView (MorvClipAudioProcessor& p) : processor (p)
{
    targetParam = p.apvts.getParameter (ID::target);
    lufsHistory.fill (-100.0f);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

Spectrum3DView::~Spectrum3DView() = default;

float Spectrum3DView::bandEdge (int i) noexcept
{
    return 20.0f * std::pow (1000.0f, (float) i / (float) numBands);
}

float Spectrum3DView::getHistory (int age, int band) const noexcept
{
    const int o = (frameIndex - juce::jlimit (0, numFrames - 1, age) + numFrames) % numFrames;
    return history[(size_t) o][(size_t) juce::jlimit (0, numBands - 1, band)];
}

void Spectrum3DView::visibilityChanged()
{
    if (isVisible())
        startTimerHz (25);
    else
        stopTimer();
}

void Spectrum3DView::timerCallback()
{
    if (! isShowing())
        return;
    computeFrame();
    repaint();
}

void Spectrum3DView::computeFrame() noexcept
{
    processor.copyRecentOutput (fftBuffer.data(), fftSize);
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

    const float fs = (float) processor.currentSampleRate.load();
    frameIndex = (frameIndex + 1) % numFrames;
    auto& frame = history[(size_t) frameIndex];

    for (int i = 0; i < numBands; ++i)
    {
        const float fLo = bandEdge (i), fHi = bandEdge (i + 1);
        const int lo = juce::jlimit (1, 1023, (int) (fLo / fs * (float) fftSize));
        const int hi = juce::jlimit (lo, 1023, (int) (fHi / fs * (float) fftSize));
        float peak = 0.0f;
        for (int k = lo; k <= hi; ++k)
            peak = juce::jmax (peak, fftBuffer[(size_t) k]);
        const float m = peak / 512.0f;
        const float level = m > 0.0f ? juce::jmax (-120.0f, 20.0f * std::log10 (m)) : -120.0f;

        const float fc = std::sqrt (fLo * fHi);
        const float u = (3.0f * std::log2 (fc / 1000.0f) + level + 84.0f) / 84.0f;
        const float v = std::pow (juce::jlimit (0.0f, 1.0f, u), 1.8f);
        auto& b = bands[(size_t) i];
        b += (v - b) * (v > b ? 0.7f : 0.25f);
        frame[(size_t) i] = b;
    }

    lufsHistory[(size_t) frameIndex] = processor.outputMeter.momentary.load();
}

//==============================================================================
void Spectrum3DView::mouseDown (const juce::MouseEvent& e)
{
    dragStartPos = e.position;
    dragStartYaw = yaw;
    dragStartPitch = pitch;
}

void Spectrum3DView::mouseDrag (const juce::MouseEvent& e)
{
    const auto d = e.position - dragStartPos;
    yaw = juce::jlimit (minYaw, maxYaw, dragStartYaw + 0.006f * d.x);
    pitch = juce::jlimit (minPitch, maxPitch, dragStartPitch + 0.005f * d.y);
    repaint();
}

void Spectrum3DView::mouseDoubleClick (const juce::MouseEvent&)
{
    yaw = defaultYaw;
    pitch = defaultPitch;
    zoom = 1.0f;
    repaint();
}

void Spectrum3DView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    zoom = juce::jlimit (minZoom, maxZoom, zoom * (wheel.deltaY > 0.0f ? 1.08f : 1.0f / 1.08f));
    repaint();
}

//==============================================================================
juce::Point<float> Spectrum3DView::project (float x, float y, float z) const noexcept
{
    const float x1 = x * cosYaw - z * sinYaw;
    const float z1 = x * sinYaw + z * cosYaw;
    const float y2 = y * cosPitch + z1 * sinPitch;
    const float z2 = z1 * cosPitch - y * sinPitch;
    const float k = scale * distance * 0.5f / (z2 + distance);
    return { centre.x + x1 * k, centre.y - y2 * k };
}

float Spectrum3DView::targetLufs() const noexcept
{
    const float raw = targetParam != nullptr ? targetParam->convertFrom0to1 (targetParam->getValue()) : 0.0f;
    const auto& list = MorvClipAudioProcessor::platforms();
    return list[(size_t) MorvClipAudioProcessor::platformIndex (raw)].lufs;
}

void Spectrum3DView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    centre = { bounds.getX() + 0.54f * bounds.getWidth(), bounds.getY() + 0.52f * bounds.getHeight() };
    scale = juce::jmin (0.8f * bounds.getHeight(), 0.5f * bounds.getWidth()) * zoom;
    cosYaw = std::cos (yaw);
    sinYaw = std::sin (yaw);
    cosPitch = std::cos (pitch);
    sinPitch = std::sin (pitch);

    const SceneKey key { getWidth(), getHeight(), yaw, pitch, zoom };
    floorCache.paint (g, *this, bounds, physicalScale (g), key, [this, bounds] (juce::Graphics& lg)
    {
        lg.setGradientFill (juce::ColourGradient (col::bg0.brighter (0.06f), 0.0f, bounds.getY(),
                                                  col::bg0, 0.0f, bounds.getBottom(), false));
        lg.fillRoundedRectangle (bounds, 8.0f);
        juce::Graphics::ScopedSaveState save (lg);
        lg.reduceClipRegion (getLocalBounds());
        drawFloor (lg);
    });

    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (getLocalBounds());
        drawWaterfall (g);
        drawLufsWall (g);
    }

    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (bounds, 8.0f, 1.0f);

    const auto inner = bounds.reduced (10.0f, 6.0f);
    g.setColour (col::dim);
    g.setFont (mono (11.0f));
    g.drawText (morv::i18n::tr ("3d.hint"), inner.withTop (inner.getBottom() - juce::jmin (14.0f, inner.getHeight())),
                juce::Justification::left, true);
}

void Spectrum3DView::drawFloor (juce::Graphics& g)
{
    g.setFont (mono (10.0f));
    static constexpr float freqs[] = { 30, 50, 100, 200, 500, 1000, 2000, 5000, 10000 };
    for (const float f : freqs)
    {
        const float x = sceneX (f);
        const auto s = project (x, 0.0f, -0.9f);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawLine ({ s, project (x, 0.0f, 0.9f) }, 1.0f);
        g.setColour (col::dim.withAlpha (0.8f));
        const auto label = f >= 1000.0f ? juce::String (f / 1000.0f, 1) + "k" : juce::String ((int) f);
        g.drawText (label, juce::Rectangle<float> (s.x - 20.0f, s.y + 4.0f, 40.0f, 12.0f), juce::Justification::centred, false);
    }
    static constexpr float depths[] = { -0.9f, -0.45f, 0.0f, 0.45f, 0.9f };
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    for (const float z : depths)
        g.drawLine ({ project (-1.0f, 0.0f, z), project (1.0f, 0.0f, z) }, 1.0f);
}

void Spectrum3DView::drawWaterfall (juce::Graphics& g)
{
    for (int b = 0; b < numFrames; ++b)
        order[(size_t) b] = { sceneZ (b) * cosYaw * cosPitch, b };
    std::sort (order.begin(), order.end(), [] (const auto& a, const auto& c)
               { return a.first > c.first || (a.first == c.first && a.second < c.second); });

    const auto hotGold = col::gold.interpolatedWith (col::hot, 0.8f);
    for (const auto& [key, b] : order)
    {
        juce::ignoreUnused (key);
        const auto& row = history[(size_t) ((frameIndex - b + numFrames) % numFrames)];
        const float z = sceneZ (b);
        const float fade = 1.0f - (float) b / 56.0f;

        rowPath.clear();
        topPath.clear();
        rowPath.startNewSubPath (project (-1.0f, 0.0f, z));
        float peak = 0.0f;
        for (int i = 0; i < numBands; ++i)
        {
            const float v = row[(size_t) i];
            peak = juce::jmax (peak, v);
            const auto p = project (2.0f * (float) i / 79.0f - 1.0f, heightScale * v, z);
            rowPath.lineTo (p);
            if (i == 0)
                topPath.startNewSubPath (p);
            else
                topPath.lineTo (p);
        }
        rowPath.lineTo (project (1.0f, 0.0f, z));
        rowPath.closeSubPath();

        const auto top = project (0.0f, heightScale, z), floor = project (0.0f, 0.0f, z);
        juce::ColourGradient fill (hotGold.withAlpha (0.55f * fade), top, col::violet.withAlpha (0.1f * fade), floor, false);
        fill.addColour (0.45, col::cyan.withAlpha (0.35f * fade));
        g.setGradientFill (fill);
        g.fillPath (rowPath);
        g.setColour (col::bg0.withAlpha (0.35f * fade));
        g.strokePath (rowPath, juce::PathStrokeType (0.6f));

        const float p = juce::jlimit (0.0f, 1.0f, peak);
        const auto colour = p < 0.4f    ? col::violet.interpolatedWith (col::cyan, p / 0.4f)
                            : p < 0.75f ? col::cyan.interpolatedWith (col::gold, (p - 0.4f) / 0.35f)
                                        : col::gold.interpolatedWith (col::hot, (p - 0.75f) * 4.0f);
        if (b == 0)
            strokeGlow (g, topPath, colour, 1.8f);
        else
        {
            g.setColour (colour.withAlpha (0.55f * fade));
            g.strokePath (topPath, juce::PathStrokeType (b % 6 == 0 ? 1.0f : 0.6f));
        }
    }
}

juce::Rectangle<float> Spectrum3DView::wallFrameArea() const noexcept
{
    juce::Rectangle<float> area;
    for (const float y : { 0.0f, heightScale })
        for (const float z : { -0.9f, 0.9f })
            area = area.getUnion (juce::Rectangle<float> (project (wallX, y, z), project (wallX, y, z)).expanded (2.0f));
    static constexpr float grid[] = { -36, -24, -14, -8, -4 };
    for (const float r : grid)
    {
        const auto s = project (wallX, lufsHeight (r), -0.9f);
        area = area.getUnion (juce::Rectangle<float> (s.x - 29.0f, s.y - 5.5f, 26.0f, 11.0f).expanded (2.0f));
    }
    return area.getIntersection (getLocalBounds().toFloat());
}

// The wall plane with its LUFS grid and labels: the part of the wall that only
// the view angles and the size change.
void Spectrum3DView::drawWallFrame (juce::Graphics& g)
{
    juce::Path wall;
    wall.startNewSubPath (project (wallX, 0.0f, -0.9f));
    wall.lineTo (project (wallX, heightScale, -0.9f));
    wall.lineTo (project (wallX, heightScale, 0.9f));
    wall.lineTo (project (wallX, 0.0f, 0.9f));
    wall.closeSubPath();
    g.setColour (col::panelHi.withAlpha (0.35f));
    g.fillPath (wall);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.strokePath (wall, juce::PathStrokeType (1.0f));

    static constexpr float grid[] = { -36, -24, -14, -8, -4 };
    g.setFont (mono (9.5f));
    for (const float r : grid)
    {
        const float y = lufsHeight (r);
        const auto s = project (wallX, y, -0.9f);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawLine ({ s, project (wallX, y, 0.9f) }, 1.0f);
        g.setColour (col::dim.withAlpha (0.7f));
        g.drawText (juce::String ((int) r), juce::Rectangle<float> (s.x - 29.0f, s.y - 5.5f, 26.0f, 11.0f),
                    juce::Justification::centredRight, false);
    }
}

void Spectrum3DView::drawLufsWall (juce::Graphics& g)
{
    const SceneKey key { getWidth(), getHeight(), yaw, pitch, zoom };
    wallCache.paint (g, *this, wallFrameArea(), physicalScale (g), key, [this] (juce::Graphics& lg) { drawWallFrame (lg); });

    const float target = targetLufs();
    {
        juce::Path line, dashed;
        line.startNewSubPath (project (wallX, lufsHeight (target), -0.9f));
        line.lineTo (project (wallX, lufsHeight (target), 0.9f));
        const float dashes[] = { 6.0f, 4.0f };
        juce::PathStrokeType (1.4f).createDashedStroke (dashed, line, dashes, 2);
        g.setColour (col::gold.withAlpha (0.9f));
        g.fillPath (dashed);
    }

    juce::Path curve, area;
    area.startNewSubPath (project (wallX, 0.0f, -0.9f));
    juce::Point<float> newest;
    for (int a = 0; a < numFrames; ++a)
    {
        const float l = lufsHistory[(size_t) ((frameIndex - a + numFrames) % numFrames)];
        const auto q = project (wallX, lufsHeight (l), sceneZ (a));
        if (a == 0)
        {
            curve.startNewSubPath (q);
            newest = q;
        }
        else
            curve.lineTo (q);
        area.lineTo (q);
    }
    area.lineTo (project (wallX, 0.0f, 0.9f));
    area.closeSubPath();

    const float l0 = lufsHistory[(size_t) frameIndex];
    const auto colour = l0 <= -99.0f                 ? col::dim
                        : std::abs (l0 - target) < 1 ? col::green
                        : l0 > target                ? col::orange
                                                     : col::cyan;
    g.setColour (colour.withAlpha (0.16f));
    g.fillPath (area);
    strokeGlow (g, curve, colour, 2.0f);

    g.setColour (colour);
    g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (newest));
    g.setFont (mono (13.0f, juce::Font::bold));
    g.drawText ((l0 <= -99.0f ? juce::String ("--.-") : juce::String (l0, 1)) + " LUFS",
                juce::Rectangle<float> (newest.x - 40.0f, newest.y - 24.0f, 110.0f, 16.0f), juce::Justification::left, true);

    const auto s = project (wallX, lufsHeight (target), 0.9f);
    g.setFont (mono (10.0f));
    g.setColour (col::gold);
    g.drawText (morv::i18n::tr ("3d.target") + " " + juce::String ((int) target),
                juce::Rectangle<float> (s.x + 6.0f, s.y - 6.0f, 80.0f, 12.0f), juce::Justification::left, true);
}
} // namespace morv::ui
