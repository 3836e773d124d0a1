#include "Failure.h"

#include <csignal>

namespace morv::cli
{

namespace
{
volatile std::sig_atomic_t interruptSignal = 0;
int outputsInProgress = 0;

extern "C" void onInterrupt (int signal)
{
    interruptSignal = signal;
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

void throwIfInterrupted()
{
    if (interruptSignal != 0)
        throw Failure { exitInterrupted, outputsInProgress > 0 ? "interrupted; the file being written was discarded"
                                                               : "interrupted" };
}

void noteOutputStarted() noexcept { ++outputsInProgress; }
void noteOutputFinished() noexcept { --outputsInProgress; }

} // namespace morv::cli
