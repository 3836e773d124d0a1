/*
 * Splits the arguments of a sub-command into positionals and name/value pairs, checked against the
 * table of options that the command passes in. Options are kept in a flat list in the order given,
 * and the lookups scan that list, so repeats survive. Values stay plain text here; giving them a
 * meaning is left to the caller.
 */
#include "Options.h"
#include "Failure.h"

namespace morv::cli
{

bool ParsedArgs::has (const char* name) const
{
    for (const auto& o : options)
        if (o.first == name)
            return true;
    return false;
}

// An option given with an empty value looks the same as an absent one; has() tells them apart.
juce::String ParsedArgs::value (const char* name) const
{
    juce::String v;
    for (const auto& o : options)
        if (o.first == name)
            v = o.second;
    return v;
}

std::vector<juce::String> ParsedArgs::values (const char* name) const
{
    std::vector<juce::String> v;
    for (const auto& o : options)
        if (o.first == name)
            v.push_back (o.second);
    return v;
}

ParsedArgs parseArgs (const juce::String& command, const std::vector<juce::String>& args,
                      std::initializer_list<KnownOption> known)
{
    const auto find = [&known] (const juce::String& name) -> const KnownOption*
    {
        for (const auto& s : known)
            if (name == s.name)
                return &s;
        return nullptr;
    };
    const juce::String helpHint = " (see 'fennikclip " + command + " --help')";

    ParsedArgs parsed;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];

        // A lone "-" is a positional, and so is everything after "--", even when it starts with a
        // dash.
        if (optionsEnded || arg == "-" || ! arg.startsWithChar ('-'))
        {
            parsed.positionals.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Short forms are replaced before the lookup, so the table lists only long names.
        if (arg == "-h") arg = "--help";
        if (arg == "-q") arg = "--quiet";

        juce::String name = arg, inlineValue;
        bool hasInlineValue = false;
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            // Only the first "=" splits: "--set=drive=6" gives the name "--set" and the value
            // "drive=6".
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto* option = find (name);
        if (option == nullptr)
            badInput (command + ": unknown option '" + name + "'" + helpHint);

        if (! option->repeatable && parsed.has (option->name))
            badInput (command + ": option " + name + " given more than once");

        if (! option->takesValue)
        {
            if (hasInlineValue)
                badInput (command + ": option " + name + " takes no value");
            // A switch is stored with an empty value so that has() finds it.
            parsed.options.emplace_back (name, juce::String());
            continue;
        }

        if (! hasInlineValue)
        {
            if (i + 1 >= args.size())
                badInput (command + ": option " + name + " needs a value" + helpHint);
            // The next argument is taken whatever it looks like, so a value may start with a dash;
            // advancing i keeps it from being parsed again.
            inlineValue = args[++i];
        }
        parsed.options.emplace_back (name, inlineValue);
    }

    return parsed;
}

} // namespace morv::cli
