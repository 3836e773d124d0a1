/*
 * Builds and runs the main plug-in window, laid out on a canvas of fixed size that resized()
 * scales to fit the window. Most controls reach the processor through parameter attachments, the
 * others through click handlers. A 10 Hz timer reads back what has no attachment: the auto master
 * state, the compare switch and the current program. Painting is split in two: paintContent draws
 * the static layer into a cached image, and paintDynamic draws the status text and progress bar
 * over it. A language change goes through applyLanguage, which sets the texts again and drops that
 * cache.
 */
#include "PluginEditor.h"

#include "../i18n/I18n.h"
#include "../processor/PluginProcessor.h"
#include "Drawing.h"
#include "FocusReturn.h"
#include "Manual.h"
#include "Palette.h"

#include <cmath>

using morv::i18n::tr;
namespace col = morv::ui::col;

// Panel areas in canvas units, shared by layoutContent and the paint methods, so panels and
// controls move together. The left column ends at 16 + 940 = 956, twelve units before the loudness
// panel at 968. Both columns end at y = 784: 622 + 162 on the left, 72 + 712 on the right.
const juce::Rectangle<int> MorvClipAudioProcessorEditor::rAuto { 16, 72, 940, 56 };
const juce::Rectangle<int> MorvClipAudioProcessorEditor::rClipper { 16, 138, 940, 372 };
const juce::Rectangle<int> MorvClipAudioProcessorEditor::rKnobs { 16, 518, 940, 96 };
const juce::Rectangle<int> MorvClipAudioProcessorEditor::rEq { 16, 622, 940, 162 };
const juce::Rectangle<int> MorvClipAudioProcessorEditor::rLoudness { 968, 72, 296, 712 };

namespace
{
// These labels are not translated. Their order must match the knobs arrays in applyLanguage and
// layoutContent, which use the same index.
const char* const knobNames[5] = { "DRIVE", "CEILING", "KNEE", "MIX", "OUTPUT" };

// States 1 to 4 count as a run in progress. State 0 and state 5 do not, and paintDynamic draws
// those two in their own way.
bool isAutoMasterBusy (int state) noexcept { return state >= 1 && state <= 4; }

// Step 18 of construction: nothing in the window takes the keyboard focus on a
// click, so the host's shortcuts keep working. The knobs and the stars stay
// reachable by keyboard traversal and screen readers (they want the focus when
// it is moved to them), but a click never grabs it.
void keepClicksFromTakingFocus (juce::Component& c)
{
    c.setWantsKeyboardFocus (false);
    c.setMouseClickGrabsKeyboardFocus (false);
    // The recursion reaches the children that exist at the time of the call, so a component added
    // later keeps its own focus settings.
    for (auto* child : c.getChildren())
        keepClicksFromTakingFocus (*child);
}
} // namespace

// Wraps a plain arrow key step in a drag notification. The slider attachment turns drag start and
// end into a host gesture, so a key step is reported to the host like a mouse edit. Other keys,
// and arrows with a modifier, go straight to the base class.
bool morv::ui::Knob::keyPressed (const juce::KeyPress& key)
{
    const bool step = ! key.getModifiers().isAnyModifierKeyDown()
                      && (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey || key == juce::KeyPress::leftKey
                          || key == juce::KeyPress::rightKey);
    if (! step)
        return juce::Slider::keyPressed (key);
    ScopedDragNotification gesture (*this);
    return juce::Slider::keyPressed (key);
}

juce::Point<int> MorvClipAudioProcessorEditor::initialSizeFor (juce::Rectangle<int> user)
{
    // Leaves 160 units of height and 60 of width free on the screen, and keeps the scale between
    // 0.5 and 1. A user area of 1440 x 860 gives 700 / 800 = 0.875 by height, while the width term
    // is capped at 1, so the window opens at 1120 x 700. The lower bound gives 640 x 400, the same
    // as the minimum in setResizeLimits.
    const double s = juce::jmax (0.5, juce::jmin (((double) user.getHeight() - 160.0) / 800.0,
                                                  juce::jmin (1.0, ((double) user.getWidth() - 60.0) / 1280.0)));
    return { (int) (1280.0 * s), (int) (800.0 * s) };
}

MorvClipAudioProcessorEditor::MorvClipAudioProcessorEditor (MorvClipAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p), stars (p.apvts), clipperView (p), spectrumView (p), loudnessPanel (p),
      peqView (p), geqView (p)
{
    using APVTS = juce::AudioProcessorValueTreeState;

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);

    // Presets (programs).
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), i + 1);
    // Box IDs are the program index plus one, since ID 0 means no selection. No notification is
    // sent, because onChange would load the program again each time the editor opens.
    presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
    presetBox.onChange = [this]
    {
        if (const int id = presetBox.getSelectedId(); id > 0)
            processor.setCurrentProgram (id - 1);
    };
    content.addAndMakeVisible (presetBox);

    // The items go in before the attachment is made: the attachment selects the parameter's
    // current value at once and works out the index from the number of items. The style and target
    // boxes follow the same order.
    osBox.addItemList ({ "1x", "2x", "4x", "8x" }, 1);
    osAttachment = std::make_unique<APVTS::ComboBoxAttachment> (processor.apvts, ID::os, osBox);
    content.addAndMakeVisible (osBox);
    styleBox.addItemList (MorvClipAudioProcessor::styleNames(), 1);
    styleAttachment = std::make_unique<APVTS::ComboBoxAttachment> (processor.apvts, ID::style, styleBox);
    content.addAndMakeVisible (styleBox);

    content.addAndMakeVisible (stars);
    content.addAndMakeVisible (followCard);
    credit.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    content.addAndMakeVisible (credit);

    // AUTO MASTER bar.
    autoMasterButton.setButtonText ("AUTO MASTER");
    setupButton (autoMasterButton, col::hot);
    // One button both starts and cancels. The state is read at the moment of the click, as the
    // caption can be up to one timer tick old.
    autoMasterButton.onClick = [this]
    {
        if (isAutoMasterBusy (processor.amState.load()))
            processor.cancelAutoMaster();
        else
            processor.startAutoMaster();
    };
    int platformId = 1;
    for (const auto& platform : MorvClipAudioProcessor::platforms())
        targetBox.addItem (platform.name, platformId++);
    targetAttachment = std::make_unique<APVTS::ComboBoxAttachment> (processor.apvts, ID::target, targetBox);
    content.addAndMakeVisible (targetBox);
    setupButton (nowButton, col::cyan);
    // The two compare buttons just write the parameter, 1 for before and 0 for after. Their
    // highlight follows in timerCallback, so it also tracks changes made by the host.
    nowButton.onClick = [this] { processor.setParam (ID::compare, 1.0f); };
    setupButton (afterButton, col::hot);
    afterButton.onClick = [this] { processor.setParam (ID::compare, 0.0f); };
    setupToggle (matchButton, tr ("ab.match"), col::gold, tr ("tip.match"));
    matchAttachment = std::make_unique<APVTS::ButtonAttachment> (processor.apvts, ID::match, matchButton);
    setupButton (undoButton, col::violet);
    undoButton.onClick = [this] { processor.undoAutoMaster(); };

    // Clipper view with the 3D spectrum over its scope.
    content.addAndMakeVisible (clipperView);
    // Added hidden and after clipperView, which places it in front of the scope when showScopeView
    // makes it visible.
    content.addChildComponent (spectrumView);
    setupButton (scopeButton, col::cyan);
    scopeButton.onClick = [this] { showScopeView (false); };
    setupButton (spectrumButton, col::cyan);
    spectrumButton.onClick = [this] { showScopeView (true); };

    setupKnob (driveKnob, ID::drive, col::cyan, true, driveAttachment);
    setupKnob (ceilingKnob, ID::ceiling, col::hot, false, ceilingAttachment);
    setupKnob (kneeKnob, ID::knee, col::gold, false, kneeAttachment);
    setupKnob (mixKnob, ID::mix, col::violet, false, mixAttachment);
    setupKnob (outputKnob, ID::output, col::violet, true, outputAttachment);

    setupToggle (deltaButton, "DELTA", col::hot, tr ("tip.delta"));
    deltaAttachment = std::make_unique<APVTS::ButtonAttachment> (processor.apvts, ID::delta, deltaButton);
    setupToggle (tpSafeButton, "TP SAFE", col::green, tr ("tip.tp"));
    tpSafeAttachment = std::make_unique<APVTS::ButtonAttachment> (processor.apvts, ID::tpSafe, tpSafeButton);

    for (int i = 0; i < morv::i18n::numLanguages; ++i)
        languageBox.addItem (juce::String::fromUTF8 (morv::i18n::langLabel (i)), i + 1);
    languageBox.setSelectedId (morv::i18n::current() + 1, juce::dontSendNotification);
    // Only the language is switched here; the texts are set in applyLanguage, which
    // changeListenerCallback runs.
    languageBox.onChange = [this]
    {
        if (const int id = languageBox.getSelectedId(); id > 0)
            morv::i18n::setCurrent (id - 1);
    };
    content.addAndMakeVisible (languageBox);

    setupButton (manualButton, col::gold);
    manualButton.onClick = [this] { openManual(); };
    content.addAndMakeVisible (loudnessPanel);

    // EQ area.
    setupButton (peqTabButton, col::cyan);
    peqTabButton.onClick = [this] { showEqTab (true); };
    setupButton (geqTabButton, col::cyan);
    geqTabButton.onClick = [this] { showEqTab (false); };
    setupToggle (peqOnButton, tr ("eq.on.p"), col::green, tr ("tip.eqon.p"));
    peqOnAttachment = std::make_unique<APVTS::ButtonAttachment> (processor.apvts, ID::peqOn, peqOnButton);
    setupToggle (geqOnButton, tr ("eq.on.g"), col::green, tr ("tip.eqon.g"));
    geqOnAttachment = std::make_unique<APVTS::ButtonAttachment> (processor.apvts, ID::geqOn, geqOnButton);
    content.addAndMakeVisible (peqView);
    content.addChildComponent (geqView);
    showEqTab (true);

    applyLanguage();
    morv::i18n::changes().addChangeListener (this);
    // Restores the view last stored by showScopeView, or the flat scope if the state has no such
    // property yet.
    showScopeView ((bool) processor.apvts.state.getProperty ("view3d", false));

    setResizable (true, true);
    // Both limits have the 1.6 ratio that is fixed below: 640 / 400 and 1920 / 1200.
    setResizeLimits (640, 400, 1920, 1200);
    if (auto* aspect = getConstrainer())
        aspect->setFixedAspectRatio (1.6);

    // The canvas size is the fallback when no primary display is reported. Setting the size calls
    // resized(), which lays out the controls created above.
    juce::Point<int> size { canvasWidth, canvasHeight };
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        size = initialSizeFor (display->userArea);
    setSize (size.x, size.y);

    // Has to run after the children are added, and before the loop below, which gives keyboard
    // focus back to the knobs and the stars. Their click setting stays off.
    keepClicksFromTakingFocus (*this);
    for (juce::Component* c : { (juce::Component*) &driveKnob, (juce::Component*) &ceilingKnob, (juce::Component*) &kneeKnob,
                                (juce::Component*) &mixKnob, (juce::Component*) &outputKnob, (juce::Component*) &stars })
        c->setWantsKeyboardFocus (true);

    // The true argument also delivers events from nested children, so mouseUp runs after a click
    // on a control inside the window as well.
    addMouseListener (this, true);
    startTimerHz (10);
}

MorvClipAudioProcessorEditor::~MorvClipAudioProcessorEditor()
{
    // The language broadcaster is shared and can outlive this window, so it must not keep a
    // pointer to it.
    morv::i18n::changes().removeChangeListener (this);
    stopTimer();
    removeMouseListener (this);
    // Lets go of the look before the object itself is destroyed; JUCE asserts when a LookAndFeel
    // is deleted while still in use.
    setLookAndFeel (nullptr);
}

// The accent is the colour of the on state. Clicking does not toggle these buttons, so the on
// state is set from code, in showScopeView, showEqTab and timerCallback.
void MorvClipAudioProcessorEditor::setupButton (juce::TextButton& b, juce::Colour accent)
{
    b.setColour (juce::TextButton::buttonOnColourId, accent);
    content.addAndMakeVisible (b);
}

void MorvClipAudioProcessorEditor::setupToggle (juce::TextButton& b, const juce::String& text, juce::Colour accent,
                                                const juce::String& tooltip)
{
    b.setButtonText (text);
    // The click has to flip the button's own state, because the attachment passes that state on to
    // the parameter.
    b.setClickingTogglesState (true);
    b.setColour (juce::TextButton::buttonOnColourId, accent);
    b.setTooltip (tooltip);
    content.addAndMakeVisible (b);
}

void MorvClipAudioProcessorEditor::setupKnob (juce::Slider& s, const juce::String& parameterID, juce::Colour fill, bool bipolar,
                                              std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    s.setColour (juce::Slider::rotarySliderFillColourId, fill);
    // Angles run clockwise from twelve o'clock. From 1.25 pi to 2.75 pi is a sweep of 270 degrees,
    // with the middle of the travel at 2 pi, straight up. The last argument stops the knob at its
    // ends.
    s.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    s.getProperties().set ("bipolar", bipolar);
    s.setVelocityBasedMode (false);
    // With velocity mode off, a drag of 220 pixels covers the full range.
    s.setMouseDragSensitivity (220);
    s.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    s.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    s.setColour (juce::Slider::textBoxTextColourId, col::text);
    content.addAndMakeVisible (s);
    // The attachment takes the range, the value texts and the current value from the parameter,
    // which is why none of them is set here. It is stored through the reference into the caller's
    // variable, which must keep it for as long as the knob should stay connected.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, parameterID, s);
}

// Keeps the two buttons, the 3D view and the scopeHidden flag in step, so change the view through
// this method and not through one of them alone.
void MorvClipAudioProcessorEditor::showScopeView (bool show3d)
{
    scopeButton.setToggleState (! show3d, juce::dontSendNotification);
    spectrumButton.setToggleState (show3d, juce::dontSendNotification);
    spectrumView.setVisible (show3d);
    clipperView.scopeHidden = show3d;
    clipperView.repaint();
    // Stored in the processor's state, so the choice is still there when the editor is reopened.
    // The null undo manager keeps a view switch out of any undo history.
    processor.apvts.state.setProperty ("view3d", show3d, nullptr);
}

// Changes just what is shown. Whether an equaliser is active is a separate matter, held by the
// peqOn and geqOn parameters, and the chosen tab is not stored in the state.
void MorvClipAudioProcessorEditor::showEqTab (bool parametric)
{
    peqTabShown = parametric;
    peqTabButton.setToggleState (parametric, juce::dontSendNotification);
    geqTabButton.setToggleState (! parametric, juce::dontSendNotification);
    peqView.setVisible (parametric);
    geqView.setVisible (! parametric);
}

void MorvClipAudioProcessorEditor::applyLanguage()
{
    presetBox.setTooltip (tr ("tip.preset"));
    osBox.setTooltip (tr ("tip.os"));
    styleBox.setTooltip (tr ("tip.style"));
    languageBox.setTooltip (tr ("tip.lang"));
    autoMasterButton.setTooltip (tr ("tip.am"));
    targetBox.setTooltip (tr ("tip.target"));
    // Follows a language change made outside this box. Without a notification, onChange does not
    // set the language a second time.
    languageBox.setSelectedId (morv::i18n::current() + 1, juce::dontSendNotification);

    const auto texts = [] (juce::TextButton& b, const char* text, const char* tip)
    {
        // A null tip leaves the tooltip as it is, as for the two EQ tabs.
        b.setButtonText (tr (text));
        if (tip != nullptr)
            b.setTooltip (tr (tip));
    };
    texts (nowButton, "ab.now", "tip.now");
    texts (afterButton, "ab.after", "tip.after");
    texts (matchButton, "ab.match", "tip.match");
    texts (undoButton, "am.undo", "tip.undo");
    texts (scopeButton, "view.scope", "tip.scope");
    texts (spectrumButton, "view.3d", "tip.3d");
    deltaButton.setTooltip (tr ("tip.delta"));
    tpSafeButton.setTooltip (tr ("tip.tp"));
    texts (peqTabButton, "eq.tab.p", nullptr);
    texts (geqTabButton, "eq.tab.g", nullptr);
    texts (peqOnButton, "eq.on.p", "tip.eqon.p");
    texts (geqOnButton, "eq.on.g", "tip.eqon.g");
    texts (manualButton, "btn.manual", "tip.manual");
    loudnessPanel.resetButton.setTooltip (tr ("tip.reset"));
    loudnessPanel.repaint();

    // Accessible names: the boxes by their captions, the buttons by their texts,
    // the knobs by their fixed labels.
    presetBox.setTitle (tr ("cap.preset"));
    osBox.setTitle (tr ("cap.os"));
    styleBox.setTitle (tr ("cap.style"));
    languageBox.setTitle (tr ("cap.lang"));
    targetBox.setTitle (tr ("loud.target"));
    stars.setTitle (tr ("grade"));
    // Must follow the text updates above, because the titles are copied from the button texts. The
    // auto master button is the exception: its text switches to the stop caption during a run,
    // while its accessible name should stay the same.
    for (auto* b : { &autoMasterButton, &nowButton, &afterButton, &matchButton, &undoButton, &scopeButton, &spectrumButton,
                     &deltaButton, &tpSafeButton, &peqTabButton, &geqTabButton, &peqOnButton, &geqOnButton, &manualButton })
        b->setTitle (b == &autoMasterButton ? tr ("am.button") : b->getButtonText());
    juce::Slider* knobs[5] = { &driveKnob, &ceilingKnob, &kneeKnob, &mixKnob, &outputKnob };
    for (int i = 0; i < 5; ++i)
        knobs[i]->setTitle (knobNames[i]);

    // Clearing the remembered status makes the next timer tick see a new text and repaint the bar.
    // Emptying the cache forces paintContent to draw the captions in the new language.
    shownStatus.clear();
    content.cache = {};
    content.repaint();
}

void MorvClipAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    applyLanguage();
}

void MorvClipAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Visible as a border wherever the scaled canvas does not fill the window.
    g.fillAll (col::bg0);
}

void MorvClipAudioProcessorEditor::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The smaller ratio keeps the whole canvas visible, and the translation centres it. With a
    // 1280 x 800 canvas in a 1000 x 600 window, the scale is 0.75, the canvas covers 960 x 600,
    // and 20 units remain on each side.
    const float s = juce::jmin (w / (float) canvasWidth, h / (float) canvasHeight);
    // A window without width or height would give a scale of zero, a transform that cannot be
    // inverted.
    if (s <= 0.0f)
        return;

    content.setBounds (0, 0, canvasWidth, canvasHeight);
    content.setTransform (juce::AffineTransform::scale (s).translated ((w - (float) canvasWidth * s) / 2.0f,
                                                                        (h - (float) canvasHeight * s) / 2.0f));
    layoutContent();
}

// Positions are in canvas units and do not depend on the window size, as the transform on content
// does the scaling.
void MorvClipAudioProcessorEditor::layoutContent()
{
    presetBox.setBounds (352, 24, 210, 30);
    osBox.setBounds (574, 24, 74, 30);
    styleBox.setBounds (660, 24, 130, 30);
    stars.setBounds (812, 10, 190, 56);
    followCard.setBounds (1018, 12, 246, 50);
    credit.setBounds (968, 785, 296, 14);

    autoMasterButton.setBounds (rAuto.getX() + 10, rAuto.getY() + 10, 150, 36);
    targetBox.setBounds (rAuto.getX() + 486, rAuto.getY() + 13, 150, 30);
    nowButton.setBounds (rAuto.getX() + 648, rAuto.getY() + 13, 50, 30);
    afterButton.setBounds (rAuto.getX() + 700, rAuto.getY() + 13, 70, 30);
    matchButton.setBounds (rAuto.getX() + 778, rAuto.getY() + 13, 64, 30);
    undoButton.setBounds (rAuto.getX() + 848, rAuto.getY() + 13, 84, 30);

    clipperView.setBounds (rClipper);
    const auto S = clipperView.scopeArea;
    // The scope area is relative to the clipper view, so the view's corner is added to place the
    // 3D spectrum exactly over it.
    spectrumView.setBounds (rClipper.getX() + juce::roundToInt (S.getX()), rClipper.getY() + juce::roundToInt (S.getY()),
                            juce::roundToInt (S.getWidth()), juce::roundToInt (S.getHeight()));
    scopeButton.setBounds (spectrumView.getX(), rClipper.getY() + 8, 70, 22);
    spectrumButton.setBounds (spectrumView.getX() + 74, rClipper.getY() + 8, 110, 22);

    juce::Slider* knobs[5] = { &driveKnob, &ceilingKnob, &kneeKnob, &mixKnob, &outputKnob };
    for (int i = 0; i < 5; ++i)
        knobs[i]->setBounds (rKnobs.getX() + 24 + 118 * i, rKnobs.getY() + 18, 96, 76);

    languageBox.setBounds (rKnobs.getX() + 620, rKnobs.getY() + 12, 104, 26);
    manualButton.setBounds (rKnobs.getX() + 730, rKnobs.getY() + 12, 96, 26);
    tpSafeButton.setBounds (rKnobs.getRight() - 112, rKnobs.getY() + 12, 100, 30);
    deltaButton.setBounds (rKnobs.getRight() - 112, rKnobs.getY() + 52, 100, 30);

    loudnessPanel.setBounds (rLoudness);

    peqTabButton.setBounds (rEq.getX() + 12, rEq.getY() + 10, 170, 24);
    geqTabButton.setBounds (rEq.getX() + 188, rEq.getY() + 10, 150, 24);
    peqOnButton.setBounds (rEq.getRight() - 236, rEq.getY() + 10, 108, 24);
    geqOnButton.setBounds (rEq.getRight() - 122, rEq.getY() + 10, 110, 24);
    // Both equaliser views get the same area, since showEqTab shows one at a time. It runs from y
    // = 660 to 780, which leaves 4 units above the panel's lower edge.
    const juce::Rectangle<int> eqViews (rEq.getX() + 4, rEq.getY() + 38, juce::jmax (0, rEq.getWidth() - 8),
                                        juce::jmax (0, rEq.getHeight() - 42));
    peqView.setBounds (eqViews);
    geqView.setBounds (eqViews);
}

void MorvClipAudioProcessorEditor::timerCallback()
{
    const int state = processor.amState.load();
    const bool busy = isAutoMasterBusy (state);
    autoMasterButton.setButtonText (tr (busy ? "am.stop" : "am.button"));
    autoMasterButton.setToggleState (busy, juce::dontSendNotification);

    // Undo is blocked during a run, even if an earlier result could be undone.
    const bool canUndo = ! busy && processor.canUndoAutoMaster();
    undoButton.setEnabled (canUndo);
    undoButton.setAlpha (canUndo ? 1.0f : 0.4f);

    const bool before = processor.apvts.getRawParameterValue (ID::compare)->load() > 0.5f;
    nowButton.setToggleState (before, juce::dontSendNotification);
    afterButton.setToggleState (! before, juce::dontSendNotification);

    // Catches a program change that did not come from this box, and updates it without loading the
    // program again.
    if (presetBox.getSelectedId() != processor.getCurrentProgram() + 1)
        presetBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);

    const auto status = processor.getAutoMasterStatus();
    const float progress = processor.amProgress.load();
    // Repaints the bar when something visible has changed. A progress step of 0.002 is about 0.6
    // units on the 304 unit track. The comparison is with the value last shown, so smaller steps
    // add up until they pass the threshold.
    if (status != shownStatus || std::abs (progress - shownProgress) > 0.002f || state != shownState)
    {
        shownStatus = status;
        shownProgress = progress;
        shownState = state;
        content.repaint (rAuto);
    }
}

void MorvClipAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    const float scale = morv::ui::physicalScale (g);
    // The static layer is drawn again when the cache was emptied or the physical scale has moved
    // by more than 0.01, as after a resize or a move to another display.
    if (! cache.isValid() || std::abs (scale - cacheScale) > 0.01f)
    {
        cacheScale = scale;
        // The image has physical pixels, so text stays sharp: a 1280 x 800 canvas at scale 1.5
        // needs 1920 x 1200. Rounding up keeps the right and bottom edges covered.
        cache = juce::Image (juce::Image::ARGB, (int) std::ceil ((float) canvasWidth * scale),
                             (int) std::ceil ((float) canvasHeight * scale), true);
        juce::Graphics ig (cache);
        ig.addTransform (juce::AffineTransform::scale (scale));
        editor.paintContent (ig);
    }
    g.drawImage (cache, { 0.0f, 0.0f, (float) canvasWidth, (float) canvasHeight }, juce::RectanglePlacement::stretchToFit);
    // Drawn on each paint and kept out of the cache, so progress updates do not rebuild the
    // background.
    editor.paintDynamic (g);
}

// Runs only when the cache is rebuilt. Anything drawn here that can change at run time needs the
// cache reset, as applyLanguage does.
void MorvClipAudioProcessorEditor::paintContent (juce::Graphics& g)
{
    using juce::Justification;

    g.setGradientFill (juce::ColourGradient::vertical (col::bg1, 0.0f, col::bg0, (float) canvasHeight));
    g.fillRect (0, 0, canvasWidth, canvasHeight);

    // The final true makes the gradient radial: a glow centred at (160, 0) that fades out at the
    // distance to (700, 420), about 684 units. The second glow works the same way from the lower
    // right.
    g.setGradientFill (juce::ColourGradient (col::hot.withAlpha (0.1f), 160.0f, 0.0f, juce::Colours::transparentBlack, 700.0f,
                                             420.0f, true));
    g.fillRect (0, 0, canvasWidth, canvasHeight);
    g.setGradientFill (juce::ColourGradient (col::cyan.withAlpha (0.06f), 1180.0f, 760.0f, juce::Colours::transparentBlack,
                                             600.0f, 300.0f, true));
    g.fillRect (0, 0, canvasWidth, canvasHeight);

    const juce::Rectangle<float> logo (24.0f, 16.0f, 44.0f, 44.0f);
    morv::ui::drawPanel (g, logo, 10.0f, col::panelHi);
    morv::ui::drawMascot (g, logo);

    const juce::Font titleFont (28.0f, juce::Font::bold);
    g.setFont (titleFont);
    g.setColour (col::text);
    g.drawText ("FENNIK", juce::Rectangle<float> (78.0f, 15.0f, 160.0f, 34.0f), Justification::centredLeft, true);
    // The second word is placed by the measured width of the first, so the gap stays at 2 units
    // whatever font is in use.
    const float w = titleFont.getStringWidthFloat ("FENNIK");
    g.setGradientFill (juce::ColourGradient::horizontal (col::hot, 78.0f + w, col::orange, 78.0f + w + 110.0f));
    g.drawText ("CLIPPER", juce::Rectangle<float> (78.0f + w + 2.0f, 15.0f, 140.0f, 34.0f), Justification::centredLeft, false);

    const juce::Font small (9.5f, juce::Font::bold);
    g.setFont (small);
    g.setColour (col::dim);
    g.drawText ("VISUAL CLIPPER  v1.3  /  @FENNIK_TECHNO", juce::Rectangle<float> (80.0f, 46.0f, 260.0f, 14.0f),
                Justification::centredLeft, false);

    g.setColour (col::dim.withAlpha (0.8f));
    g.drawText (tr ("cap.preset"), juce::Rectangle<float> (352.0f, 10.0f, 200.0f, 12.0f), Justification::centredLeft, true);
    g.drawText (tr ("cap.os"), juce::Rectangle<float> (574.0f, 10.0f, 120.0f, 12.0f), Justification::centredLeft, true);
    g.drawText (tr ("cap.style"), juce::Rectangle<float> (660.0f, 10.0f, 120.0f, 12.0f), Justification::centredLeft, true);

    morv::ui::drawPanel (g, rAuto.toFloat(), 12.0f, col::panel);
    morv::ui::drawPanel (g, rKnobs.toFloat(), 12.0f, col::panel);

    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (col::dim);
    for (int i = 0; i < 5; ++i)
        g.drawText (knobNames[i], juce::Rectangle<float> ((float) (rKnobs.getX() + 24 + 118 * i), (float) rKnobs.getY() + 5.0f, 96.0f, 14.0f),
                    Justification::centred, false);

    g.setFont (juce::Font (10.5f));
    g.setColour (col::dim.withAlpha (0.85f));
    g.drawFittedText (tr ("hint.knobs"), { rKnobs.getX() + 620, rKnobs.getY() + 44, 200, 48 }, Justification::topLeft, 3, 0.85f);

    morv::ui::drawPanel (g, rEq.toFloat(), 12.0f, col::panel);
}

void MorvClipAudioProcessorEditor::paintDynamic (juce::Graphics& g)
{
    // The text and the track are 304 units wide and end at 188 + 304 = 492, ten units before the
    // target box at 502.
    const float x0 = (float) rAuto.getX() + 172.0f, y0 = (float) rAuto.getY() + 9.0f;
    const int st = processor.amState.load();

    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.setColour (st == 5 ? col::green : (st == 0 ? col::dim : col::text));
    g.drawFittedText (shownStatus, juce::Rectangle<float> (x0, y0, 304.0f, 24.0f).toNearestInt(), juce::Justification::centredLeft,
                      2, 0.9f);

    g.setColour (col::bg0);
    g.fillRoundedRectangle (x0, y0 + 26.0f, 304.0f, 4.0f, 2.0f);

    if (st != 0)
    {
        // State 5 fills the track whatever the last progress value was, and a negative progress
        // counts as zero. A progress of 0.5 gives 152 units. In state 0 the empty track stays
        // visible.
        const float w = st == 5 ? 304.0f : 304.0f * juce::jmax (0.0f, shownProgress);
        // The gradient spans the whole track and not just the filled part, so a colour keeps its
        // place while the bar grows.
        g.setGradientFill (juce::ColourGradient::horizontal (col::hot, x0, col::orange, x0 + 304.0f));
        g.fillRoundedRectangle (x0, y0 + 26.0f, w, 4.0f, 2.0f);
    }
}

void MorvClipAudioProcessorEditor::mouseUp (const juce::MouseEvent&)
{
    // The editor can be closed before the delay ends; the safe pointer is then null and the
    // callback does nothing. The 250 ms give a menu or text box opened by the click time to
    // appear, so that the checks in giveFocusBackToHost can see it.
    juce::Component::SafePointer<MorvClipAudioProcessorEditor> safe (this);
    juce::Timer::callAfterDelay (250, [safe]
    {
        if (auto* editor = safe.getComponent())
            editor->giveFocusBackToHost();
    });
}

void MorvClipAudioProcessorEditor::giveFocusBackToHost()
{
    // A standalone application has no host window to return the focus to.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return;
    // An open popup menu or dialog is modal and still needs the keyboard.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;
    // Someone may be typing a value, for example in a knob's text box, and would lose the input.
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return;
    // Without a peer the editor is not on screen, so there is no native handle to pass.
    if (auto* peer = getPeer())
        morv::returnFocusToHost (peer->getNativeHandle());
}

void MorvClipAudioProcessorEditor::openManual()
{
    morv::ui::openManualInBrowser (morv::i18n::current());
}
