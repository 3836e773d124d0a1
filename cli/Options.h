#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace morv::cli
{

// One option a sub-command understands ("--preset" takes a value, "--float" does not).
struct KnownOption
{
    const char* name;        // with the leading dashes
    bool takesValue = false;
    bool repeatable = false; // --set may be given many times
};

// The arguments of one sub-command, split into positionals and options.
class ParsedArgs
{
public:
    std::vector<juce::String> positionals;

    bool has (const char* name) const;
    juce::String value (const char* name) const;            // last value, empty when absent
    std::vector<juce::String> values (const char* name) const; // every value in order

private:
    friend ParsedArgs parseArgs (const juce::String&, const std::vector<juce::String>&, std::initializer_list<KnownOption>);
    std::vector<std::pair<juce::String, juce::String>> options;
};

// Parses "--name value", "--name=value", switches and positionals ("--" ends the
// options). -h and -q stand for --help and --quiet. Unknown options, missing
// values and repeated single options are usage errors naming the option.
ParsedArgs parseArgs (const juce::String& command, const std::vector<juce::String>& args,
                      std::initializer_list<KnownOption> known);

} // namespace morv::cli
