#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EqViewBase.h"

#include <array>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Rotating 3D waterfall of the output spectrum (80 log bands, the last 56
// frames) with a wall showing the momentary loudness history against the
// selected platform's target. Drag to rotate, wheel to zoom, double-click to reset.
class Spectrum3DView : public juce::Component,
                       public juce::Timer
{
public:
    static constexpr int numBands = 80;
    static constexpr int numFrames = 56;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // 2048

    static constexpr float defaultYaw = -0.38f, defaultPitch = 0.62f;
    static constexpr float minYaw = -1.4f, maxYaw = 1.4f;
    static constexpr float minPitch = 0.05f, maxPitch = 1.25f;
    static constexpr float minZoom = 0.6f, maxZoom = 1.8f;

    explicit Spectrum3DView (MorvClipAudioProcessor& p);
    ~Spectrum3DView() override;

    void visibilityChanged() override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    // One analysis step: spectrum of the newest 2048 output samples into the
    // band levels and a new history frame. The timer calls it while showing.
    void computeFrame() noexcept;

    float getYaw() const noexcept { return yaw; }
    float getPitch() const noexcept { return pitch; }
    float getZoom() const noexcept { return zoom; }
    float getBand (int i) const noexcept { return bands[(size_t) juce::jlimit (0, numBands - 1, i)]; }
    // Band levels of the frame of the given age (0 = newest).
    float getHistory (int age, int band) const noexcept;
    int getFrameIndex() const noexcept { return frameIndex; }

    // Lower edge of band i in Hz (i = 80 gives the top edge, 20 kHz).
    static float bandEdge (int i) noexcept;

private:
    juce::Point<float> project (float x, float y, float z) const noexcept;
    float targetLufs() const noexcept;
    void drawFloor (juce::Graphics& g);
    void drawWaterfall (juce::Graphics& g, float deviceScale);
    void drawNewestRow (juce::Graphics& g);
    void rasteriseRow (int b, juce::Point<float> origin, float deviceScale);
    void drawLufsWall (juce::Graphics& g);
    void drawWallFrame (juce::Graphics& g);
    juce::Rectangle<float> wallFrameArea() const noexcept;

    MorvClipAudioProcessor& processor;
    juce::RangedAudioParameter* targetParam = nullptr;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftBuffer {};
    std::array<float, numBands> bands {};
    std::array<std::array<float, numBands>, numFrames> history {};
    std::array<float, numFrames> lufsHistory {};
    int frameIndex = 0;
    float yaw = defaultYaw;
    float pitch = defaultPitch;
    float zoom = 1.0f;
    float dragStartYaw = 0.0f, dragStartPitch = 0.0f;
    juce::Point<float> dragStartPos;
    juce::Point<float> centre;
    float scale = 1.0f;
    const float distance = 3.6f;
    float cosYaw = 1.0f, sinYaw = 0.0f, cosPitch = 1.0f, sinPitch = 0.0f;

    // Paths and the depth order are rebuilt on every paint; members keep their storage.
    juce::Path rowPath, topPath;
    std::array<std::pair<float, int>, numFrames> order {};

    // The older rows are filled, outlined and topped by the view itself, column by
    // column, into one image at the device pixel size (each row covers one vertical
    // span per column), then blitted in one go; the newest row, with its glow, is
    // drawn with paths on top. rowPoints holds each row's outline in logical units:
    // left floor corner, the 80 band tops, right floor corner.
    static constexpr int rowPointCount = numBands + 2;
    std::array<std::array<juce::Point<float>, rowPointCount>, numFrames> rowPoints {};
    juce::Image rowsImage;
    juce::Rectangle<int> rowsPixelArea;
    // Per quarter-pixel column of the image: the span's top and bottom, the top
    // line's height, and the stretch sqrt (1 + slope^2) of the edges there.
    std::vector<float> spanTop, spanBottom, topStretch, bottomStretch, lineTop, lineStretch;
    std::array<juce::PixelARGB, 256> gradientTable {};
    std::array<juce::uint32, 256> gradientWords {};

    // What stays the same from frame to frame while the view is neither turned,
    // zoomed nor resized: the background with the floor grid and its labels, and
    // the wall with its grid and labels. Drawn straight while a drag or the wheel
    // changes them, kept in layers once they hold still.
    struct SceneKey
    {
        int width = -1, height = -1;
        float yaw = 0.0f, pitch = 0.0f, zoom = 0.0f;
        bool operator== (const SceneKey&) const = default;
    };
    OverlayCache<SceneKey> floorCache, wallCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spectrum3DView)
};
} // namespace morv::ui
