/*
 * Turns the positional arguments into input/output pairs and rejects a plan whose outputs would
 * collide with each other or with an input. The pairs are built first and checked afterwards,
 * because the collision checks need the complete list. A single failed check throws, so the caller
 * receives either the whole plan or none of it.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "Options.h"

namespace morv::cli
{

std::vector<Job> planJobs (const juce::String& command, const ParsedArgs& args, bool floatSamples, bool overwrite)
{
    std::vector<Job> jobs;
    const auto& pos = args.positionals;

    if (args.has ("--out-dir"))
    {
        const auto dir = fileFromArgument (args.value ("--out-dir"));
        // The folder has to exist already; it is not created here.
        if (! dir.isDirectory())
            badInput ("--out-dir " + args.value ("--out-dir") + ": no such folder");
        if (pos.empty())
            badInput (command + ": no input files given");
        for (const auto& p : pos)
        {
            const auto in = fileFromArgument (p);
            // The output keeps the input's full name, extension included, so that extension also
            // decides the output type.
            jobs.push_back ({ in, dir.getChildFile (in.getFileName()) });
        }
    }
    else
    {
        if (pos.size() != 2)
            badInput (command + ": expected IN OUT, or several inputs with --out-dir DIR (see 'fennikclip "
                      + command + " --help')");
        jobs.push_back ({ fileFromArgument (pos[0]), fileFromArgument (pos[1]) });
    }

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& job = jobs[i];
        // One input is checked now; in a batch each input is checked when its turn
        // comes, so that a bad one is reported and skipped while the others go on.
        if (! args.has ("--out-dir"))
            openInput (job.input);
        // The result is dropped: the call is made for its check alone, and the format is worked
        // out again when the job runs.
        outputFormatFor (job.output, floatSamples);
        checkOutputTarget (job.output, &job.input, overwrite);

        for (size_t k = 0; k < jobs.size(); ++k)
        {
            // Each output is compared with the inputs of all other jobs, earlier and later ones.
            // The job's own input was passed to checkOutputTarget above.
            if (k != i && isSameFile (job.output, jobs[k].input))
                badInput (displayPath (job.output) + ": would overwrite the input " + displayPath (jobs[k].input));
            // Looking back only compares each pair of outputs once. With --out-dir out, a/x.wav
            // and b/x.wav both map to out/x.wav and are refused, as is one input listed twice.
            if (k < i && job.output == jobs[k].output)
                badInput (displayPath (jobs[k].input) + " and " + displayPath (job.input) + " would both be written to "
                          + displayPath (job.output));
        }
    }
    return jobs;
}

} // namespace morv::cli
