#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace morv::cli
{

struct Console;
class ParsedArgs;

// The sub-commands. Each parses its own arguments and returns the exit status;
// failures are thrown as Failure.
int runRender (const std::vector<juce::String>& args, Console& console);
int runMaster (const std::vector<juce::String>& args, Console& console);
int runMeasure (const std::vector<juce::String>& args, Console& console);
int runPresets (const std::vector<juce::String>& args, Console& console);
int runParams (const std::vector<juce::String>& args, Console& console);
int runDemo (const std::vector<juce::String>& args, Console& console);

// One input and the output it becomes.
struct Job
{
    juce::File input, output;
};

// The jobs of render and master: "IN OUT", or "IN... --out-dir DIR" (each output
// named as its input). Every output is checked before anything is processed,
// and so is the input of "IN OUT"; the inputs of a batch are checked as each
// file's turn comes.
std::vector<Job> planJobs (const juce::String& command, const ParsedArgs& args, bool floatSamples, bool overwrite);

} // namespace morv::cli
