#include "Failure.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace morv::cli
{

namespace
{
// Set by the handler, read by every job's thread: a lock-free atomic is safe in
// a signal handler and, unlike a volatile flag, between threads.
std::atomic<int> interruptSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free);
// Outputs being written at this moment, by any job.
std::atomic<int> outputsInProgress { 0 };

extern "C" void onInterrupt (int signal)
{
    const int savedErrno = errno;
    interruptSignal.store (signal);
    errno = savedErrno;
}
} // namespace

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);

    // A file-size limit then shows as a failed write, reported and cleaned up like
    // a full disk, instead of killing the process mid-file.
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGPIPE, SIG_IGN);
}

bool interruptRequested()
{
    return interruptSignal.load() != 0;
}

void throwIfInterrupted()
{
    if (interruptSignal.load() != 0)
        throw Failure { exitInterrupted, outputsInProgress.load() > 0 ? "interrupted; the file being written was discarded"
                                                                      : "interrupted" };
}

void noteOutputStarted() noexcept { ++outputsInProgress; }
void noteOutputFinished() noexcept { --outputsInProgress; }

} // namespace morv::cli
