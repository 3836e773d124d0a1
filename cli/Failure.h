#pragma once

#include <juce_core/juce_core.h>

namespace morv::cli
{

// Exit statuses of the program.
enum ExitStatus : int
{
    exitOk = 0,
    exitInternal = 1,     // unexpected failure, e.g. the disk filled up while writing
    exitBadInput = 2,     // bad input or usage
    exitTargetMissed = 3, // master: the file was written, but its whole-file loudness misses the target
    exitInterrupted = 130 // stopped by SIGINT/SIGTERM (128 + SIGINT, as shells report it)
};

// Ends the running command with a status and a one-line message for stderr.
struct Failure
{
    int status;
    juce::String message;
};

[[noreturn]] inline void badInput (const juce::String& message)       { throw Failure { exitBadInput, message }; }
[[noreturn]] inline void internalFailure (const juce::String& message) { throw Failure { exitInternal, message }; }

// SIGINT/SIGTERM/SIGHUP set a flag that long loops poll through throwIfInterrupted().
// SIGPIPE is ignored: a closed pipe shows as a failed write, reported and cleaned
// up like any other.
void installInterruptHandlers();
void throwIfInterrupted();
bool interruptRequested();

// Output files being written (their temporary files are discarded when a run is
// interrupted); only for the message that says so.
void noteOutputStarted() noexcept;
void noteOutputFinished() noexcept;

} // namespace morv::cli
