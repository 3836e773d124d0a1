#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <vector>

#include "../editor/Drawing.h"
#include "../processor/PluginProcessor.h"

namespace morv::ui
{
// Transfer graph with its draggable clip point and knee diamond, the OUT fader
// and the peak scope with its two ceiling blocks. Reads the parameters back on
// every paint and writes them as host gestures.
class ClipperView : public juce::Component,
                    private juce::Timer
{
public:
    explicit ClipperView (MorvClipAudioProcessor& p);
    ~ClipperView() override;

    enum Handle
    {
        none = 0,
        clipPoint = 1,
        kneeDiamond = 2,
        faderHandle = 3,
        upperBlock = 4,
        lowerBlock = 5
    };

    // The clipper's settings as the graph shows them, rebuilt from the parameters.
    struct State
    {
        float drive = 0.0f, effectiveDrive = 0.0f;
        float ceiling = 0.0f, ceilingGain = 1.0f;
        float knee = 0.0f, kneeAmount = 0.0f, kneeStart = 1.0f, kneeStartDb = 0.0f;
        float output = 0.0f;
        int grade = 1;

        bool operator== (const State&) const = default;
    };

    static constexpr int ringSize = 600;
    static constexpr int curvePoints = 221;

    State state() const;
    int hitTestHandle (juce::Point<float> p) const;

    // Output level in dB the clipper gives for an input level in dB (no display limits).
    static float curveOutputDb (const State& st, float inDb) noexcept;
    // Point i (0..220) of the drawn transfer curve, in view coordinates.
    juce::Point<float> curvePoint (const State& st, int i) const noexcept;

    // Graph coordinates.
    float xForInput (float inDb) const noexcept;
    float yForOutput (float outDb) const noexcept;

    // Handle positions for a state.
    juce::Point<float> clipPointPos (const State& st) const noexcept;
    juce::Point<float> kneeDiamondPos (const State& st) const noexcept;
    float faderHandleY (float outputDb) const noexcept;
    float upperCeilingY (const State& st) const noexcept;
    float lowerCeilingY (const State& st) const noexcept;

    // The clip readout as drawn ("0.0 dB CLIP" or "-x.x dB CLIP").
    juce::String clipReadoutText() const;

    // What a timer tick repaints: everything when the settings or the handles
    // differ from the last paint (a host may automate the parameters) or
    // nothing was painted yet; otherwise the scope, the live dot's column
    // where it was and where it is now, and the readout when its text changed.
    juce::RectangleList<int> tickArea() const;

    juce::Rectangle<float> getGraphArea() const noexcept { return graphArea; }
    juce::Rectangle<float> getFaderArea() const noexcept { return faderArea; }
    int getHoverHandle() const noexcept { return hoverHandle; }
    int getDragHandle() const noexcept { return dragHandle; }
    float getLiveInput() const noexcept { return liveInput; }
    float getClipHold() const noexcept { return clipHold; }
    // Scope column i, oldest (0) to newest (599).
    MorvClipAudioProcessor::ScopeColumn scopeColumn (int i) const noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // Read by the editor to place the 3D spectrum view over the scope.
    juce::Rectangle<float> scopeArea;
    // Set by the editor while the 3D spectrum covers the scope.
    bool scopeHidden = false;

protected:
    // Whether the view is on screen; the feed only fills the ring then.
    virtual bool isViewShowing() const { return isShowing(); }

private:
    // Everything that depends only on the layout: the panel, the title, the
    // graph's backing, grid and unity line, the fader track and the scope's
    // backing, grid and centre line. Painted into `layers.panel`.
    void paintStatic (juce::Graphics&);
    void paintTransfer (juce::Graphics&, const State&);
    void paintFader (juce::Graphics&, const State&);
    void paintScope (juce::Graphics&, const State&);
    void drawHandle (juce::Graphics&, juce::Point<float> p, juce::Colour c, bool highlighted, int shape);
    void drawTag (juce::Graphics&, juce::Point<float> anchor, const juce::String& text, juce::Colour c);

    bool isActive (int handle) const noexcept { return hoverHandle == handle || dragHandle == handle; }
    float faderTravel() const noexcept;
    // The parameters a drag of the handle moves (up to two, nullptr for none).
    std::array<juce::RangedAudioParameter*, 2> paramsOf (int handle) const noexcept;
    static float valueOf (const juce::RangedAudioParameter& p);
    static void setValue (juce::RangedAudioParameter& p, float value);
    static void setAsGesture (juce::RangedAudioParameter& p, float value);

    MorvClipAudioProcessor& processor;
    juce::RangedAudioParameter* driveParam = nullptr;
    juce::RangedAudioParameter* ceilingParam = nullptr;
    juce::RangedAudioParameter* kneeParam = nullptr;
    juce::RangedAudioParameter* gradeParam = nullptr;
    juce::RangedAudioParameter* outputParam = nullptr;

    juce::Rectangle<float> graphArea, faderArea;

    int hoverHandle = none;
    int dragHandle = none;
    juce::Point<float> pressPos;
    float driveAtPress = 0.0f, ceilingAtPress = 0.0f, kneeAtPress = 0.0f, outputAtPress = 0.0f;

    std::vector<MorvClipAudioProcessor::ScopeColumn> scopeRing;
    int ringWrite = 0;
    bool ringHasData = false; // a column has arrived since the view was created
    float liveInput = 0.0f;
    float clipHold = 0.0f;

    // Cached layers at the physical pixel size, drawn with no scaling.
    struct Layers
    {
        juce::Image panel;    // ARGB: what depends only on the layout; its rounded corners are transparent
        juce::Image composed; // RGB: `panel` with the transfer curve, clip zone and ceiling line drawn in
        juce::Image scope;    // RGB: the scope's backing with this paint's envelopes and lines
        juce::Rectangle<int> bounds;
        float scale = 0.0f;
        bool scopeHidden = false;
        // The settings the curve in `composed` was drawn for.
        bool curveValid = false;
        float effectiveDrive = 0.0f, ceiling = 0.0f, ceilingGain = 0.0f, kneeStart = 0.0f;
    } layers;

    // Where the live dot is drawn for the current input (none when silent).
    std::optional<juce::Point<float>> liveDot (const State&) const;
    // What the last paint showed, for `tickArea`.
    struct Painted
    {
        bool valid = false;
        State state;
        int hover = none, drag = none;
        bool scopeHidden = false;
        std::optional<juce::Point<float>> dot;
        juce::String readout;
    } painted;

    void updateLayers (float scale, const State&);
    void paintCurve (juce::Graphics&, const State&);
    void renderScope (const State&, float scale, juce::Rectangle<int> deviceArea);
    void paintEnvelopes (juce::Image::BitmapData&, float scale, juce::Point<int> origin, const State&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipperView)
};
} // namespace morv::ui
