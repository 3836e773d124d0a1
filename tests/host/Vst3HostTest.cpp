// The built FennikCLIPPER.vst3 bundle, loaded from disk through the framework's
// VST3 host exactly as a digital audio workstation loads it, checked against
// the plug-in's identity, parameters, programs, buses, latency, stored state and
// against the processor running in this process.

#include "HostTestSupport.h"

#include "processor/PluginProcessor.h"

#include <map>

using namespace morv::hosttest;

namespace
{
juce::File bundle()
{
    return juce::File (juce::String (FENNIK_VST3_BUNDLE));
}

// The one description the module lists, found once per test program.
const juce::PluginDescription& description()
{
    static const auto desc = []
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }();
    return desc;
}

std::unique_ptr<juce::AudioPluginInstance> createHosted()
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description(), sampleRate, maxBlockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (128) == name)
            return p;
    return nullptr;
}

// Host-side parameter for one of the processor's IDs: the host knows parameters by name.
juce::AudioProcessorParameter* hostedParameterForId (juce::AudioPluginInstance& instance, const juce::String& id)
{
    static const auto namesById = []
    {
        std::map<juce::String, juce::String> names;
        MorvClipAudioProcessor local;
        for (auto* p : local.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                names[withId->getParameterID()] = p->getName (128);
        return names;
    }();

    const auto found = namesById.find (id);
    return found != namesById.end() ? hostedParameter (instance, found->second) : nullptr;
}

void setHosted (juce::AudioPluginInstance& instance, const juce::String& id, float normalised)
{
    auto* p = hostedParameterForId (instance, id);
    ASSERT_NE (p, nullptr) << id;
    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
}

void processSilence (juce::AudioProcessor& processor, int numSamples = maxBlockSize)
{
    juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()),
                                     numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// The plug-in's own stored state (root "MorvCLIP") inside what the host saves:
// the host wraps the VST3 component state, whose first part is the processor's XML.
std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return pluginStateXml (hostState);
}

std::map<juce::String, double> storedValues (const juce::XmlElement& state)
{
    std::map<juce::String, double> values;
    for (auto* child : state.getChildIterator())
        values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    return values;
}

} // namespace

//==============================================================================
TEST (Vst3Module, ListsOneAudioEffectWithTheProductIdentity)
{
    ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
    juce::VST3PluginFormat format;
    EXPECT_TRUE (format.fileMightContainThisPluginType (bundle().getFullPathName()));

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found[0];
    EXPECT_EQ (d.name, "FennikCLIPPER");
    EXPECT_EQ (d.manufacturerName, "Rolvex");
    // The framework's host fills the category from the class's VST3 sub-categories.
    EXPECT_EQ (d.category, "Fx|Dynamics|Mastering");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Vst3Hosted, InstanceIdentity)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getName(), "FennikCLIPPER");
    EXPECT_FALSE (hosted->acceptsMidi());
    EXPECT_FALSE (hosted->producesMidi());
    EXPECT_EQ (hosted->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (hosted->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (hosted->getMainBusNumOutputChannels(), 2);
}

// The host sees the 75 parameters in their order, then the two the VST3 client
// adds: "Bypass" (the processor has no bypass parameter, so the client exports
// its own, flagged kIsBypass) and "Program" (the client turns the 15 programs into
// a kIsProgramChange parameter with 15 steps). The framework's host makes a
// parameter of every one the edit controller lists, so both appear to it, the
// bypass one as getBypassParameter() and the program one behind
// getCurrentProgram()/setCurrentProgram().
TEST (Vst3Hosted, ParametersAreTheSeventyFiveThenBypassAndProgram)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);

    std::vector<juce::String> names;
    for (auto* p : hosted->getParameters())
        names.push_back (p->getName (128));

    auto expected = expectedParameterNames();
    ASSERT_EQ (expected.size(), 75u);
    expected.push_back ("Bypass");
    expected.push_back ("Program");
    EXPECT_EQ (names, expected);

    const auto& params = hosted->getParameters();
    ASSERT_EQ (params.size(), 77);
    EXPECT_EQ (hosted->getBypassParameter(), params[75]);
    EXPECT_EQ (params[76]->getNumSteps(), 15);

    for (auto* p : params)
        EXPECT_TRUE (p->isAutomatable()) << p->getName (128);
}

// Defaults, step counts and value texts as the host receives them, compared with
// the processor here (all 75) and with the texts the user must see (a sample).
TEST (Vst3Hosted, ParameterDefaultsStepsAndTextsCrossTheBoundary)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    MorvClipAudioProcessor local;

    const auto& own = local.getParameters();
    ASSERT_EQ (own.size(), 75);
    for (int i = 0; i < own.size(); ++i)
    {
        auto* h = hosted->getParameters()[i];
        EXPECT_NEAR (h->getValue(), own[i]->getValue(), 1e-6) << own[i]->getName (128);
        EXPECT_NEAR (h->getDefaultValue(), own[i]->getDefaultValue(), 1e-6) << own[i]->getName (128);
        if (own[i]->isDiscrete())
        {
            EXPECT_EQ (h->getNumSteps(), own[i]->getNumSteps()) << own[i]->getName (128);
        }
    }

    const struct { const char* name; const char* text; } texts[] = {
        { "Drive", "0.0 dB" },       { "Ceiling", "-0.5 dB" },      { "Knee", "35 %" },
        { "Grade", "3* PUNCH" },     { "Mix", "100 %" },            { "Oversampling", "2x" },
        { "Target", "Beatport / Club" }, { "Style", "Hard Techno" }, { "EQ1 Type", "Low Cut" },
        { "EQ3 Freq", "120 Hz" },    { "EQ7 Freq", "10.0 kHz" },    { "EQ2 Q", "0.71" },
        { "GEQ 1.13 kHz", "0.0 dB" },
    };
    for (const auto& t : texts)
    {
        auto* p = hostedParameter (*hosted, t.name);
        ASSERT_NE (p, nullptr) << t.name;
        EXPECT_EQ (p->getText (p->getValue(), 128), t.text) << t.name;
    }

    auto* drive = hostedParameter (*hosted, "Drive");
    EXPECT_EQ (drive->getText (1.0f, 128), "+24.0 dB");
    auto* grade = hostedParameter (*hosted, "Grade");
    EXPECT_EQ (grade->getText (1.0f, 128), "5* BRUUT");
}

TEST (Vst3Hosted, OffersTheFifteenProgramsInOrder)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);

    ASSERT_EQ (hosted->getNumPrograms(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (hosted->getProgramName (i), expectedProgramNames()[i]) << i;
    EXPECT_EQ (hosted->getCurrentProgram(), 0);

    // The program parameter's texts are the program names as well.
    auto* program = hosted->getParameters().getLast();
    EXPECT_EQ (program->getText (6.0f / 14.0f, 128), "Hard Techno Destroy");
}

// Choosing program 6 through the host reaches the processor inside the module:
// the values take effect in the state the module saves, in the latency of the
// chosen 4x oversampling, and in a fresh instance loaded from that state. (What
// the host's own parameter copies show is HostReadsTheValuesOfTheChosenProgram.)
TEST (Vst3Hosted, ChoosingProgramSixSetsTheCharacterAndKeepsTheRest)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    hosted->prepareToPlay (sampleRate, maxBlockSize);

    MorvClipAudioProcessor ranges;
    const auto set = [&] (const char* id, float plain) { setHosted (*hosted, id, normalisedValue (ranges, id, plain)); };

    // Values the program resets, and values it must leave alone.
    set ("mix", 40.0f);
    set ("output", -2.0f);
    set ("delta", 1.0f);
    set ("p2_gain", 3.0f);
    set ("g7", -4.0f);
    set ("target", 3.0f);
    set ("compare", 1.0f);
    set ("levelmatch", 1.0f);
    set ("tpsafe", 0.0f);
    // The host hands its edits to the module with the next block and delivers its
    // queued messages, as time passes in a host before the user picks a program.
    processSilence (*hosted);
    runMessageLoopUntil ([] { return false; }, 100);

    hosted->setCurrentProgram (6);
    EXPECT_EQ (hosted->getCurrentProgram(), 6);
    processSilence (*hosted);

    juce::MemoryBlock saved;
    hosted->getStateInformation (saved);
    const auto state = pluginStateXml (saved);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("program", -1), 6);

    auto values = storedValues (*state);
    const struct { const char* id; double value; } expected[] = {
        { "drive", 12.0 }, { "ceiling", -0.3 }, { "knee", 0.05 }, { "grade", 5.0 }, { "style", 2.0 },
        { "oversampling", 2.0 }, { "mix", 100.0 }, { "output", 0.0 }, { "delta", 0.0 },
        { "p2_gain", 3.0 }, { "g7", -4.0 }, { "target", 3.0 }, { "compare", 1.0 }, { "levelmatch", 1.0 },
        { "tpsafe", 0.0 }, { "p3_freq", 120.0 }, { "peq_on", 1.0 },
    };
    for (const auto& e : expected)
    {
        ASSERT_EQ (values.count (e.id), 1u) << e.id;
        EXPECT_NEAR (values[e.id], e.value, 1e-6) << e.id;
    }

    // A host that reloads the project shows the same values.
    auto reloaded = createHosted();
    ASSERT_NE (reloaded, nullptr);
    reloaded->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reloaded->getCurrentProgram(), 6);
    for (const auto& e : expected)
    {
        auto* p = hostedParameterForId (*reloaded, e.id);
        ASSERT_NE (p, nullptr) << e.id;
        EXPECT_NEAR (p->getValue(), normalisedValue (ranges, e.id, (float) e.value), 1e-6) << e.id;
    }

    const int latency4x = inProcessLatency (2);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return hosted->getLatencySamples() == latency4x; }, 3000))
        << "latency " << hosted->getLatencySamples() << ", expected " << latency4x;
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet in, out;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Vst3HostedLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (Vst3HostedLayout, IsAcceptedOnlyForMatchingMonoOrStereo)
{
    const auto& c = GetParam();
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);

    const juce::AudioProcessor::BusesLayout layout { { c.in }, { c.out } };
    EXPECT_EQ (hosted->checkBusesLayoutSupported (layout), c.accepted);
    EXPECT_EQ (hosted->setBusesLayout (layout), c.accepted);

    // A refused layout leaves the instance as it was: stereo in and out.
    EXPECT_EQ (hosted->getMainBusNumInputChannels(), c.accepted ? c.in.size() : 2);
    EXPECT_EQ (hosted->getMainBusNumOutputChannels(), c.accepted ? c.out.size() : 2);
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, Vst3HostedLayout,
    ::testing::Values (
        LayoutCase { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        LayoutCase { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        LayoutCase { "mono_in_stereo_out", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        LayoutCase { "stereo_in_mono_out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        LayoutCase { "surround_5_1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// VST3 gives the host the last word on switching buses on and off: the client
// never refuses activateBus. When the processor refuses the layout (as it does
// for a disabled input), the client keeps all of the processor's buses enabled
// and feeds a disabled input with silence. So at this boundary the layout is
// "accepted", and what must hold is that the processor hears nothing of the
// buffer's old contents.
TEST (Vst3Hosted, DisabledInputIsFedSilence)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    ASSERT_TRUE (hosted->setBusesLayout ({ { juce::AudioChannelSet::disabled() }, { juce::AudioChannelSet::stereo() } }));
    EXPECT_EQ (hosted->getMainBusNumInputChannels(), 0);
    EXPECT_EQ (hosted->getMainBusNumOutputChannels(), 2);
    hosted->prepareToPlay (sampleRate, maxBlockSize);

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        auto input = makeTestSignal (2, maxBlockSize);
        hosted->processBlock (input, midi);
        EXPECT_EQ (input.getMagnitude (0, maxBlockSize), 0.0f) << "block " << block;
    }
}

//==============================================================================
// The host learns a latency change through kLatencyChanged: the processor hands
// a change made on a non-message thread to its timer, the module's client calls
// restartComponent, and the framework's host queues the restart on its own
// message thread, where it reads the new latency. Hence the message loop.
TEST (Vst3Hosted, ReportsTheOversamplingLatencyOfEveryFactor)
{
    int expected[4];
    for (int choice = 0; choice < 4; ++choice)
        expected[choice] = inProcessLatency (choice);

    EXPECT_EQ (expected[0], 0);
    EXPECT_GT (expected[1], 0);
    EXPECT_GT (expected[2], expected[1]);
    EXPECT_GT (expected[3], expected[2]);

    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    hosted->prepareToPlay (sampleRate, maxBlockSize);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return hosted->getLatencySamples() == expected[1]; }, 3000))
        << "after prepareToPlay at 2x: " << hosted->getLatencySamples();

    auto* os = hostedParameter (*hosted, "Oversampling");
    ASSERT_NE (os, nullptr);
    for (const int choice : { 3, 0, 2, 1 })
    {
        os->setValueNotifyingHost ((float) choice / 3.0f);
        processSilence (*hosted);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return hosted->getLatencySamples() == expected[choice]; }, 3000))
            << "oversampling choice " << choice << ": host reports " << hosted->getLatencySamples()
            << ", processor " << expected[choice];
    }
}

//==============================================================================
TEST (Vst3Hosted, StateRoundTripRestoresEveryParameterAndTheProgram)
{
    // The same actions on the processor here give the values to expect.
    MorvClipAudioProcessor local;
    const struct { const char* id; float value; } changes[] = {
        { "drive", 7.5f },  { "knee", 0.62f },    { "p4_gain", -4.25f }, { "p4_q", 2.0f },  { "p4_freq", 433.3f },
        { "g7", 5.0f },     { "g20", -3.0f },     { "target", 9.0f },     { "style", 5.0f },  { "levelmatch", 1.0f },
        { "tpsafe", 0.0f }, { "p8_on", 1.0f },    { "p8_type", 5.0f },    { "geq_on", 0.0f }, { "mix", 72.5f },
    };

    local.setCurrentProgram (3);
    for (const auto& c : changes)
        local.apvts.getParameter (c.id)->setValueNotifyingHost (normalisedValue (local, c.id, c.value));

    juce::MemoryBlock saved;
    {
        auto first = createHosted();
        ASSERT_NE (first, nullptr);
        first->setCurrentProgram (3);
        // As in a host, the program change is delivered (the values are announced
        // again from the message loop) before the user's edits.
        runMessageLoopUntil ([] { return false; }, 100);
        for (const auto& c : changes)
            setHosted (*first, c.id, normalisedValue (local, c.id, c.value));
        first->getStateInformation (saved);
    }
    ASSERT_GT (saved.getSize(), 0u);

    auto second = createHosted();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (second->getCurrentProgram(), 3);
    const auto& own = local.getParameters();
    for (int i = 0; i < own.size(); ++i)
        EXPECT_NEAR (second->getParameters()[i]->getValue(), own[i]->getValue(), 1e-6) << own[i]->getName (128);

    // The module's own state agrees with what the host shows.
    const auto state = pluginStateXml (*second);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("program", -1), 3);
    auto values = storedValues (*state);
    EXPECT_NEAR (values["drive"], 7.5, 1e-6);
    EXPECT_NEAR (values["ceiling"], -0.8, 1e-6); // from program 3
    EXPECT_NEAR (values["p8_type"], 5.0, 1e-6);
}

//==============================================================================
namespace
{
// The scenario played through the hosted plug-in, automation set as a host sets it.
juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& hosted, const Scenario& scenario,
                                       const juce::AudioBuffer<float>& input)
{
    juce::MidiBuffer midi;
    return renderBlocks (
        scenario, input,
        [&] (const juce::String& id, float, float normalised) { setHosted (hosted, id, normalised); },
        [&] (juce::AudioBuffer<float>& block) { hosted.processBlock (block, midi); });
}
} // namespace

class Vst3HostedAudio : public ::testing::TestWithParam<Scenario> {};

TEST_P (Vst3HostedAudio, OutputEqualsTheInProcessProcessor)
{
    const auto& scenario = GetParam();
    const auto input = makeTestSignal (2, signalLength);

    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    hosted->prepareToPlay (sampleRate, maxBlockSize);

    const auto actual = renderHosted (*hosted, scenario, input);

    InProcessReference reference;
    const auto expected = reference.render (scenario, input);

    // The render must have done something for the comparison to mean anything.
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);
    EXPECT_TRUE (buffersMatch (actual, expected, 1.0e-6f));
}

INSTANTIATE_TEST_SUITE_P (Scenarios, Vst3HostedAudio, ::testing::ValuesIn (scenarios()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Vst3Hosted, MonoOutputEqualsTheInProcessProcessor)
{
    const auto& scenario = scenarios()[1]; // 4x oversampling, clipping
    const auto input = makeTestSignal (1, signalLength);

    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    ASSERT_TRUE (hosted->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    hosted->prepareToPlay (sampleRate, maxBlockSize);

    const auto actual = renderHosted (*hosted, scenario, input);

    InProcessReference reference;
    EXPECT_TRUE (buffersMatch (actual, reference.render (scenario, input), 1.0e-6f));
}

//==============================================================================
// What a host reads from the plug-in it loaded: latency before activation,
// bypass, programs, restored values.
namespace
{
// A hosted instance whose oversampling choice comes from a restored project.
std::unique_ptr<juce::AudioPluginInstance> createHostedWithFactor (int choice)
{
    MorvClipAudioProcessor ranges;
    juce::MemoryBlock saved;
    {
        auto first = createHosted();
        if (first == nullptr)
            return {};
        setHosted (*first, "oversampling", normalisedValue (ranges, "oversampling", (float) choice));
        first->getStateInformation (saved);
    }
    auto hosted = createHosted();
    if (hosted != nullptr)
        hosted->setStateInformation (saved.getData(), (int) saved.getSize());
    return hosted;
}

// Runs blocks of silence and the message loop, as a playing host does, until done().
bool playUntil (juce::AudioPluginInstance& hosted, const std::function<bool()>& done, int timeoutMs = 3000)
{
    return runMessageLoopUntil ([&]
    {
        processSilence (hosted, 64);
        return done();
    }, timeoutMs);
}
} // namespace

// The framework's host (like others) reads the latency after setting up
// processing and before activating, which is when the plug-in prepares.
TEST (Vst3Hosted, LatencyIsRightAtFirstActivation)
{
    for (int choice = 0; choice < 4; ++choice)
    {
        auto hosted = choice == 1 ? createHosted() : createHostedWithFactor (choice);
        ASSERT_NE (hosted, nullptr);
        hosted->prepareToPlay (sampleRate, maxBlockSize);
        EXPECT_EQ (hosted->getLatencySamples(), inProcessLatency (choice)) << "oversampling choice " << choice;
    }
}

TEST (Vst3Hosted, BypassedOutputIsTheInputDelayedByTheLatency)
{
    const auto input = makeTestSignal (2, 6000);
    for (int choice = 0; choice < 4; ++choice)
    {
        auto hosted = createHostedWithFactor (choice);
        ASSERT_NE (hosted, nullptr);
        hosted->prepareToPlay (sampleRate, maxBlockSize);
        const int latency = hosted->getLatencySamples();
        ASSERT_EQ (latency, inProcessLatency (choice));

        // Clipping settings that would change the signal if it were processed.
        MorvClipAudioProcessor ranges;
        setHosted (*hosted, "drive", normalisedValue (ranges, "drive", 12.0f));

        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += 500)
        {
            const int n = std::min (500, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
            hosted->processBlockBypassed (block, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (output.getMagnitude (ch, 0, std::max (1, latency)), latency > 0 ? 0.0f : std::abs (input.getSample (ch, 0)))
                << "choice " << choice;
            int mismatches = 0;
            for (int i = 0; i + latency < output.getNumSamples(); ++i)
                mismatches += output.getSample (ch, i + latency) != input.getSample (ch, i);
            EXPECT_EQ (mismatches, 0) << "choice " << choice << ", channel " << ch << ", latency " << latency;
        }
    }
}

// Switching bypass on and off while music plays: the output moves from the
// processed to the delayed input and back without a step larger than the
// signals themselves make, and is the delayed input exactly once the fade is over.
TEST (Vst3Hosted, SwitchingBypassDuringPlaybackDoesNotClick)
{
    auto hosted = createHosted();
    ASSERT_NE (hosted, nullptr);
    hosted->prepareToPlay (sampleRate, maxBlockSize);
    const int latency = hosted->getLatencySamples();
    ASSERT_GT (latency, 0);

    // A 200 Hz tone driven hard into the clipper: processed and dry differ a lot.
    MorvClipAudioProcessor ranges;
    setHosted (*hosted, "drive", normalisedValue (ranges, "drive", 12.0f));
    const int blocks = 60, n = 256;
    juce::AudioBuffer<float> input (2, blocks * n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * i / sampleRate));

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    const auto bypassedBlock = [] (int b) { return b >= 20 && b < 40; };
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, b * n, n);
        if (bypassedBlock (b))
            hosted->processBlockBypassed (block, midi);
        else
            hosted->processBlock (block, midi);
    }

    // Largest step of the steady processed output and of the dry tone.
    const auto largestStep = [&] (int from, int to)
    {
        float step = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = std::max (1, from); i < to; ++i)
                step = std::max (step, std::abs (output.getSample (ch, i) - output.getSample (ch, i - 1)));
        return step;
    };
    const float steadyProcessed = largestStep (10 * n, 20 * n);
    float dryStep = 0.0f;
    for (int i = 1; i < input.getNumSamples(); ++i)
        dryStep = std::max (dryStep, std::abs (input.getSample (0, i) - input.getSample (0, i - 1)));

    EXPECT_LE (largestStep (10 * n, blocks * n), 1.05f * std::max (steadyProcessed, dryStep))
        << "steady processed " << steadyProcessed << ", dry " << dryStep;

    const int fadeLength = (int) (MorvClipAudioProcessor::bypassFadeSeconds * sampleRate);
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 20 * n + fadeLength; i < 40 * n; ++i)
            mismatches += output.getSample (ch, i) != input.getSample (ch, i - latency);
    EXPECT_EQ (mismatches, 0);
}

// A program chosen by the host, from its program list or through the program
// parameter, must show the program's values in the host's own parameter copies.
TEST (Vst3Hosted, HostReadsTheValuesOfTheChosenProgram)
{
    const struct { const char* how; int program; } cases[] = { { "program list", 6 }, { "program parameter", 9 } };
    for (const auto& c : cases)
    {
        auto hosted = createHosted();
        ASSERT_NE (hosted, nullptr);
        hosted->prepareToPlay (sampleRate, maxBlockSize);

        MorvClipAudioProcessor expected;
        expected.setCurrentProgram (c.program);

        if (juce::String (c.how) == "program list")
            hosted->setCurrentProgram (c.program);
        else
            hosted->getParameters().getLast()->setValueNotifyingHost ((float) c.program / 14.0f);

        const auto& own = expected.getParameters();
        const auto allMatch = [&]
        {
            for (int i = 0; i < own.size(); ++i)
                if (std::abs (hosted->getParameters()[i]->getValue() - own[i]->getValue()) > 1e-6f)
                    return false;
            return true;
        };
        EXPECT_TRUE (playUntil (*hosted, allMatch)) << c.how;
        for (int i = 0; i < own.size(); ++i)
            EXPECT_NEAR (hosted->getParameters()[i]->getValue(), own[i]->getValue(), 1e-6) << c.how << ": " << own[i]->getName (128);
        EXPECT_EQ (hosted->getCurrentProgram(), c.program) << c.how;
    }
}

// A host that had left switches and choices between their steps (0.22 is
// "off", 0.7 "on") and then loads a project reads exactly the stored values.
TEST (Vst3Hosted, RestoredValuesAreExactlyTheStoredOnes)
{
    MorvClipAudioProcessor ranges;
    const struct { const char* id; float stored; float leftAt; } cases[] = {
        { "compare", 0.0f, 0.22f },     { "levelmatch", 1.0f, 0.7f }, { "tpsafe", 0.0f, 0.4f },
        { "oversampling", 2.0f, 0.6f }, { "grade", 4.0f, 0.78f },     { "p5_type", 0.0f, 0.05f },
    };

    juce::MemoryBlock saved;
    std::vector<float> storedNormalised;
    {
        auto first = createHosted();
        ASSERT_NE (first, nullptr);
        for (const auto& c : cases)
            setHosted (*first, c.id, normalisedValue (ranges, c.id, c.stored));
        setHosted (*first, "drive", normalisedValue (ranges, "drive", 3.5f));
        first->getStateInformation (saved);
        for (int i = 0; i < 75; ++i)
            storedNormalised.push_back (first->getParameters()[i]->getValue());
    }

    auto second = createHosted();
    ASSERT_NE (second, nullptr);
    for (const auto& c : cases)
        setHosted (*second, c.id, c.leftAt);
    runMessageLoop (50);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto allExact = [&]
    {
        for (int i = 0; i < 75; ++i)
            if (second->getParameters()[i]->getValue() != storedNormalised[(size_t) i])
                return false;
        return true;
    };
    EXPECT_TRUE (runMessageLoopUntil (allExact, 3000));
    for (int i = 0; i < 75; ++i)
        EXPECT_EQ (second->getParameters()[i]->getValue(), storedNormalised[(size_t) i]) << second->getParameters()[i]->getName (128);
}

// Level match through the host at different block sizes: the same output.
TEST (Vst3Hosted, LevelMatchedOutputDoesNotDependOnTheBlockSize)
{
    const auto input = makeTestSignal (2, 72000); // 1.5 s: many meter hops after the first 0.4 s
    MorvClipAudioProcessor ranges;

    const auto render = [&] (const std::function<int()>& nextSize)
    {
        auto hosted = createHosted();
        juce::AudioBuffer<float> output (input);
        if (hosted == nullptr)
            return output;
        hosted->setCurrentProgram (6);
        setHosted (*hosted, "levelmatch", 1.0f);
        hosted->prepareToPlay (sampleRate, maxBlockSize);
        // The settings arrive with the first block; their glides end in it.
        processSilence (*hosted);

        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples();)
        {
            const int n = std::min (nextSize(), output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
            hosted->processBlock (block, midi);
            start += n;
        }
        return output;
    };

    const auto expected = render ([] { return maxBlockSize; });
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);

    juce::Random random (77);
    const struct { const char* name; std::function<int()> nextSize; } patterns[] = {
        { "blocks of 1", [] { return 1; } },
        { "blocks of 17", [] { return 17; } },
        { "random blocks", [&random] { return 1 + random.nextInt (maxBlockSize); } },
    };
    for (const auto& pattern : patterns)
        EXPECT_TRUE (buffersMatch (render (pattern.nextSize), expected, 1.0e-6f)) << pattern.name;
}
