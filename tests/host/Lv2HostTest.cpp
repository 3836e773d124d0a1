// The built FennikCLIPPER.lv2 bundle, loaded through lilv by its URI and run the
// way an LV2 host runs it: its description (ports, latency, parameters,
// presets), its latency port, and its audio against the processor in this
// process or against a reference render stored in a file.

#include "HostTestSupport.h"
#include "Lv2Host.h"

#include "processor/PluginProcessor.h"

#include <thread>

using namespace morv::hosttest;

namespace
{
const std::string pluginUri = FENNIK_LV2_URI;

std::string parameterUri (const juce::String& id)
{
    return pluginUri + ":" + id.toStdString();
}

const Lv2World& world()
{
    static const Lv2World w (FENNIK_LV2_BUNDLE, pluginUri);
    return w;
}

// Runs blocks of no samples until the latency port shows the expected value:
// the processor hands a latency change made on the audio thread to its timer,
// and the client writes the reported latency into the port at every run.
bool latencyBecomes (Lv2Instance& instance, int expected, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    float* none[2] {};
    for (;;)
    {
        instance.run (none, none, 0);
        if ((int) instance.latency() == expected)
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

juce::AudioBuffer<float> renderLv2 (const Scenario& scenario, const juce::AudioBuffer<float>& input, int* latencyOut = nullptr)
{
    Lv2Instance instance (world(), sampleRate, maxBlockSize);
    EXPECT_TRUE (instance.isValid());
    if (! instance.isValid())
        return {};

    auto output = renderBlocks (
        scenario, input,
        [&] (const juce::String& id, float plainValue, float) { instance.setParameter (parameterUri (id), plainValue); },
        [&] (juce::AudioBuffer<float>& block)
        {
            instance.run (block.getArrayOfReadPointers(), block.getArrayOfWritePointers(), block.getNumSamples());
        });

    if (latencyOut != nullptr)
    {
        // The latency the host would compensate: the one of the factor the scenario ends on.
        int choice = 1;
        for (const auto* list : { &scenario.settings, &scenario.laterSettings })
            for (const auto& s : *list)
                if (juce::String (s.id) == "oversampling")
                    choice = (int) s.value;
        const int expected = inProcessLatency (choice);
        EXPECT_TRUE (latencyBecomes (instance, expected)) << "latency port " << instance.latency() << ", expected " << expected;
        *latencyOut = (int) instance.latency();
    }
    return output;
}
} // namespace

//==============================================================================
TEST (Lv2Bundle, IsFoundByItsUriWithStereoAudioAndALatencyPort)
{
    ASSERT_NE (world().plugin(), nullptr) << "no " << pluginUri << " in " << FENNIK_LV2_BUNDLE;

    LilvNode* name = lilv_plugin_get_name (world().plugin());
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "FennikCLIPPER");
    lilv_node_free (name);

    int audioIn = 0, audioOut = 0, latencyPorts = 0, controlIn = 0;
    for (const auto& port : world().ports())
    {
        if (port.audio)
            ++(port.input ? audioIn : audioOut);
        if (port.reportsLatency)
        {
            ++latencyPorts;
            EXPECT_FALSE (port.input);
            EXPECT_TRUE (port.control);
            EXPECT_EQ (port.designation, "http://lv2plug.in/ns/lv2core#latency");
        }
        if (port.atom && port.input)
        {
            ++controlIn;
            EXPECT_EQ (port.designation, "http://lv2plug.in/ns/lv2core#control");
        }
    }
    EXPECT_EQ (audioIn, 2);
    EXPECT_EQ (audioOut, 2);
    EXPECT_EQ (latencyPorts, 1);
    EXPECT_EQ (controlIn, 1);

    EXPECT_TRUE (lilv_plugin_has_latency (world().plugin()));
}

// Parameters are not control ports: the client lists them as patch:writable
// properties, each named "<plug-in URI>:<ID>", with the processor's range.
TEST (Lv2Bundle, ListsTheSeventyFiveWritableParameters)
{
    const auto params = world().writableParameters();
    ASSERT_EQ (params.size(), 75u);

    MorvClipAudioProcessor local;
    const auto& ids = expectedParameterIds();
    const auto& names = expectedParameterNames();
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto it = params.find (parameterUri (ids[i]));
        ASSERT_NE (it, params.end()) << ids[i];
        EXPECT_EQ (it->second.label, names[i].toStdString()) << ids[i];

        auto* own = dynamic_cast<juce::RangedAudioParameter*> (local.apvts.getParameter (ids[i]));
        ASSERT_NE (own, nullptr) << ids[i];
        const auto& range = own->getNormalisableRange();
        EXPECT_FLOAT_EQ (it->second.minimum, range.start) << ids[i];
        EXPECT_FLOAT_EQ (it->second.maximum, range.end) << ids[i];
        // The default goes through the normalised value, so allow its float rounding.
        EXPECT_NEAR (it->second.defaultValue, range.convertFrom0to1 (own->getDefaultValue()), 1e-6 * (range.end - range.start) + 1e-6)
            << ids[i];
    }
}

// A host builds its drop-downs from the scale points, and sends the chosen
// point's value in patch:Set, which the plug-in takes as a plain value.
TEST (Lv2Bundle, ScalePointsCarryPlainValues)
{
    LilvWorld* w = world().world();
    (void) lilv_plugin_get_num_ports (world().plugin()); // loads the plug-in's data files
    LilvNode* scalePoint = lilv_new_uri (w, "http://lv2plug.in/ns/lv2core#scalePoint");
    LilvNode* value = lilv_new_uri (w, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    LilvNode* label = lilv_new_uri (w, "http://www.w3.org/2000/01/rdf-schema#label");

    struct Row { const char* id; std::map<std::string, float> points; };
    const Row rows[] = {
        { "oversampling", { { "1x", 0 }, { "2x", 1 }, { "4x", 2 }, { "8x", 3 } } },
        { "p3_type", { { "Bell", 0 }, { "Low Shelf", 1 }, { "High Shelf", 2 }, { "Low Cut", 3 }, { "High Cut", 4 }, { "Notch", 5 } } },
        { "style", { { "House", 0 }, { "Hardstyle", 3 }, { "Uptempo", 6 } } },
        { "target", { { "Spotify", 0 }, { "Beatport / Club", 7 }, { "Hardcore / Uptempo", 10 } } },
    };
    for (const auto& r : rows)
    {
        LilvNode* subject = lilv_new_uri (w, parameterUri (r.id).c_str());
        LilvNodes* points = lilv_world_find_nodes (w, subject, scalePoint, nullptr);
        std::map<std::string, float> found;
        LILV_FOREACH (nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get (points, i);
            LilvNode* v = lilv_world_get (w, point, value, nullptr);
            LilvNode* l = lilv_world_get (w, point, label, nullptr);
            if (v != nullptr && l != nullptr)
                found[lilv_node_as_string (l)] = lilv_node_as_float (v);
            lilv_node_free (v);
            lilv_node_free (l);
        }
        for (const auto& [text, expected] : r.points)
        {
            ASSERT_TRUE (found.count (text)) << r.id << " " << text;
            EXPECT_EQ (found[text], expected) << r.id << " " << text;
        }
        lilv_nodes_free (points);
        lilv_node_free (subject);
    }
    lilv_node_free (scalePoint);
    lilv_node_free (value);
    lilv_node_free (label);
}

TEST (Lv2Bundle, OffersTheFifteenProgramsAsPresets)
{
    LilvWorld* w = world().world();
    LilvNode* presetClass = lilv_new_uri (w, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* label = lilv_new_uri (w, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNodes* presets = lilv_plugin_get_related (world().plugin(), presetClass);

    juce::StringArray labels;
    LILV_FOREACH (nodes, i, presets)
        if (LilvNode* text = lilv_world_get (w, lilv_nodes_get (presets, i), label, nullptr))
        {
            labels.add (lilv_node_as_string (text));
            lilv_node_free (text);
        }

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);

    // RDF keeps no order; every name exactly once.
    labels.sort (false);
    auto expected = expectedProgramNames();
    expected.sort (false);
    EXPECT_EQ (labels, expected);
}

// Hosts sort plug-ins by their class: a limiter, a dynamics processor.
TEST (Lv2Bundle, IsTypedAsALimiter)
{
    LilvWorld* w = world().world();
    LilvNode* type = lilv_new_uri (w, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    LilvNodes* types = lilv_plugin_get_value (world().plugin(), type);

    juce::StringArray uris;
    LILV_FOREACH (nodes, i, types)
        uris.add (lilv_node_as_uri (lilv_nodes_get (types, i)));
    lilv_nodes_free (types);
    lilv_node_free (type);

    EXPECT_TRUE (uris.contains ("http://lv2plug.in/ns/lv2core#LimiterPlugin")) << uris.joinIntoString (", ");
}

//==============================================================================
TEST (Lv2Instance, LatencyPortFollowsTheOversamplingFactor)
{
    Lv2Instance instance (world(), sampleRate, maxBlockSize);
    ASSERT_TRUE (instance.isValid());
    ASSERT_EQ (instance.numAudioInputs(), 2);
    ASSERT_EQ (instance.numAudioOutputs(), 2);

    EXPECT_TRUE (latencyBecomes (instance, inProcessLatency (1))) << "at 2x after instantiation: " << instance.latency();

    juce::AudioBuffer<float> silence (2, maxBlockSize);
    for (const int choice : { 3, 0, 2, 1 })
    {
        silence.clear();
        instance.setParameter (parameterUri ("oversampling"), (float) choice);
        instance.run (silence.getArrayOfReadPointers(), silence.getArrayOfWritePointers(), maxBlockSize);

        const int expected = inProcessLatency (choice);
        EXPECT_TRUE (latencyBecomes (instance, expected))
            << "oversampling choice " << choice << ": port " << instance.latency() << ", processor " << expected;
    }
}

// The plug-in reports back only what it changed itself, never the host's own patch:Set.
TEST (Lv2Instance, DoesNotEchoTheHostsParameterChanges)
{
    Lv2Instance instance (world(), sampleRate, maxBlockSize);
    ASSERT_TRUE (instance.isValid());

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    instance.setParameter (parameterUri ("drive"), 6.0f);
    instance.setParameter (parameterUri ("g3"), -2.0f);
    instance.run (block.getArrayOfReadPointers(), block.getArrayOfWritePointers(), 64);
    EXPECT_TRUE (instance.lastOutputMessages().empty());
}

//==============================================================================
class Lv2Audio : public ::testing::TestWithParam<Scenario> {};

TEST_P (Lv2Audio, OutputEqualsTheInProcessProcessor)
{
    const auto& scenario = GetParam();
    const auto input = makeTestSignal (2, signalLength);

    InProcessReference reference;
    const auto expected = reference.render (scenario, input);
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);

    const auto actual = renderLv2 (scenario, input);
    EXPECT_TRUE (buffersMatch (actual, expected, 1.0e-6f));
}

INSTANTIATE_TEST_SUITE_P (Scenarios, Lv2Audio, ::testing::ValuesIn (scenarios()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A reference can come from a file, written by another renderer. An offline
// renderer removes the oversampling latency; the plug-in's output is then read
// as many samples later as its latency port reports.
class Lv2FileReference : public ::testing::TestWithParam<bool> {};

TEST_P (Lv2FileReference, OutputEqualsAStoredRender)
{
    const bool compensated = GetParam();
    const auto& scenario = scenarios()[1]; // 4x oversampling, clipping
    const auto input = makeTestSignal (2, signalLength);

    struct ScratchFolder
    {
        juce::File dir = juce::File::createTempFile ("fennik-reference");
        ~ScratchFolder() { dir.deleteRecursively(); }
    } scratch;
    const auto folder = scratch.dir;
    ASSERT_TRUE (folder.createDirectory());

    // Store the in-process render the way such a renderer would.
    auto stored = InProcessReference().render (scenario, input);
    if (compensated)
    {
        const int latency = inProcessLatency (2);
        ASSERT_GT (latency, 0);
        juce::AudioBuffer<float> trimmed (stored.getNumChannels(), stored.getNumSamples() - latency);
        for (int ch = 0; ch < stored.getNumChannels(); ++ch)
            trimmed.copyFrom (ch, 0, stored, ch, latency, trimmed.getNumSamples());
        stored = trimmed;
    }

    FileReference reference (folder, compensated);
    ASSERT_TRUE (writeFloatWav (reference.fileFor (scenario), stored, sampleRate));
    const auto expected = reference.render (scenario, input);
    ASSERT_EQ (expected.getNumSamples(), stored.getNumSamples());

    int latency = -1;
    const auto actual = renderLv2 (scenario, input, &latency);
    EXPECT_TRUE (buffersMatch (actual, expected, 1.0e-6f, reference.isLatencyCompensated() ? latency : 0));

    // Read without the shift, a compensated reference must not match: the offset matters.
    if (compensated)
    {
        EXPECT_FALSE (buffersMatch (actual, expected, 1.0e-6f, 0));
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, Lv2FileReference, ::testing::Values (false, true),
                          [] (const auto& testInfo) { return testInfo.param ? "latency_compensated" : "as_rendered"; });
