#pragma once

#include "Commands.h"
#include "Json.h"

#include <functional>
#include <optional>
#include <vector>

namespace morv::cli
{

struct Console;
class ParsedArgs;

// How one file of a batch ended.
struct JobOutcome
{
    enum class State { notStarted, done, failed, interrupted };
    State state = State::notStarted;
    int status = 0;             // the file's own exit status
    juce::String message;       // what went wrong, without "fennikclip: "
    juce::String text;          // the file's report for stdout (printed in input order)
    std::optional<Json> result; // for the report file: the command's JSON of this file
};

// Which part of a job a progress label stands for: the bar's 0..1 under a label
// that starts with prefix is the job's from..to.
struct ProgressStage
{
    const char* prefix;
    double from, to;
};

struct BatchSettings
{
    juce::String command;             // "render" or "master"
    int jobs = 1;                     // files processed at once
    juce::File report;                // --report FILE; none when empty
    bool overwrite = false;
    std::vector<ProgressStage> stages;
};

// Runs work (index, console) for every job, up to settings.jobs at once on
// threads of their own, each with its own console. What the jobs print is held
// back and printed in input order; one display on stderr shows the whole batch.
// A job fails by throwing Failure: the others go on. Ctrl-C ends every running
// job (each removes its temporary files) and starts no new one. Writes the
// report file when asked, also after failures and interrupts. Returns the exit
// status: 130 interrupted, else 1 when a file failed internally, else 2 when a
// file was bad input, else 0; outcomes holds every job's ending in input order.
int runBatch (const std::vector<Job>& jobs, const BatchSettings& settings, const Console& console,
              const std::function<JobOutcome (size_t index, const Console& jobConsole)>& work,
              std::vector<JobOutcome>* outcomes = nullptr);

// --jobs N (1..256), by default the number of cores this process may run on.
int jobsFromArgs (const ParsedArgs& args);

// --report FILE, checked like an output: not an input, an output or an existing
// file (unless overwrite). An empty file when not asked for.
juce::File reportFromArgs (const ParsedArgs& args, const std::vector<Job>& jobs, bool overwrite);

// The cores this process may run on (its CPU affinity), at least 1.
int availableCores();

} // namespace morv::cli
