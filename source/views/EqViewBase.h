#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EqPlotMapping.h"

#include "../dsp/BiquadCoeffs.h"

#include <array>
#include <cmath>
#include <vector>

class MorvClipAudioProcessor;

namespace morv::ui
{
// A picture that changes far less often than the view repaints, kept as an image
// at the device pixel size of the graphics it is drawn into and blitted back with
// a whole-pixel translation. The owner decides when its content is out of date;
// the layer itself notices a change of area, pixel scale or of the sub-pixel
// position of the component on the device (a zoomed editor places views at
// fractional device pixels: the image is drawn with that offset built in, so it
// is never resampled).
//
// Blending a whole image costs as much per pixel as painting it, so the image is
// cut into tiles when it is rendered: empty tiles are skipped, opaque ones are
// copied from an RGB copy (a plain row copy into an RGB back buffer) and only
// the rest is blended.
struct CachedLayer
{
    juce::Image image;
    juce::Rectangle<int> pixelArea; // device pixels from the component's origin, phase included
    float scale = 0.0f;
    juce::Point<float> phase;

    struct Piece
    {
        juce::Image image;  // a section of the layer or of its RGB copy
        juce::Point<int> at; // its position inside the layer
    };
    std::vector<Piece> pieces;

    bool fits (const juce::Component& c, juce::Rectangle<float> area, float newScale) const noexcept
    {
        const auto p = devicePhase (c, newScale);
        return image.isValid() && std::abs (newScale - scale) <= 1.0e-4f && p.getDistanceFrom (phase) < 1.0e-3f
               && pixelArea == deviceArea (area, newScale, p);
    }

    // Paints `paintFn (g)` (logical units) into a fresh transparent image covering `area`.
    template <typename PaintFn>
    void render (const juce::Component& c, juce::Rectangle<float> area, float newScale, PaintFn&& paintFn)
    {
        scale = newScale;
        phase = devicePhase (c, newScale);
        pixelArea = deviceArea (area, newScale, phase);
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, pixelArea.getWidth()), juce::jmax (1, pixelArea.getHeight()), true);
        {
            juce::Graphics lg (image);
            lg.addTransform (juce::AffineTransform::scale (scale).translated (phase.x - (float) pixelArea.getX(),
                                                                             phase.y - (float) pixelArea.getY()));
            paintFn (lg);
        }
        cutIntoPieces();
    }

    void draw (juce::Graphics& g) const
    {
        // Images are drawn with the opacity of the current colour.
        juce::Graphics::ScopedSaveState save (g);
        g.setOpacity (1.0f);
        // The renderer takes a translation as whole pixels when its fraction,
        // truncated to 1/256, is below 1/8. Scaling by 1/scale and back can land a
        // hair below the whole pixel; this bias keeps it just above instead.
        constexpr float bias = 1.0f / 512.0f;
        for (const auto& piece : pieces)
            g.drawImageTransformed (piece.image,
                                    juce::AffineTransform::translation ((float) (pixelArea.getX() + piece.at.x) - phase.x + bias,
                                                                        (float) (pixelArea.getY() + piece.at.y) - phase.y + bias)
                                        .scaled (1.0f / scale));
    }

    static juce::Rectangle<int> deviceArea (juce::Rectangle<float> area, float s, juce::Point<float> p) noexcept
    {
        return (area * s + p).getSmallestIntegerContainer();
    }

    // Fractional device-pixel position of the component's origin, taking its
    // top-level component's origin to sit on a whole device pixel.
    static juce::Point<float> devicePhase (const juce::Component& c, float s) noexcept
    {
        const auto* top = c.getTopLevelComponent();
        if (top == &c)
            return {};
        const auto o = top->getLocalPoint (&c, juce::Point<float>());
        const float local = top->getLocalPoint (&c, juce::Point<float> (1.0f, 0.0f)).getDistanceFrom (o);
        const float topScale = local > 0.0f ? s / local : s;
        const auto d = o * topScale;
        return { d.x - std::floor (d.x), d.y - std::floor (d.y) };
    }

private:
    void cutIntoPieces()
    {
        static constexpr int tile = 16;
        enum Kind { empty, opaque, mixed };
        pieces.clear();
        const int w = image.getWidth(), h = image.getHeight();
        juce::Image rgb;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int ty = 0; ty < h; ty += tile)
        {
            const int th = juce::jmin (tile, h - ty);
            int runStart = 0;
            Kind runKind = empty;
            const auto flush = [&] (int end)
            {
                if (runKind == empty || end <= runStart)
                    return;
                if (runKind == opaque && ! rgb.isValid())
                    rgb = image.convertedToFormat (juce::Image::RGB);
                const juce::Rectangle<int> r (runStart, ty, end - runStart, th);
                pieces.push_back ({ (runKind == opaque ? rgb : image).getClippedImage (r), r.getPosition() });
            };
            for (int tx = 0; tx < w; tx += tile)
            {
                const int tw = juce::jmin (tile, w - tx);
                bool any = false, all = true;
                for (int y = ty; y < ty + th; ++y)
                    for (int x = tx; x < tx + tw; ++x)
                    {
                        const auto a = data.getPixelPointer (x, y)[juce::PixelARGB::indexA];
                        any = any || a != 0;
                        all = all && a == 255;
                    }
                const Kind kind = ! any ? empty : all ? opaque : mixed;
                if (kind != runKind)
                {
                    flush (tx);
                    runStart = tx;
                    runKind = kind;
                }
            }
            flush (w);
        }
    }
};

// The part of an EQ view drawn over the spectrum, which changes only when its
// data do. It is drawn straight into the view while its data keep changing (a
// drag changes them at every paint) and kept in a layer once they have stayed
// the same for one paint, so the steady 20 Hz repaints only blit it.
template <typename Key>
struct OverlayCache
{
    CachedLayer layer;
    Key layerKey {}, lastKey {};
    bool layerValid = false;

    template <typename PaintFn>
    void paint (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area, float scale, const Key& key,
                PaintFn&& paintFn)
    {
        if (layerValid && key == layerKey && layer.fits (c, area, scale))
        {
            layer.draw (g);
            return;
        }
        const bool steady = key == lastKey;
        lastKey = key;
        if (! steady)
        {
            layerValid = false;
            paintFn (g);
            return;
        }
        layer.render (c, area, scale, paintFn);
        layerKey = key;
        layerValid = true;
        layer.draw (g);
    }
};

// Common ground of the two EQ views: the live spectrum of the processed output
// (measured 20 times a second while the view is showing) and the plot background
// with its frequency and decibel grids.
class EqViewBase : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder; // 4096
    static constexpr int numBins = fftSize / 2;   // 2048

    explicit EqViewBase (MorvClipAudioProcessor& p);
    ~EqViewBase() override;

    void timerCallback() override;

    // One analysis step: reads the output ring, transforms it and moves the
    // smoothed spectrum towards the new levels. The timer calls it while showing.
    void updateSpectrum() noexcept;

    float getSpectrumDb (int bin) const noexcept { return spectrumDb[(size_t) juce::jlimit (0, numBins - 1, bin)]; }

    // The plot and its mappings for this view's size and a range in dB.
    EqPlotMapping mapping (float rangeDb) const noexcept;

    // What c.magnitudeDb (f, fs) gives, from phi = sin^2 (w / 2) of w = 2 pi f / fs:
    // |H|^2 as the ratio of two real polynomials in phi (exact also near 0 Hz,
    // where forms in cos w lose digits), floored at |H| = 1e-9. The curves
    // evaluate many bands at one frequency, so phi is shared.
    static double magnitudeDbAt (const morv::BiquadCoeffs& c, double phi) noexcept;
    static double phiOf (double freq, double sampleRate) noexcept
    {
        const double s = std::sin (juce::MathConstants<double>::pi * freq / sampleRate);
        return s * s;
    }

protected:
    // The plot panel, the grids with their labels and the live spectrum over them.
    void paintBackground (juce::Graphics& g, float rangeDb);
    void paintGrid (juce::Graphics& g, float rangeDb) const;

    // An open path through the points in order (empty for no points).
    static juce::Path pathThrough (const std::vector<juce::Point<float>>& points);

    // Program-made parameter writes: one gesture each, or (set only) inside an open one.
    static float readParam (const juce::RangedAudioParameter* p) noexcept;
    static void writeParam (juce::RangedAudioParameter* p, float value);
    static void setParamInGesture (juce::RangedAudioParameter* p, float value);

    MorvClipAudioProcessor& processor;

private:
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
    std::array<float, numBins> spectrumDb {};
    juce::Path spectrumPath; // rebuilt on each paint, kept to reuse its storage

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqViewBase)
};
} // namespace morv::ui
