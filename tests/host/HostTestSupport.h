#pragma once

// Helpers shared by the host-boundary tests: the deterministic test signal, the
// processing scenarios, the in-process reference render, reference files, and a
// sample-by-sample comparison.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace morv::hosttest
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;
constexpr int signalLength = 36000; // 0.75 s: several 50 ms ramps and many chunks

// A parameter by its ID and its value in real units (dB, %, choice index, 0/1).
struct Setting
{
    const char* id;
    float value;
};

// What a host does to the plug-in during one render: settings made after
// prepareToPlay and before the first block, and optionally more settings made
// between two blocks (host automation).
struct Scenario
{
    const char* name;
    std::vector<Setting> settings;
    int changeAtBlock = -1;
    std::vector<Setting> laterSettings;
};

const std::vector<Scenario>& scenarios();

// Test names and failure messages show a scenario by its name.
inline void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// The 75 parameter IDs and display names in the order a host lists them.
const std::vector<juce::String>& expectedParameterIds();
const std::vector<juce::String>& expectedParameterNames();

// The 15 program names in program order.
const juce::StringArray& expectedProgramNames();

// Stereo (or mono) test signal: tones, a slow swell above full scale and noise
// from a fixed generator, so every run sees the same samples.
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples);

// Host block sizes for a signal of numSamples: an irregular pattern of at most
// maxBlockSize, including a single-sample block.
std::vector<int> hostBlockSizes (int numSamples);

// Latency the processor in this process reports at sampleRate for an oversampling choice.
int inProcessLatency (int oversamplingChoice);

// Normalised (0..1) value of a plain value, using the processor's own range of that parameter.
float normalisedValue (juce::AudioProcessor& processor, const juce::String& id, float plainValue);

// Sets one parameter of the processor under test: its ID, the value in real
// units and the same value normalised to 0..1 (hosts differ in which they take).
using ParameterSetter = std::function<void (const juce::String& id, float plainValue, float normalised)>;

// Runs input through a processor block by block, as a host does: setParam is
// called for the scenario's settings before the first block and for its later
// settings before block changeAtBlock; process handles one block in place.
juce::AudioBuffer<float> renderBlocks (const Scenario& scenario,
                                       const juce::AudioBuffer<float>& input,
                                       const ParameterSetter& setParam,
                                       const std::function<void (juce::AudioBuffer<float>&)>& process);

// Where the expected output of a scenario comes from.
class ReferenceSource
{
public:
    virtual ~ReferenceSource() = default;
    virtual juce::AudioBuffer<float> render (const Scenario& scenario, const juce::AudioBuffer<float>& input) = 0;
    // True when the reference has the oversampling latency removed (an offline
    // renderer), so the plug-in's output must be read that many samples later.
    virtual bool isLatencyCompensated() const = 0;
};

// The processor in this process, prepared and driven exactly like the plug-in.
class InProcessReference : public ReferenceSource
{
public:
    juce::AudioBuffer<float> render (const Scenario& scenario, const juce::AudioBuffer<float>& input) override;
    bool isLatencyCompensated() const override { return false; }
};

// Reference renders stored as 32-bit float WAV files named <scenario>.wav.
class FileReference : public ReferenceSource
{
public:
    FileReference (juce::File folder, bool latencyCompensated);
    juce::AudioBuffer<float> render (const Scenario& scenario, const juce::AudioBuffer<float>& input) override;
    bool isLatencyCompensated() const override { return compensated; }

    juce::File fileFor (const Scenario& scenario) const;

private:
    juce::File folder;
    bool compensated;
};

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
juce::AudioBuffer<float> readFloatWav (const juce::File& file);

// Compares actual[ch][i + offset] with expected[ch][i] for every sample both
// have; reports the first and the largest difference when one exceeds tolerance.
::testing::AssertionResult buffersMatch (const juce::AudioBuffer<float>& actual,
                                         const juce::AudioBuffer<float>& expected,
                                         float tolerance,
                                         int offset = 0);

// Lets queued messages of this (the host's) message thread run for about ms milliseconds.
void runMessageLoop (int ms);
// Runs the message loop until done() holds or timeoutMs has passed; returns done().
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs);
} // namespace morv::hosttest
