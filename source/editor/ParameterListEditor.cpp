/*
 * Lists the processor's ranged parameters as rows in a scrolling viewport. A user edit travels
 * from the row's control to the parameter through writeAsGesture, or through the gesture opened by
 * a slider drag. The way back is the timer, which calls refresh on each row and sets the control
 * without a notification, so a refresh does not come back as an edit.
 */
#include "ParameterListEditor.h"

namespace morv::ui
{

namespace
{
constexpr int rowHeight = 28;
constexpr int nameWidth = 150;
constexpr int margin = 8;

// One host gesture per user edit: begin, set, end.
void writeAsGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}
} // namespace

// A parameter's name and its control. The control works in the parameter's
// normalised range and shows the parameter's own value texts.
class ParameterListEditor::Row : public juce::Component
{
public:
    // The boolean test comes before the choice test, and refresh() repeats the same order, so both
    // work on the same control. The callbacks capture this, so a Row has to stay at one address.
    explicit Row (juce::RangedAudioParameter& p) : param (p)
    {
        name.setText (param.getName (64), juce::dontSendNotification);
        name.setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (name);

        if (param.isBoolean())
        {
            toggle.onClick = [this] { writeAsGesture (param, toggle.getToggleState() ? 1.0f : 0.0f); };
            addAndMakeVisible (toggle);
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param))
        {
            // Item IDs start at 1 because a ComboBox uses ID 0 for no selection; the callback
            // works with the zero-based index instead.
            box.addItemList (choice->choices, 1);
            box.onChange = [this, choice]
            {
                const int index = box.getSelectedItemIndex();
                // The index is -1 when nothing is selected, which must not reach the parameter.
                if (index >= 0)
                    writeAsGesture (param, choice->convertTo0to1 ((float) index));
            };
            addAndMakeVisible (box);
        }
        else
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 90, rowHeight - 6);
            slider.setRange (0.0, 1.0, 0.0);
            slider.setDoubleClickReturnValue (true, param.getDefaultValue());
            slider.textFromValueFunction = [this] (double v) { return param.getText ((float) v, 32); };
            slider.valueFromTextFunction = [this] (const juce::String& t) { return (double) param.getValueForText (t); };
            slider.onDragStart = [this] { param.beginChangeGesture(); dragging = true; };
            slider.onDragEnd = [this] { param.endChangeGesture(); dragging = false; };
            // During a drag the gesture is already open, so only the value is sent. A change
            // outside a drag gets a complete gesture of its own.
            slider.onValueChange = [this]
            {
                if (dragging)
                    param.setValueNotifyingHost ((float) slider.getValue());
                else
                    writeAsGesture (param, (float) slider.getValue());
            };
            addAndMakeVisible (slider);
        }
        refresh();
    }

    // A slider in mid-drag is left alone, so polling cannot move it under the user's mouse.
    void refresh()
    {
        const float v = param.getValue();
        if (param.isBoolean())
            toggle.setToggleState (v > 0.5f, juce::dontSendNotification);
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param))
            box.setSelectedItemIndex (choice->getIndex(), juce::dontSendNotification);
        else if (! dragging && slider.getValue() != (double) v)
            slider.setValue (v, juce::dontSendNotification);
    }

    void resized() override
    {
        auto r = getLocalBounds().reduced (0, 2);
        name.setBounds (r.removeFromLeft (nameWidth));
        r.removeFromLeft (margin);
        // The three controls share one area, as the constructor made just one of them visible.
        for (juce::Component* c : { (juce::Component*) &toggle, (juce::Component*) &box, (juce::Component*) &slider })
            c->setBounds (r);
    }

private:
    juce::RangedAudioParameter& param;
    juce::Label name;
    juce::ToggleButton toggle;
    juce::ComboBox box;
    juce::Slider slider;
    bool dragging = false;
};

ParameterListEditor::ParameterListEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p)
{
    for (auto* prm : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (prm))
        {
            // Each Row lives on the heap, so its address survives growth of the vector.
            rows.push_back (std::make_unique<Row> (*ranged));
            content.addAndMakeVisible (*rows.back());
        }

    // Passing false leaves ownership of content with the editor, where it is a member.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    setResizable (true, false);
    setResizeLimits (420, 200, 1600, 2400);
    // Setting the size triggers resized(), so the rows and the viewport have to be in place by
    // now.
    setSize (560, 640);
    startTimerHz (15);
}

ParameterListEditor::~ParameterListEditor()
{
    stopTimer();
}

void ParameterListEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ParameterListEditor::resized()
{
    viewport.setBounds (getLocalBounds());
    // This width leaves out the vertical scroll bar and depends on the bounds set just above.
    // Twenty rows give a content height of 20 * 28 + 2 * 8 = 576.
    const int width = std::max (0, viewport.getMaximumVisibleWidth());
    content.setSize (width, (int) rows.size() * rowHeight + 2 * margin);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (margin, margin + (int) i * rowHeight, width - 2 * margin, rowHeight);
}

void ParameterListEditor::refreshFromParameters()
{
    for (auto& r : rows)
        r->refresh();
}

void ParameterListEditor::timerCallback()
{
    refreshFromParameters();
}

} // namespace morv::ui
