/*
 * Opens the parameter list editor without a window or message loop and works its controls
 * directly. findAll collects the controls by type from the component tree, and the tests then
 * count them, or edit through them and read the parameters back. A GestureCounter on the
 * parameters records what a host would be told. The last test puts the editor on a bare processor
 * and counts the notifications that reach the processor's own listener.
 */
#include <gtest/gtest.h>

#include "editor/ParameterListEditor.h"
#include "processor/PluginProcessor.h"

namespace
{
// Walks the tree depth first, each parent before its children, so the results follow the order in
// which the controls were added; the edit test relies on this when it takes element 0. A hidden
// component is left out, but its children are still visited. The pointers belong to the tree and
// die with it.
template <typename T>
std::vector<T*> findAll (juce::Component& root)
{
    std::vector<T*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        if (auto* t = dynamic_cast<T*> (&c); t != nullptr && c.isVisible())
            found.push_back (t);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (root);
    return found;
}

// One counter can listen to several parameters, and the totals are then sums over all of them.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { starting ? ++begins : ++ends; }
    int changes = 0, begins = 0, ends = 0;
};
} // namespace

TEST (ParameterListEditor, ShowsEveryParameterWithAControlOfItsKind)
{
    // Declared before the editor, so the processor is destroyed after it.
    MorvClipAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* list = dynamic_cast<morv::ui::ParameterListEditor*> (editor.get());
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getNumRows(), 75);

    // 6 global and 8 band switches, 3 global choices and 8 band types, the rest sliders.
    EXPECT_EQ (findAll<juce::ToggleButton> (*editor).size(), 6u + 8u);
    EXPECT_EQ (findAll<juce::ComboBox> (*editor).size(), 3u + 8u);
    // 75 rows less 14 switches and 11 choices leaves 50 sliders.
    EXPECT_EQ (findAll<juce::Slider> (*editor).size(), 75u - 14u - 11u);

    // What it looks like, for a person to check.
    editor->setSize (560, 900);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 560);
    // The picture is written only if the variable names a directory; otherwise the test leaves no
    // file behind.
    if (const char* dir = std::getenv ("FENNIK_SNAPSHOT_DIR"))
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile ("parameter-list-editor.png"));
        // The stream opens an existing file at its end. Without the rewind and the truncation, a
        // new picture would be appended to the one from an earlier run.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST (ParameterListEditor, EditsAreHostGesturesAndHostChangesShow)
{
    MorvClipAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* list = dynamic_cast<morv::ui::ParameterListEditor*> (editor.get());
    ASSERT_NE (list, nullptr);

    auto* drive = p.apvts.getParameter (ID::drive);
    auto* os = p.apvts.getParameter (ID::os);
    auto* delta = p.apvts.getParameter (ID::delta);
    GestureCounter counter;
    for (auto* prm : { drive, os, delta })
        prm->addListener (&counter);

    auto sliders = findAll<juce::Slider> (*editor);
    auto boxes = findAll<juce::ComboBox> (*editor);
    auto toggles = findAll<juce::ToggleButton> (*editor);
    // The code below takes the first element, so an empty list has to stop the test here.
    ASSERT_FALSE (sliders.empty());
    ASSERT_FALSE (boxes.empty());

    // The first slider is drive, the first choice box oversampling, the first switch delta.
    sliders[0]->setValue (drive->convertTo0to1 (6.0f), juce::sendNotificationSync);
    // The slider works in the 0 to 1 range of the parameter, while the raw value is in decibels,
    // hence the conversion on the way in only. The synchronous notification lets the result be
    // read at once.
    EXPECT_NEAR (p.apvts.getRawParameterValue (ID::drive)->load(), 6.0f, 0.01f);
    boxes[0]->setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ ((int) p.apvts.getRawParameterValue (ID::os)->load(), 3);
    toggles[0]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (p.apvts.getRawParameterValue (ID::delta)->load(), 1.0f);
    // One begin and one end for each of the three edits. This is checked before the host changes
    // below, which are not edits made in the editor.
    EXPECT_EQ (counter.begins, 3);
    EXPECT_EQ (counter.ends, 3);
    EXPECT_EQ (sliders[0]->getTextFromValue (sliders[0]->getValue()), "+6.0 dB");

    // The host moves them back: the controls follow at the next refresh.
    drive->setValueNotifyingHost (drive->convertTo0to1 (-3.0f));
    os->setValueNotifyingHost (os->convertTo0to1 (0.0f));
    delta->setValueNotifyingHost (0.0f);
    // Called by hand, since no message loop runs here to bring the controls up to date.
    list->refreshFromParameters();
    // Both sides are 0 to 1 values; the tolerance covers the step from float to double.
    EXPECT_NEAR (sliders[0]->getValue(), drive->getValue(), 1e-6);
    EXPECT_EQ (boxes[0]->getSelectedItemIndex(), 0);
    EXPECT_FALSE (toggles[0]->getToggleState());

    // The counter is destroyed before the processor, so the parameters must let go of it first.
    for (auto* prm : { drive, os, delta })
        prm->removeListener (&counter);
}

TEST (ParameterListEditor, RegistersNoListenerWithTheProcessor)
{
    // The framework walks the processor's listeners without a lock when a host
    // automates from its audio thread; an editor must not add or remove any.
    struct Probe : juce::AudioProcessor
    {
        // The smallest processor that can be built: no buses, no sound and no editor of its own,
        // so the test alone decides which listeners and parameters it has.
        Probe() : AudioProcessor (BusesProperties()) {}
        const juce::String getName() const override { return {}; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };
    struct CountingListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++calls; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int calls = 0;
    };

    Probe probe;
    auto* f = new juce::AudioParameterFloat (juce::ParameterID { "f", 1 }, "F", 0.0f, 1.0f, 0.5f);
    // The processor takes ownership of the parameter; f stays valid as long as probe does.
    probe.addParameter (f);
    CountingListener only;
    probe.addListener (&only);
    {
        // The inner scope ends the editor's life between the two changes: the first arrives while
        // it is open, the second after it is gone, when a listener left behind would be called on
        // a destroyed object.
        morv::ui::ParameterListEditor editor (probe);
        f->setValueNotifyingHost (0.25f);
    }
    f->setValueNotifyingHost (0.75f);
    // Exactly our own listener heard both changes: nothing else was added or left behind.
    EXPECT_EQ (only.calls, 2);
    // The listener was declared after probe and is destroyed first, so it is removed here.
    probe.removeListener (&only);
}
