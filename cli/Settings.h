#pragma once

#include "processor/PluginProcessor.h"

#include <vector>

namespace morv::cli
{

struct Console;
class ParsedArgs;

// A parameter value in the parameter's own units (dB, Hz, percent, index, 0/1).
struct ParamValue
{
    juce::String id;
    float value;
};

// What a command sets on the processor before it runs, applied in this order:
// the stored state, the program, then each single value.
struct ProcessorSettings
{
    bool hasState = false;
    juce::MemoryBlock state;
    int program = -1;
    std::vector<ParamValue> values;

    void applyTo (MorvClipAudioProcessor& processor) const;
};

// Reads --state, --preset and every --set; problems are bad input naming the
// option, values outside a range are clamped with a warning.
ProcessorSettings settingsFromArgs (const ParsedArgs& args, const Console& console);

// The stored state in a file (the host's bytes, or the XML they wrap).
juce::MemoryBlock loadStateFile (const juce::File& file, const juce::String& option);

// Program index for "6" or "Hard Techno Destroy" (any case); -1 when unknown.
int findProgram (const juce::String& text);

// Value of one parameter from the user's text: a number (optionally with its
// unit), a choice text (any case) or index, or on/off/true/false/1/0.
// context names the option in messages. Out-of-range values are clamped with a warning.
float parseParamValue (juce::RangedAudioParameter& param, const juce::String& text,
                       const juce::String& context, const Console& console);

// One "ID=VALUE" of --set.
ParamValue parseAssignment (MorvClipAudioProcessor& reference, const juce::String& text, const Console& console);

// Unit of a parameter as the user writes it ("dB", "dBFS", "Hz", "%"), empty for none.
juce::String unitOf (const juce::String& id);

// Value of a parameter in its own units, and as text that parseParamValue reads back.
float currentValue (const juce::RangedAudioParameter& param);
juce::String valueText (const juce::RangedAudioParameter& param, float value);

// Kind of a parameter: "float", "int", "choice" or "bool".
juce::String kindOf (const juce::RangedAudioParameter& param);

// Every parameter of the processor, in the host's order.
std::vector<juce::RangedAudioParameter*> parameterList (MorvClipAudioProcessor& processor);

// Sets mono or stereo buses to match the file and prepares for offline processing
// (the processor's own timer is stopped: offline runs call timerCallback themselves).
void prepareOffline (MorvClipAudioProcessor& processor, double sampleRate, int channels, int blockSize);

} // namespace morv::cli
