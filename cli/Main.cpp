// fennikclip: the FennikCLIPPER processor on the command line. A thin shell
// around MorvClipAudioProcessor: files in, the processor's own audio path and
// AUTO MASTER run offline, files out.

#include "Commands.h"
#include "Console.h"
#include "Failure.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <iostream>

namespace
{
using namespace morv::cli;

// Sent to stdout when help is asked for and to stderr when no command is given. As a raw string it
// prints exactly as typed, line breaks included.
const char* const programHelp = R"(fennikclip - the FennikCLIPPER master-bus clipper on the command line

Usage:
  fennikclip render IN OUT [--preset N|NAME] [--set ID=VALUE]... [--state FILE] [--float]
  fennikclip render IN... --out-dir DIR [--jobs N] [--report FILE] [options]
  fennikclip master IN... --out-dir DIR --target NAME|INDEX [--jobs N] [--report FILE]
  fennikclip measure FILE... [--json]
  fennikclip master IN OUT --target NAME|INDEX [--style NAME|INDEX] [--json] [--save-state FILE]
  fennikclip presets [--json]
  fennikclip params [--json]
  fennikclip demo OUT [--seconds N]

Commands:
  render    process files through the clipper with a preset, values or a saved state
  measure   loudness (LUFS), loudness range, true peak (dBTP) and sample peak of files
  master    AUTO MASTER a file to a loudness target, offline
  presets   the 15 factory presets
  params    the 75 parameters with ranges, defaults and units
  demo      write a synthetic club track to try things on

Files: WAV or AIFF, mono or stereo, 22.05 to 192 kHz; written as 24-bit PCM
(--float: 32-bit float WAV). Outputs are written to a temporary file and moved
into place at the end; an existing file is replaced only with --overwrite.

'fennikclip COMMAND --help' shows a command's options. --quiet (-q) silences the
progress bar and other chatter.
Exit status: 0 done, 1 internal failure, 2 bad input or usage, 130 interrupted.)";

// Returns the exit status of the chosen command. Every known command returns from its own branch,
// and the two closing badInput calls have no return after them, so dispatch relies on badInput
// never coming back.
int dispatch (const std::vector<juce::String>& argv, Console& console)
{
    if (argv.empty())
    {
        // Nothing was asked for, so the help counts as an error message: it leaves stdout empty
        // for a script that reads results there, and the status is that of bad usage.
        std::cerr << programHelp << std::endl;
        return exitBadInput;
    }

    // The check for an empty list above must come first: front() and begin() + 1 both need at
    // least one element.
    const auto& command = argv.front();
    const std::vector<juce::String> rest (argv.begin() + 1, argv.end());

    if (command == "--help" || command == "-h" || command == "help")
    {
        console.result (programHelp);
        return exitOk;
    }
    if (command == "--version")
    {
        // The two pieces are joined by the compiler, which works only while
        // JucePlugin_VersionString expands to a string literal.
        console.result ("fennikclip " JucePlugin_VersionString);
        return exitOk;
    }

    if (command == "render")  return runRender (rest, console);
    if (command == "master")  return runMaster (rest, console);
    if (command == "measure") return runMeasure (rest, console);
    if (command == "presets") return runPresets (rest, console);
    if (command == "params")  return runParams (rest, console);
    if (command == "demo")    return runDemo (rest, console);

    if (command.startsWithChar ('-'))
        badInput ("unknown option '" + command + "' (see 'fennikclip --help')");
    badInput ("unknown command '" + command + "' (see 'fennikclip --help')");
}
} // namespace

int main (int argc, char* argv[])
{
    installInterruptHandlers();

    // The processor lives on the message thread, as in a host; no event loop runs:
    // its timer is called directly where AUTO MASTER needs it.
    juce::ScopedJuceInitialiser_GUI framework;

    // The program's own name in argv[0] is skipped. Decoding as UTF-8 keeps file names with
    // accents or other scripts intact.
    std::vector<juce::String> args;
    for (int i = 1; i < argc; ++i)
        args.push_back (juce::String::fromUTF8 (argv[i]));

    Console console;
    try
    {
        // A command that throws has its local objects destroyed before a handler below prints, and
        // so before the framework, which was constructed earlier and goes last.
        return dispatch (args, console);
    }
    catch (const Failure& f)
    {
        std::cerr << "fennikclip: " << f.message.toStdString() << std::endl;
        // A Failure brings its own exit status; other standard exceptions end as exitInternal.
        return f.status;
    }
    catch (const std::exception& e)
    {
        std::cerr << "fennikclip: internal failure: " << e.what() << std::endl;
        return exitInternal;
    }
}
