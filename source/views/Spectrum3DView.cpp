/*
 * Draws a 3D scene of the recent output: a waterfall of past spectra over a frequency grid, with
 * loudness history on a side wall. A timer tick runs computeFrame, which advances frameIndex and
 * writes one spectrum row and one loudness reading into ring buffers sharing that index, then asks
 * for a repaint. Painting first sets the camera (centre, scale, sines and cosines) that project
 * reads, so nothing may be projected before that. The floor and wall frame go through cached
 * layers, older rows are rasterised by hand into one image, and the newest row is drawn on top
 * with paths.
 */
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
// Natural logarithm of 1000, the ratio of 20 kHz to 20 Hz, so sceneX spans exactly three decades.
// For 1 kHz it gives 2 * 3.912 / 6.908 - 1, about 0.13.
constexpr float ln1000 = 6.9077554f;
// Scene height of a band at 1 and of a 0 LUFS reading, so the rows and the wall share one vertical
// extent.
constexpr float heightScale = 0.62f;
// The loudness wall stands just outside the low end of the rows, which begin at x = -1.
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
    // May be null if the parameter is not found; targetLufs checks for that before using it.
    targetParam = p.apvts.getParameter (ID::target);
    // Slots not yet written read as "no measurement": -100 lies below the -99 test in drawLufsWall
    // and is clamped to the floor by lufsHeight.
    lufsHistory.fill (-100.0f);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

Spectrum3DView::~Spectrum3DView() = default;

float Spectrum3DView::bandEdge (int i) noexcept
{
    // Edges are spaced by equal ratios: i = 0 gives 20 Hz, i = numBands gives 20 kHz, and the
    // midpoint gives about 632 Hz.
    return 20.0f * std::pow (1000.0f, (float) i / (float) numBands);
}

float Spectrum3DView::getHistory (int age, int band) const noexcept
{
    // Age 0 is the newest frame. Clamping the age first keeps the sum positive, so the remainder
    // is a valid slot even when frameIndex is smaller than the age.
    const int o = (frameIndex - juce::jlimit (0, numFrames - 1, age) + numFrames) % numFrames;
    return history[(size_t) o][(size_t) juce::jlimit (0, numBands - 1, band)];
}

void Spectrum3DView::visibilityChanged()
{
    // The timer runs just while this component's own visible flag is set, so a hidden view does no
    // FFT work.
    if (isVisible())
        startTimerHz (25);
    else
        stopTimer();
}

void Spectrum3DView::timerCallback()
{
    // The visible flag can be set while a parent is hidden or the window is minimised. The tick is
    // then skipped, so the history pauses rather than recording frames.
    if (! isShowing())
        return;
    computeFrame();
    repaint();
}

void Spectrum3DView::computeFrame() noexcept
{
    processor.copyRecentOutput (fftBuffer.data(), fftSize);
    // The frequency-only transform works in place and needs a buffer of twice the FFT size, with
    // the samples in the first half. The second half still holds remains of the previous
    // transform, so it is cleared.
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

    const float fs = (float) processor.currentSampleRate.load();
    // The index moves before the writes, so between calls frameIndex names the newest complete
    // frame, as the readers expect.
    frameIndex = (frameIndex + 1) % numFrames;
    auto& frame = history[(size_t) frameIndex];

    for (int i = 0; i < numBands; ++i)
    {
        const float fLo = bandEdge (i), fHi = bandEdge (i + 1);
        // Bin 0 (DC) is left out, and hi is never below lo, so a low band narrower than one bin
        // still reads one. Neighbouring low bands may therefore share a bin.
        const int lo = juce::jlimit (1, 1023, (int) (fLo / fs * (float) fftSize));
        const int hi = juce::jlimit (lo, 1023, (int) (fHi / fs * (float) fftSize));
        float peak = 0.0f;
        for (int k = lo; k <= hi; ++k)
            peak = juce::jmax (peak, fftBuffer[(size_t) k]);
        // A peak of 512 counts as 0 dB. Silence takes the -120 dB branch, which avoids the
        // logarithm of zero.
        const float m = peak / 512.0f;
        const float level = m > 0.0f ? juce::jmax (-120.0f, 20.0f * std::log10 (m)) : -120.0f;

        const float fc = std::sqrt (fLo * fHi);
        // Adds a tilt of 3 dB per octave around 1 kHz and maps -84..0 dB to 0..1. A 1 kHz band at
        // -42 dB gives u = 0.5, and the power of 1.8 lowers that to about 0.29, which holds quiet
        // bands near the floor.
        const float u = (3.0f * std::log2 (fc / 1000.0f) + level + 84.0f) / 84.0f;
        const float v = std::pow (juce::jlimit (0.0f, 1.0f, u), 1.8f);
        auto& b = bands[(size_t) i];
        // Rises fast and falls slowly: from 0 towards 1 a band goes to 0.7, then 0.91; from 1
        // towards 0 it goes to 0.75, then about 0.56. The bands array carries this state between
        // frames, and the history stores the smoothed value.
        b += (v - b) * (v > b ? 0.7f : 0.25f);
        frame[(size_t) i] = b;
    }

    // Stored in the same slot as the spectrum row, so a point on the wall curve lines up in depth
    // with the row of its age.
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
    // Angles are worked out from the press position and not from the last event, so rounding and
    // clamping do not build up over a drag. Moving 100 px to the right adds 0.6 rad of yaw, up to
    // maxYaw.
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
    // The step depends on the sign of the wheel movement, not its size. The two factors are
    // reciprocal, so one step in and one step out cancel unless a limit was reached.
    zoom = juce::jlimit (minZoom, maxZoom, zoom * (wheel.deltaY > 0.0f ? 1.08f : 1.0f / 1.08f));
    repaint();
}

//==============================================================================
juce::Point<float> Spectrum3DView::project (float x, float y, float z) const noexcept
{
    // Turns the point by yaw about the vertical axis, then by pitch about the horizontal one. A
    // smaller z2 is nearer to the viewer.
    const float x1 = x * cosYaw - z * sinYaw;
    const float z1 = x * sinYaw + z * cosYaw;
    const float y2 = y * cosPitch + z1 * sinPitch;
    const float z2 = z1 * cosPitch - y * sinPitch;
    // Perspective factor: at z2 = 0 one scene unit is scale / 2 pixels, and nearer points get
    // more. The depth z2 must stay above -distance, or the division would flip or blow up.
    const float k = scale * distance * 0.5f / (z2 + distance);
    return { centre.x + x1 * k, centre.y - y2 * k };
}

float Spectrum3DView::targetLufs() const noexcept
{
    // The normalised value is turned back into the parameter's own range, which platformIndex maps
    // to a list entry. A missing parameter counts as 0.
    const float raw = targetParam != nullptr ? targetParam->convertFrom0to1 (targetParam->getValue()) : 0.0f;
    const auto& list = MorvClipAudioProcessor::platforms();
    return list[(size_t) MorvClipAudioProcessor::platformIndex (raw)].lufs;
}

void Spectrum3DView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // These members are the camera that project reads. They are set before any drawing, including
    // the cached layers, whose callbacks project points too.
    centre = { bounds.getX() + 0.54f * bounds.getWidth(), bounds.getY() + 0.52f * bounds.getHeight() };
    // The tighter of the two dimensions decides: an 800 x 300 view at zoom 1 gives min (240, 400)
    // = 240, or 120 px per scene unit at the middle depth.
    scale = juce::jmin (0.8f * bounds.getHeight(), 0.5f * bounds.getWidth()) * zoom;
    cosYaw = std::cos (yaw);
    sinYaw = std::sin (yaw);
    cosPitch = std::cos (pitch);
    sinPitch = std::sin (pitch);

    // Holds what the floor drawing depends on: the size, the two angles and the zoom. Anything
    // further that drawFloor comes to read has to join the key, or a stale layer could be shown.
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
        drawWaterfall (g, physicalScale (g));
        drawLufsWall (g);
    }

    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (bounds, 8.0f, 1.0f);

    const auto inner = bounds.reduced (10.0f, 6.0f);
    g.setColour (col::dim);
    g.setFont (mono (11.0f));
    // The hint takes the bottom 14 px, or less when the view is too low to hold that much.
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
        // The front end of the grid line, where its label hangs 4 px below.
        const auto s = project (x, 0.0f, -0.9f);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawLine ({ s, project (x, 0.0f, 0.9f) }, 1.0f);
        g.setColour (col::dim.withAlpha (0.8f));
        // From 1 kHz up the label is in kilohertz with one decimal: 2000 reads "2.0k", while 500
        // stays "500".
        const auto label = f >= 1000.0f ? juce::String (f / 1000.0f, 1) + "k" : juce::String ((int) f);
        g.drawText (label, juce::Rectangle<float> (s.x - 20.0f, s.y + 4.0f, 40.0f, 12.0f), juce::Justification::centred, false);
    }
    static constexpr float depths[] = { -0.9f, -0.45f, 0.0f, 0.45f, 0.9f };
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    for (const float z : depths)
        g.drawLine ({ project (-1.0f, 0.0f, z), project (1.0f, 0.0f, z) }, 1.0f);
}

namespace
{
// Colour of a row's top line from the row's highest band.
juce::Colour topLineColour (float peak) noexcept
{
    // Three blends meet at 0.4 and 0.75, and each runs its own fraction from 0 to 1, so the colour
    // has no jump. A peak of 0.575 lies halfway between cyan and gold.
    const float p = juce::jlimit (0.0f, 1.0f, peak);
    return p < 0.4f    ? col::violet.interpolatedWith (col::cyan, p / 0.4f)
           : p < 0.75f ? col::cyan.interpolatedWith (col::gold, (p - 0.4f) / 0.35f)
                       : col::gold.interpolatedWith (col::hot, (p - 0.75f) * 4.0f);
}

juce::ColourGradient rowGradient (juce::Point<float> top, juce::Point<float> floor, float fade)
{
    // Runs from full band height down to the floor. The fade scales the alpha of all three stops,
    // so older rows grow fainter without a change of hue.
    juce::ColourGradient fill (col::gold.interpolatedWith (col::hot, 0.8f).withAlpha (0.55f * fade), top,
                               col::violet.withAlpha (0.1f * fade), floor, false);
    fill.addColour (0.45, col::cyan.withAlpha (0.35f * fade));
    return fill;
}

// Length of [a, b] inside the pixel row [y, y + 1].
inline float overlap (float a, float b, float y) noexcept
{
    // Disjoint intervals would give a negative length, hence the clamp. The span [2.25, 2.75]
    // covers 0.5 of row 2, and an empty span covers nothing.
    return juce::jmax (0.0f, juce::jmin (b, y + 1.0f) - juce::jmax (a, y));
}

// Premultiplied source over destination, both as native ARGB words. With every
// source channel at most its alpha a, a channel ends at most d (256 - a) / 256 + a,
// never above 255: unlike PixelARGB::blend, no clamping is needed.
inline void blendOver (juce::uint32& d, juce::uint32 s) noexcept
{
    // Works on two channels per multiplication; 255 * 256 still fits in 16 bits, so they cannot
    // spill into each other. Alpha 0 gives a factor of 256 and leaves d unchanged; alpha 255 gives
    // 1, which shifts every old channel to 0.
    const juce::uint32 inverse = 256 - (s >> 24);
    const juce::uint32 rb = (((d & 0x00ff00ffu) * inverse) >> 8) & 0x00ff00ffu;
    const juce::uint32 ag = (((d >> 8) & 0x00ff00ffu) * inverse) & 0xff00ff00u;
    d = s + rb + ag;
}

// A premultiplied ARGB word times a coverage of 0 to 256.
inline juce::uint32 scaled (juce::uint32 s, juce::uint32 coverage) noexcept
{
    // A coverage of 256 returns the word unchanged and 128 halves it. Rounding down treats all
    // channels alike, so none ends up above its alpha, which blendOver relies on.
    return ((((s & 0x00ff00ffu) * coverage) >> 8) & 0x00ff00ffu) | ((((s >> 8) & 0x00ff00ffu) * coverage) & 0xff00ff00u);
}

// Coverage 0 to 1 as 0 to 256.
inline juce::uint32 toAlpha (float coverage) noexcept
{
    // The top value is 256 rather than 255 so that full coverage leaves the colour exact after the
    // shift by 8.
    return (juce::uint32) juce::jlimit (0, 256, (int) (coverage * 256.0f + 0.5f));
}

float rowPeak (const std::array<float, Spectrum3DView::numBands>& row) noexcept
{
    return *std::max_element (row.begin(), row.end());
}
} // namespace

void Spectrum3DView::drawWaterfall (juce::Graphics& g, float deviceScale)
{
    // The key is the depth z2 that project would give the middle of the row's floor line, paired
    // with the row's age.
    for (int b = 0; b < numFrames; ++b)
        order[(size_t) b] = { sceneZ (b) * cosYaw * cosPitch, b };
    // Farthest first, so nearer rows paint over those behind them. Equal depths fall back to age,
    // which keeps the order the same from frame to frame.
    std::sort (order.begin(), order.end(), [] (const auto& a, const auto& c)
               { return a.first > c.first || (a.first == c.first && a.second < c.second); });

    float left = 1.0e9f, right = -1.0e9f, top = 1.0e9f, bottom = -1.0e9f;
    for (int b = 0; b < numFrames; ++b)
    {
        const auto& row = history[(size_t) ((frameIndex - b + numFrames) % numFrames)];
        const float z = sceneZ (b);
        auto& pts = rowPoints[(size_t) b];
        // Point order matters to the code below: the first and last points are the floor corners,
        // and points 1 to numBands are the band tops between them.
        pts[0] = project (-1.0f, 0.0f, z);
        // Dividing by 79 puts band 0 at x = -1 and band 79 at x = +1, above the floor corners.
        for (int i = 0; i < numBands; ++i)
            pts[(size_t) i + 1] = project (2.0f * (float) i / 79.0f - 1.0f, heightScale * row[(size_t) i], z);
        pts[rowPointCount - 1] = project (1.0f, 0.0f, z);
        // The newest row needs its points for drawNewestRow, but it is not part of the image and
        // so must not enlarge the image's area.
        if (b == 0)
            continue;
        for (const auto& p : pts)
        {
            left = juce::jmin (left, p.x);
            right = juce::jmax (right, p.x);
            top = juce::jmin (top, p.y);
            bottom = juce::jmax (bottom, p.y);
        }
    }

    // Within the view's limits cos (yaw) and cos (pitch) stay positive, so the
    // newest row is always the front one: the older rows all go into the image first.
    const auto area = juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom)
                          .expanded (2.0f)
                          .getIntersection (getLocalBounds().toFloat());
    const auto phase = CachedLayer::devicePhase (*this, deviceScale);
    rowsPixelArea = area.isEmpty() ? juce::Rectangle<int>() : CachedLayer::deviceArea (area, deviceScale, phase);
    if (! rowsPixelArea.isEmpty())
    {
        const int w = rowsPixelArea.getWidth(), h = rowsPixelArea.getHeight();
        // The image is kept while its size stays the same. It has to be cleared then, because the
        // rows are blended over whatever it already holds.
        if (! rowsImage.isValid() || rowsImage.getWidth() != w || rowsImage.getHeight() != h)
            rowsImage = juce::Image (juce::Image::ARGB, w, h, true);
        else
            rowsImage.clear (rowsImage.getBounds());
        // Four samples per pixel column, the horizontal resolution of the edge smoothing.
        const auto subColumns = (size_t) (4 * w);
        if (spanTop.size() != subColumns)
        {
            spanTop.resize (subColumns);
            spanBottom.resize (subColumns);
            topStretch.resize (subColumns);
            bottomStretch.resize (subColumns);
            lineTop.resize (subColumns);
            lineStretch.resize (subColumns);
        }
        // Added to a position times deviceScale, this gives coordinates inside rowsImage. The
        // translation used for drawing the image below undoes it.
        const auto origin = phase - rowsPixelArea.getPosition().toFloat();
        for (const auto& [key, b] : order)
        {
            juce::ignoreUnused (key);
            if (b != 0)
                rasteriseRow (b, origin, deviceScale);
        }

        juce::Graphics::ScopedSaveState save (g);
        // Images are drawn with the current opacity, which earlier drawing may have left below 1.
        g.setOpacity (1.0f);
        constexpr float bias = 1.0f / 512.0f; // see CachedLayer::draw
        g.drawImageTransformed (rowsImage, juce::AffineTransform::translation ((float) rowsPixelArea.getX() - phase.x + bias,
                                                                               (float) rowsPixelArea.getY() - phase.y + bias)
                                               .scaled (1.0f / deviceScale));
    }
    // Comes after the image so that the front row covers the older ones.
    drawNewestRow (g);
}

// One older row into rowsImage: its fill with the vertical gradient, the dark
// outline along its edges, and its top line. Each quarter of a
// device pixel column samples the row's span there; a pixel's coverage is the
// mean of its four samples' overlaps, which smooths the edges like the
// framework's anti-aliasing does. A stroke of width w over an edge of slope m
// covers w * sqrt (1 + m^2) of a column (the edge's stretch).
void Spectrum3DView::rasteriseRow (int b, juce::Point<float> origin, float s)
{
    const int w = rowsImage.getWidth(), h = rowsImage.getHeight();
    std::array<juce::Point<float>, rowPointCount> d;
    float xMin = 1.0e9f, xMax = -1.0e9f;
    for (size_t k = 0; k < d.size(); ++k)
    {
        d[k] = rowPoints[(size_t) b][k] * s + origin;
        xMin = juce::jmin (xMin, d[k].x);
        xMax = juce::jmax (xMax, d[k].x);
    }
    // Sample j has its centre at (j + 0.5) / 4 px. The range takes centres from xMin up to but not
    // including xMax: for xMin = 10.3, j0 is 41, with its centre at 10.375.
    const int j0 = juce::jmax (0, (int) std::ceil (xMin * 4.0f - 0.5f));
    const int j1 = juce::jmin (4 * w - 1, (int) std::ceil (xMax * 4.0f - 0.5f) - 1);
    if (j0 > j1)
        return;
    // The sample arrays are shared by all rows, so the range this row uses is reset first. Entries
    // outside j0..j1 may hold another row's values and must not be read.
    std::fill (spanTop.begin() + j0, spanTop.begin() + j1 + 1, 1.0e9f);
    std::fill (spanBottom.begin() + j0, spanBottom.begin() + j1 + 1, -1.0e9f);

    // The span in a column runs from the highest to the lowest edge crossing it
    // (the outline: floor line, two sides, band tops); the top line follows the
    // highest band-top edge.
    std::fill (lineTop.begin() + j0, lineTop.begin() + j1 + 1, 1.0e9f);
    for (int e = 0; e < rowPointCount; ++e)
    {
        // The wrap closes the outline: the last edge runs from the right floor corner back to the
        // left one.
        auto a = d[(size_t) e], c = d[(size_t) ((e + 1) % rowPointCount)];
        // Edge e joins points e and e + 1, so these are the edges between two band tops, without
        // the sides and the floor line. Decided before the swap below, which changes the direction
        // but not the edge.
        const bool onLine = e >= 1 && e < numBands;
        if (a.x > c.x)
            std::swap (a, c);
        // An edge without width contains no sample centres, and its slope would divide by zero.
        if (c.x - a.x <= 0.0f)
            continue;
        const float m = (c.y - a.y) / (c.x - a.x);
        const float stretch = std::sqrt (1.0f + m * m);
        // The same half-open rule as for j0 and j1, so where two edges meet, a sample belongs to
        // one of them and no gap is left.
        const int ja = juce::jmax (j0, (int) std::ceil (a.x * 4.0f - 0.5f));
        const int jb = juce::jmin (j1, (int) std::ceil (c.x * 4.0f - 0.5f) - 1);
        for (int j = ja; j <= jb; ++j)
        {
            // Height of the edge at the centre of the sample.
            const float y = a.y + (((float) j + 0.5f) * 0.25f - a.x) * m;
            if (y < spanTop[(size_t) j])
            {
                spanTop[(size_t) j] = y;
                topStretch[(size_t) j] = stretch;
            }
            if (y > spanBottom[(size_t) j])
            {
                spanBottom[(size_t) j] = y;
                bottomStretch[(size_t) j] = stretch;
            }
            if (onLine && y < lineTop[(size_t) j])
            {
                lineTop[(size_t) j] = y;
                lineStretch[(size_t) j] = stretch;
            }
        }
    }

    const auto& row = history[(size_t) ((frameIndex - b + numFrames) % numFrames)];
    const float z = sceneZ (b);
    // Age 0 would give 1, age 28 gives 0.5 and age 55 about 0.02, so rows nearly vanish before
    // they drop out of the history.
    const float fade = 1.0f - (float) b / 56.0f;
    const auto gTop = project (0.0f, heightScale, z) * s + origin, gFloor = project (0.0f, 0.0f, z) * s + origin;
    // The gradient becomes a table of colours, so a pixel costs one lookup instead of a gradient
    // evaluation.
    rowGradient (gTop, gFloor, fade).createLookupTable (gradientTable.data(), (int) gradientTable.size());
    for (size_t i = 0; i < gradientTable.size(); ++i)
        gradientWords[i] = gradientTable[i].getNativeARGB();
    const auto dir = gFloor - gTop;
    const float len2 = juce::jmax (1.0e-6f, dir.x * dir.x + dir.y * dir.y);
    // Projects a pixel onto the line from gTop to gFloor and scales the result to a table index: 0
    // at gTop, 255 at gFloor. The lower bound on len2 avoids a division by zero when the two
    // points coincide.
    const float gx = dir.x / len2 * 255.0f, gy = dir.y / len2 * 255.0f;
    // getPixelARGB returns premultiplied colours, the form that scaled and blendOver need.
    const auto outline = col::bg0.withAlpha (0.35f * fade).getPixelARGB();
    const auto line = topLineColour (rowPeak (row)).withAlpha (0.55f * fade).getPixelARGB();
    const auto outlineWord = outline.getNativeARGB(), lineWord = line.getNativeARGB();
    // Half widths in device pixels; the outline matches the 0.6 stroke of drawNewestRow. The
    // thicker line goes by age, not by frame, so it stays at fixed depths while the data moves
    // back through it.
    const float outlineHalf = 0.3f * s, lineHalf = 0.5f * (b % 6 == 0 ? 1.0f : 0.6f) * s;

    const juce::Image::BitmapData data (rowsImage, juce::Image::BitmapData::readWrite);
    const auto pixel = [&data] (int x, int y) { return reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)); };

    // Per sample of a column: the fill span and the three stroke bands, as
    // [start, end) pairs; a sample outside the row gets empty ones far away.
    struct Bands
    {
        std::array<float, 4> fillA, fillB, topA, topB, floorA, floorB, lineA, lineB;
    };
    constexpr float far = -1.0e9f;
    for (int px = j0 / 4; px <= j1 / 4; ++px)
    {
        Bands q;
        // yMin and yMax enclose whatever the four samples touch. innerTop and innerBottom bound
        // the part that all four fill with no stroke in it.
        float yMin = 1.0e9f, yMax = -1.0e9f, innerTop = -1.0e9f, innerBottom = 1.0e9f;
        bool any = false;
        for (int k = 0; k < 4; ++k)
        {
            const auto j = (size_t) (4 * px + k);
            if ((int) j < j0 || (int) j > j1 || spanTop[j] > spanBottom[j])
            {
                q.fillA[(size_t) k] = q.fillB[(size_t) k] = q.topA[(size_t) k] = q.topB[(size_t) k] = far;
                q.floorA[(size_t) k] = q.floorB[(size_t) k] = q.lineA[(size_t) k] = q.lineB[(size_t) k] = far;
                // One missing sample means no pixel of this column is fully covered, so the fast
                // run below is ruled out.
                innerBottom = -1.0e9f;
                continue;
            }
            any = true;
            const float top = spanTop[j], bottom = spanBottom[j];
            const float topHalf = outlineHalf * topStretch[j];
            const float bottomHalf = outlineHalf * bottomStretch[j];
            // Samples crossed just by a side edge keep the reset value of 1e9 in lineTop. They get
            // a line of zero height at the top of the span.
            const bool hasLine = lineTop[j] < 1.0e8f;
            const float lineY = hasLine ? lineTop[j] : top;
            const float half = hasLine ? lineHalf * lineStretch[j] : 0.0f;
            q.fillA[(size_t) k] = top;
            q.fillB[(size_t) k] = bottom;
            q.topA[(size_t) k] = top - topHalf;
            q.topB[(size_t) k] = top + topHalf;
            q.floorA[(size_t) k] = bottom - bottomHalf;
            q.floorB[(size_t) k] = bottom + bottomHalf;
            q.lineA[(size_t) k] = lineY - half;
            q.lineB[(size_t) k] = lineY + half;
            yMin = juce::jmin (yMin, juce::jmin (top - topHalf, lineY - half));
            yMax = juce::jmax (yMax, juce::jmax (bottom + bottomHalf, lineY + half));
            innerTop = juce::jmax (innerTop, juce::jmax (top + topHalf, lineY + half));
            innerBottom = juce::jmin (innerBottom, bottom - bottomHalf);
        }
        if (! any)
            continue;
        const int yStart = juce::jmax (0, (int) std::floor (yMin)), yEnd = juce::jmin (h, (int) std::ceil (yMax));
        // Rows of pixels wholly inside the fill and clear of both strokes.
        const int fullStart = juce::jlimit (yStart, yEnd, (int) std::ceil (innerTop));
        // Never below fullStart, so an empty inner part gives a run of length zero.
        const int fullEnd = juce::jlimit (fullStart, yEnd, (int) std::floor (innerBottom));
        // The share of the gradient index that stays constant down the column; each row adds gy.
        const float tx = ((float) px + 0.5f - gTop.x) * gx - gTop.y * gy;
        const auto fillAt = [&] (int y) -> const juce::PixelARGB&
        {
            const float t = tx + ((float) y + 0.5f) * gy;
            return gradientTable[(size_t) juce::jlimit (0, 255, (int) (t + 0.5f))];
        };

        for (int y = yStart; y < yEnd; ++y)
        {
            // Fully covered pixels need no coverage sums: fill would be 4 and the strokes 0, so
            // blending the plain table word gives the same result as the general path.
            if (y == fullStart && fullEnd > fullStart)
            {
                auto* cell = reinterpret_cast<juce::uint8*> (pixel (px, y));
                // Includes the 0.5 for rounding, so the cast picks the same table entry as fillAt.
                float t = tx + ((float) y + 0.5f) * gy + 0.5f;
                // The stride is in bytes, hence the byte pointer. The loop advances the outer y,
                // and the general path carries on at the first row after the run.
                for (; y < fullEnd; ++y, cell += data.lineStride, t += gy)
                    blendOver (*reinterpret_cast<juce::uint32*> (cell), gradientWords[(size_t) juce::jlimit (0, 255, (int) t)]);
                // Without this the general path would go on to draw row yEnd, which may lie
                // outside the image.
                if (y >= yEnd)
                    break;
            }
            const float fy = (float) y;
            float fill = 0.0f, edge = 0.0f, top = 0.0f;
            for (size_t k = 0; k < 4; ++k)
            {
                fill += overlap (q.fillA[k], q.fillB[k], fy);
                // Where a row is almost flat, the top and floor strokes overlap. The cap stops
                // them from counting as more than full coverage: 0.6 + 0.6 counts as 1.
                edge += juce::jmin (1.0f, overlap (q.topA[k], q.topB[k], fy) + overlap (q.floorA[k], q.floorB[k], fy));
                top += overlap (q.lineA[k], q.lineB[k], fy);
            }
            auto& p = *reinterpret_cast<juce::uint32*> (pixel (px, y));
            // Each sum runs from 0 to 4, so a quarter of it is the mean coverage: 3 gives 0.75, or
            // 192 of 256. Fill, outline and top line are blended in the order drawNewestRow uses.
            if (fill > 0.0f)
                blendOver (p, scaled (fillAt (y).getNativeARGB(), toAlpha (0.25f * fill)));
            if (edge > 0.0f)
                blendOver (p, scaled (outlineWord, toAlpha (0.25f * edge)));
            if (top > 0.0f)
                blendOver (p, scaled (lineWord, toAlpha (0.25f * top)));
        }
    }
}

// The front row: drawn with paths, since its top line has a glow.
void Spectrum3DView::drawNewestRow (juce::Graphics& g)
{
    // Filled by drawWaterfall in the same paint, so this has to run after that projection loop.
    const auto& pts = rowPoints[0];
    rowPath.clear();
    topPath.clear();
    rowPath.startNewSubPath (pts[0]);
    for (int i = 1; i <= numBands; ++i)
    {
        rowPath.lineTo (pts[(size_t) i]);
        // The glowing line starts at the first band top and leaves out the sides and the floor,
        // while rowPath takes in the whole outline.
        if (i == 1)
            topPath.startNewSubPath (pts[(size_t) i]);
        else
            topPath.lineTo (pts[(size_t) i]);
    }
    rowPath.lineTo (pts[rowPointCount - 1]);
    rowPath.closeSubPath();

    const float z = sceneZ (0);
    g.setGradientFill (rowGradient (project (0.0f, heightScale, z), project (0.0f, 0.0f, z), 1.0f));
    g.fillPath (rowPath);
    g.setColour (col::bg0.withAlpha (0.35f));
    g.strokePath (rowPath, juce::PathStrokeType (0.6f));
    strokeGlow (g, topPath, topLineColour (rowPeak (history[(size_t) frameIndex])), 1.8f);
}

juce::Rectangle<float> Spectrum3DView::wallFrameArea() const noexcept
{
    juce::Rectangle<float> area;
    // A rectangle around a single point is empty and a union would ignore it. Expanding it by 2 px
    // prevents that and leaves room for the border stroke.
    for (const float y : { 0.0f, heightScale })
        for (const float z : { -0.9f, 0.9f })
            area = area.getUnion (juce::Rectangle<float> (project (wallX, y, z), project (wallX, y, z)).expanded (2.0f));
    // The grid values and label boxes repeat those in drawWallFrame. Change them together, or
    // labels may fall outside the cached area.
    static constexpr float grid[] = { -36, -24, -14, -8, -4 };
    for (const float r : grid)
    {
        const auto s = project (wallX, lufsHeight (r), -0.9f);
        area = area.getUnion (juce::Rectangle<float> (s.x - 29.0f, s.y - 5.5f, 26.0f, 11.0f).expanded (2.0f));
    }
    // Limits the layer to the view, however far the zoom pushes the wall beyond it.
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
        // For example, -24 LUFS lies at 0.62 * 16 / 40 = 0.248 scene units above the floor.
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
    // The target and the loudness curve are not in the key because they are drawn afresh below,
    // over the cached frame.
    const SceneKey key { getWidth(), getHeight(), yaw, pitch, zoom };
    wallCache.paint (g, *this, wallFrameArea(), physicalScale (g), key, [this] (juce::Graphics& lg) { drawWallFrame (lg); });

    const float target = targetLufs();
    {
        juce::Path line, dashed;
        line.startNewSubPath (project (wallX, lufsHeight (target), -0.9f));
        line.lineTo (project (wallX, lufsHeight (target), 0.9f));
        const float dashes[] = { 6.0f, 4.0f };
        // The dashed stroke comes back as an outline shape, so it is filled rather than stroked: 6
        // px drawn, 4 px left out.
        juce::PathStrokeType (1.4f).createDashedStroke (dashed, line, dashes, 2);
        g.setColour (col::gold.withAlpha (0.9f));
        g.fillPath (dashed);
    }

    juce::Path curve, area;
    area.startNewSubPath (project (wallX, 0.0f, -0.9f));
    juce::Point<float> newest;
    // Walks from the newest reading at the front edge to the oldest at the back. The area follows
    // the same points but starts and ends on the floor so that it can be filled.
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
    // The order of the tests matters: no reading comes first, then within 1 of the target, then
    // above it. With a target of -14, a reading of -13.4 is green, -12 orange and -16 cyan.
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

    // The target's label sits at the far end of its line, away from the live readout at the front
    // edge.
    const auto s = project (wallX, lufsHeight (target), 0.9f);
    g.setFont (mono (10.0f));
    g.setColour (col::gold);
    g.drawText (morv::i18n::tr ("3d.target") + " " + juce::String ((int) target),
                juce::Rectangle<float> (s.x + 6.0f, s.y - 6.0f, 80.0f, 12.0f), juce::Justification::left, true);
}
} // namespace morv::ui
