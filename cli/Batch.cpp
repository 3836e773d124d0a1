/*
 * Runs a list of jobs on a pool of threads and turns their endings into ordered output, an exit
 * status and, when asked, a JSON report. Workers claim job numbers from an atomic counter and
 * write into the record with that number; the calling thread wakes regularly, prints finished
 * records in input order and redraws one progress line. A mutex in each record guards what the two
 * sides share, and once the workers are joined the records are read without it. A single job takes
 * a shorter path on the calling thread and prints directly. The remaining functions turn
 * command-line arguments into settings for the run.
 */
#include "Batch.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"
#include "Options.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace morv::cli
{

namespace
{
using Clock = std::chrono::steady_clock;

// One job of a batch: what it printed and how far it got, kept until its turn
// comes in input order. Written by the job's thread, read by the main thread.
class JobRecord : public ConsoleRelay
{
public:
    void line (const juce::String& text, bool toStdout) override
    {
        const std::lock_guard<std::mutex> hold (lock);
        lines.push_back ({ text, toStdout });
    }

    void progress (const juce::String& label, double fraction) override
    {
        // The first stage whose prefix matches wins, so a longer prefix must be listed before a
        // shorter one that it starts with. A label that matches no stage leaves the share
        // unchanged.
        for (const auto& stage : *stages)
        {
            if (label.startsWith (stage.prefix))
            {
                const std::lock_guard<std::mutex> hold (lock);
                // Maps the stage's own fraction into the job's range: with from 0.2, to 0.8 and
                // fraction 0.5 the share is 0.5. Taking the maximum keeps it from moving backwards
                // when a label restarts at zero.
                done = std::max (done, stage.from + (stage.to - stage.from) * fraction);
                return;
            }
        }
    }

    // Guards lines, done, running, finished and outcome while workers run. The stages pointer is
    // set before any thread starts and needs no lock. The mutex also makes a record impossible to
    // copy or move, so the vector of records is created at its final size.
    std::mutex lock;
    const std::vector<ProgressStage>* stages = nullptr;
    std::vector<std::pair<juce::String, bool>> lines;
    double done = 0.0;          // share of the job done, 0..1
    bool running = false, finished = false;
    JobOutcome outcome;
};

// The batch's one line on stderr, drawn only when stderr is a terminal and the
// console is not quiet. Everything printed while it is shown goes through print,
// which clears the line first, so that nothing is ever written into it.
class BatchDisplay
{
public:
    explicit BatchDisplay (bool wanted) : enabled (wanted) {}
    ~BatchDisplay() { clear(); }

    void show (const juce::String& text)
    {
        if (! enabled || text == shown)
            return;
        winsize size {};
        // Falls back to 80 columns when the size query fails or reports zero.
        const int columns = ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // Never as wide as the terminal: a line that wraps cannot be cleared with \r.
        std::cerr << "\r\033[K" << text.substring (0, std::max (10, columns - 1)).toStdString() << std::flush;
        shown = text;
    }

    void clear()
    {
        if (enabled && shown.isNotEmpty())
            std::cerr << "\r\033[K" << std::flush;
        // Forgetting the text makes the next show draw again, even if the line has not changed
        // since.
        shown.clear();
    }

    void print (const juce::String& text, bool toStdout)
    {
        clear();
        (toStdout ? std::cout : std::cerr) << text.toStdString() << '\n' << std::flush;
    }

private:
    bool enabled;
    juce::String shown;
};

// Formats a duration as minutes and seconds, with hours only when needed: 65.4 gives 1:05 and 3725
// gives 1:02:05. Rounding comes before the split, so 59.6 becomes 1:00 and not 0:60.
juce::String clockText (double seconds)
{
    const auto s = (long) std::lround (seconds);
    const auto two = [] (long v) { return juce::String (v).paddedLeft ('0', 2); };
    if (s >= 3600)
        return juce::String (s / 3600) + ":" + two ((s / 60) % 60) + ":" + two (s % 60);
    return juce::String (s / 60) + ":" + two (s % 60);
}

// Turns the exceptions caught here into an outcome, because one that left a worker thread's
// function would terminate the whole program. State and status are set here after a normal return,
// so whatever work put in those two fields is overwritten.
JobOutcome runOne (const std::function<JobOutcome (size_t, const Console&)>& work, size_t index, const Console& console)
{
    JobOutcome o;
    try
    {
        o = work (index, console);
        o.state = JobOutcome::State::done;
        o.status = exitOk;
    }
    catch (const Failure& f)
    {
        // Starting from an empty outcome means a failed job carries no text or result.
        o = {};
        o.state = f.status == exitInterrupted ? JobOutcome::State::interrupted : JobOutcome::State::failed;
        o.status = f.status;
        o.message = f.message;
    }
    catch (const std::exception& e)
    {
        o = {};
        o.state = JobOutcome::State::failed;
        o.status = exitInternal;
        o.message = juce::String ("internal failure: ") + e.what();
    }
    return o;
}

const char* stateName (JobOutcome::State s)
{
    switch (s)
    {
        case JobOutcome::State::done:        return "done";
        case JobOutcome::State::failed:      return "failed";
        case JobOutcome::State::interrupted: return "interrupted";
        case JobOutcome::State::notStarted:  break;
    }
    return "not started";
}

// Must run after the workers are joined, since it reads the records without locking. Entry i pairs
// jobs[i] with records[i], so both vectors must have the same order and length.
Json reportJson (const std::vector<Job>& jobs, const BatchSettings& settings, int jobsAtOnce,
                 const std::vector<JobRecord>& records, int status)
{
    auto files = Json::array();
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& o = records[i].outcome;
        juce::String message = o.message;
        // A job that never ran has no message of its own, so the reason is supplied here.
        if (o.state == JobOutcome::State::notStarted)
            message = "not started: the batch was interrupted";

        auto e = Json::object();
        e.set ("input", Json::string (displayPath (jobs[i].input)));
        e.set ("output", Json::string (displayPath (jobs[i].output)));
        e.set ("status", Json::string (stateName (o.state)));
        e.set ("message", message.isEmpty() ? Json::null() : Json::string (message));
        // The result key is present for every file of a master run, as null where the job left no
        // result; other commands omit it.
        if (settings.command == "master")
            e.set ("result", o.result.has_value() ? *o.result : Json::null());
        files.append (std::move (e));
    }

    auto r = Json::object();
    r.set ("command", Json::string (settings.command));
    r.set ("jobs", Json::number (jobsAtOnce));
    r.set ("exitStatus", Json::number (status));
    r.set ("files", std::move (files));
    return r;
}

// Folds the outcomes into one exit status: an interrupt outranks everything, then an internal
// failure, then bad input. Once internal is reached it sticks, so bad input, internal, bad input
// gives internal. An empty list gives exitOk.
int statusOf (const std::vector<JobRecord>& records)
{
    int status = exitOk;
    for (const auto& r : records)
    {
        if (r.outcome.state == JobOutcome::State::interrupted || interruptRequested())
            return exitInterrupted;
        if (r.outcome.state == JobOutcome::State::failed)
            status = (status == exitInternal || r.outcome.status == exitInternal) ? exitInternal : exitBadInput;
    }
    return status;
}
} // namespace

int availableCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

int jobsFromArgs (const ParsedArgs& args)
{
    if (! args.has ("--jobs"))
        return availableCores();

    const auto text = args.value ("--jobs").trim();
    const int n = text.getIntValue();
    // The digit check is needed because getIntValue accepts a number followed by other text, so
    // "4x" would pass as 4. The length limit refuses numbers too long for an int before their
    // value matters.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 3 || n < 1 || n > 256)
        badInput ("--jobs " + args.value ("--jobs") + ": give the number of files to process at once, 1 to 256");
    return n;
}

juce::File reportFromArgs (const ParsedArgs& args, const std::vector<Job>& jobs, bool overwrite)
{
    if (! args.has ("--report"))
        return {};

    const auto report = fileFromArgument (args.value ("--report"));
    for (const auto& job : jobs)
    {
        if (isSameFile (report, job.input))
            badInput ("--report " + displayPath (report) + ": is also an input");
        // An output may not exist yet, so the paths are compared as well as the files on disk.
        if (report == job.output || isSameFile (report, job.output))
            badInput ("--report " + displayPath (report) + ": is also an audio output");
    }
    // No input is passed because the loop above has already compared the report with each one.
    checkOutputTarget (report, nullptr, overwrite);
    return report;
}

int runBatch (const std::vector<Job>& jobs, const BatchSettings& settings, const Console& console,
              const std::function<JobOutcome (size_t, const Console&)>& work, std::vector<JobOutcome>* outcomes)
{
    const size_t count = jobs.size();
    std::vector<JobRecord> records (count);
    for (auto& r : records)
        r.stages = &settings.stages;
    // Never more threads than files, and at least 1: 8 jobs for 3 files gives 3. The report shows
    // this number, not the requested one.
    const int atOnce = (int) std::min ((size_t) std::max (1, settings.jobs), std::max ((size_t) 1, count));
    int resultsPrinted = 0;

    if (count == 1)
    {
        // One file: run here, printing as it goes, with the job's own progress bar.
        auto& r = records.front();
        r.outcome = runOne (work, 0, console);
        r.finished = true;
        if (r.outcome.state == JobOutcome::State::done && r.outcome.text.isNotEmpty())
            console.result (r.outcome.text);
        if (r.outcome.state != JobOutcome::State::done)
            std::cerr << "fennikclip: " << r.outcome.message.toStdString() << std::endl;
    }
    else if (count > 1)
    {
        BatchDisplay display (console.progressWanted());
        // This mutex protects no data; it exists because the condition variable needs one. Workers
        // notify without holding it, so a wake-up can be missed, which costs at most the 200 ms
        // timeout of the wait.
        std::mutex signalLock;
        std::condition_variable finishedSignal;
        std::atomic<size_t> next { 0 };
        std::atomic<int> workersLeft { atOnce };

        const auto worker = [&]
        {
            for (;;)
            {
                // Checked before a number is claimed, so a claimed job is always run and an
                // unclaimed one keeps the state notStarted.
                if (interruptRequested())
                    break;
                const size_t i = next.fetch_add (1);
                if (i >= count)
                    break;

                auto& record = records[i];
                {
                    const std::lock_guard<std::mutex> hold (record.lock);
                    record.running = true;
                }
                // The relay is set on a copy, which leaves the caller's console printing directly.
                auto jobConsole = console;
                jobConsole.relay = &record;
                // Runs without the record's lock, because line and progress take that same
                // non-recursive lock from inside the job.
                auto outcome = runOne (work, i, jobConsole);
                {
                    const std::lock_guard<std::mutex> hold (record.lock);
                    record.outcome = std::move (outcome);
                    record.running = false;
                    record.finished = true;
                }
                finishedSignal.notify_all();
            }
            // Counted down after the last outcome is stored, so when the main thread sees zero
            // there is nothing more to come.
            --workersLeft;
            finishedSignal.notify_all();
        };

        // Prints what finished jobs have to say, in input order.
        size_t nextToPrint = 0;
        // Without all, stops at the first unfinished job to keep input order: if jobs 0 and 2 are
        // finished and 1 is running, only 0 is printed. With all, unfinished jobs are skipped.
        // nextToPrint persists between calls, so nothing is printed twice.
        const auto printFinished = [&] (bool all)
        {
            for (; nextToPrint < count; ++nextToPrint)
            {
                auto& r = records[nextToPrint];
                const std::lock_guard<std::mutex> hold (r.lock);
                if (! r.finished)
                {
                    if (all)
                        continue;
                    break;
                }
                for (const auto& [text, toStdout] : r.lines)
                    display.print (text, toStdout);
                r.lines.clear();
                // The blank line goes between results, so the first one printed has none before
                // it.
                if (r.outcome.state == JobOutcome::State::done && r.outcome.text.isNotEmpty())
                    display.print ((resultsPrinted++ > 0 ? "\n" : "") + r.outcome.text, true);
                // Interrupted jobs print no message of their own here; the closing summary counts
                // them.
                if (r.outcome.state == JobOutcome::State::failed)
                    display.print ("fennikclip: " + r.outcome.message, false);
            }
        };

        const auto started = Clock::now();
        // Finished jobs count as 1, failed ones included, running jobs as their share and waiting
        // jobs as 0. With 4 files, one finished and one half done, the sum is 1.5 and the fraction
        // 0.375: 9 of 24 marks and 37%. After 30 seconds the estimate is 30 * 0.625 / 0.375, shown
        // as 0:50 left.
        const auto progressLine = [&]
        {
            double sum = 0.0;
            int finished = 0;
            juce::String current;
            for (auto& r : records)
            {
                const std::lock_guard<std::mutex> hold (r.lock);
                if (r.finished)
                {
                    ++finished;
                    sum += 1.0;
                }
                else if (r.running)
                {
                    sum += r.done;
                    // The record's offset in the vector is also its job's number.
                    current << "  " << jobs[(size_t) (&r - records.data())].input.getFileName() << " "
                            << juce::String ((int) std::floor (r.done * 100.0)) << "%";
                }
            }
            const double fraction = sum / (double) count;
            const double elapsed = std::chrono::duration<double> (Clock::now() - started).count();
            constexpr int width = 24;
            const int filled = (int) std::round (fraction * width);

            juce::String s;
            s << settings.command << " " << finished << "/" << (int) count << " files ["
              << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled) << "] "
              << juce::String ((int) std::floor (fraction * 100.0)).paddedLeft (' ', 3) << "%  "
              << (fraction > 0.01 && elapsed > 1.0 ? clockText (elapsed * (1.0 - fraction) / fraction) + " left"
                                                   : juce::String ("--:-- left"))
              << " " << current;
            return s;
        };

        std::vector<std::thread> threads;
        threads.reserve ((size_t) atOnce);
        for (int k = 0; k < atOnce; ++k)
            threads.emplace_back (worker);

        while (workersLeft.load() > 0)
        {
            {
                std::unique_lock<std::mutex> hold (signalLock);
                finishedSignal.wait_for (hold, std::chrono::milliseconds (200));
            }
            printFinished (false);
            display.show (progressLine());
        }
        // Joining makes the unlocked reads below valid, and destroying a thread that is still
        // joinable would terminate the program.
        for (auto& t : threads)
            t.join();

        // Picks up jobs that finished after the loop last printed.
        printFinished (true);
        display.clear();
    }

    const int status = statusOf (records);
    if (count > 1)
    {
        int done = 0, failed = 0, stopped = 0;
        for (const auto& r : records)
        {
            done += r.outcome.state == JobOutcome::State::done ? 1 : 0;
            failed += r.outcome.state == JobOutcome::State::failed ? 1 : 0;
            stopped += r.outcome.state == JobOutcome::State::interrupted ? 1 : 0;
        }
        if (status == exitInterrupted)
            std::cerr << "fennikclip: interrupted; " << stopped << (stopped == 1 ? " file" : " files")
                      << " being written discarded, " << done << " finished kept" << std::endl;
        else
            console.chatter (settings.command + ": " + juce::String (done) + " of " + juce::String ((int) count)
                             + " files done" + (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()));
    }

    int finalStatus = status;
    if (settings.report != juce::File())
    {
        // The exit status in the report is the one from the jobs; a failure to write the report
        // can only change the returned value.
        const auto text = reportJson (jobs, settings, atOnce, records, status).dump().toStdString() + "\n";
        try
        {
            writeFileAtomically (settings.report, juce::MemoryBlock (text.data(), text.size()), settings.overwrite);
            console.chatter ("wrote the report " + displayPath (settings.report));
        }
        catch (const Failure& f)
        {
            std::cerr << "fennikclip: " << f.message.toStdString() << std::endl;
            // An interrupt keeps its own status even when the report cannot be written.
            if (finalStatus != exitInterrupted)
                finalStatus = exitInternal;
        }
    }

    // Comes last because it moves the outcomes out of the records, which the status, summary and
    // report read before.
    if (outcomes != nullptr)
    {
        outcomes->clear();
        for (auto& r : records)
            outcomes->push_back (std::move (r.outcome));
    }
    return finalStatus;
}

} // namespace morv::cli
