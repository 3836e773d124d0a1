#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MorvLookAndFeel.h"
#include "StarRating.h"
#include "../views/ClipperView.h"
#include "../views/FollowCard.h"
#include "../views/GraphicEqView.h"
#include "../views/LoudnessPanel.h"
#include "../views/ParametricEqView.h"
#include "../views/Spectrum3DView.h"

class MorvClipAudioProcessor;

namespace morv::ui
{
// The editor's knobs: the framework's slider, except that an arrow-key step is
// sent to the host as a gesture (begin, set, end) like every other edit.
class Knob : public juce::Slider
{
public:
    bool keyPressed (const juce::KeyPress&) override;
};
} // namespace morv::ui

// The plug-in's window: a fixed 1280 x 800 canvas zoomed uniformly and centred
// into whatever size the host gives, holding every control and view.
class MorvClipAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer,
                                     public juce::ChangeListener
{
public:
    explicit MorvClipAudioProcessorEditor (MorvClipAudioProcessor&);
    ~MorvClipAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void showScopeView (bool show3d);
    void showEqTab (bool parametric);
    void applyLanguage();
    void layoutContent();
    void paintContent (juce::Graphics&);
    void paintDynamic (juce::Graphics&);
    void giveFocusBackToHost();
    void openManual();

    // The canvas: paints the cached static layer and the status line on top.
    class Content : public juce::Component
    {
    public:
        explicit Content (MorvClipAudioProcessorEditor& e) : editor (e) {}
        void paint (juce::Graphics&) override;

        MorvClipAudioProcessorEditor& editor;
        juce::Image cache;
        float cacheScale = 0.0f;
    };

    // The canvas size and the areas of the window, in canvas units.
    static constexpr int canvasWidth = 1280, canvasHeight = 800;
    static const juce::Rectangle<int> rAuto, rClipper, rKnobs, rEq, rLoudness;

    // Window size for a display user area (the screen without task bars).
    static juce::Point<int> initialSizeFor (juce::Rectangle<int> userArea);

    // Members in construction order: every attachment is destroyed before its control.
    // Public so that tests can drive the real controls.
    MorvClipAudioProcessor& processor;
    morv::ui::MorvLookAndFeel lookAndFeel;
    Content content { *this };
    juce::TooltipWindow tooltipWindow { this, 600 };
    juce::ComboBox presetBox, osBox, styleBox, targetBox, languageBox;
    juce::TextButton manualButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> osAttachment, styleAttachment, targetAttachment;
    morv::ui::StarRating stars;
    morv::ui::InstaCard followCard;
    morv::ui::CreditLabel credit;
    juce::TextButton autoMasterButton, nowButton, afterButton, matchButton, undoButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    morv::ui::ClipperView clipperView;
    morv::ui::Spectrum3DView spectrumView;
    juce::TextButton scopeButton, spectrumButton;
    morv::ui::Knob driveKnob, ceilingKnob, kneeKnob, mixKnob, outputKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveAttachment, ceilingAttachment, kneeAttachment,
        mixAttachment, outputAttachment;
    juce::TextButton deltaButton, tpSafeButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> deltaAttachment, tpSafeAttachment;
    morv::ui::LoudnessPanel loudnessPanel;
    juce::TextButton peqTabButton, geqTabButton, peqOnButton, geqOnButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> peqOnAttachment, geqOnAttachment;
    morv::ui::ParametricEqView peqView;
    morv::ui::GraphicEqView geqView;
    bool peqTabShown = true;
    juce::String shownStatus;
    float shownProgress = 0.0f;
    int shownState = -1;

private:
    void setupKnob (juce::Slider&, const juce::String& parameterID, juce::Colour fill, bool bipolar,
                    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);
    void setupToggle (juce::TextButton&, const juce::String& text, juce::Colour accent, const juce::String& tooltip);
    void setupButton (juce::TextButton&, juce::Colour accent);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvClipAudioProcessorEditor)
};
