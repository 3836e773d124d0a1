/*
 * Prints results, warnings and chatter, and draws the progress bar. When a console has a relay,
 * its texts and progress go there instead of to the terminal, which keeps the lines of parallel
 * jobs from mixing. ProgressBar stores a label and a fraction, reports changes to the relay and
 * lets draw decide whether the terminal needs new text. Two helpers at the end format numbers and
 * paths for people.
 */
#include "Console.h"
#include "Failure.h"

#include <cerrno>
#include <cstring>

#include <cmath>
#include <iostream>
#include <unistd.h>

namespace morv::cli
{

//==============================================================================
void Console::result (const juce::String& text) const
{
    if (relay != nullptr)
        return relay->line (text, true);
    // Cleared so that the value read after a failure belongs to this write and not to some earlier
    // call.
    errno = 0;
    // The flush makes a closed pipe or full disk show up here, where it can still become a
    // Failure, rather than at exit.
    std::cout << text.toStdString() << '\n' << std::flush;
    if (! std::cout)
    {
        // Saved before further library calls can change errno.
        const int error = errno;
        // Without this the stream would stay in its failed state and drop all later output.
        std::cout.clear();
        // A closed pipe arrives here as EPIPE only because installInterruptHandlers ignores
        // SIGPIPE; otherwise the signal would end the process. An error of 0 means the stream gave
        // no reason.
        throw Failure { exitInternal, "cannot write the results to standard output ("
                                          + juce::String (error == EPIPE ? "it was closed: broken pipe"
                                                          : error != 0 ? std::strerror (error) : "write failed") + ")" };
    }
}

void Console::chatter (const juce::String& text) const
{
    if (! quiet && relay != nullptr)
        relay->line (text, false);
    else if (! quiet)
        std::cerr << text.toStdString() << '\n' << std::flush;
}

void Console::warning (const juce::String& text) const
{
    if (relay != nullptr)
        return relay->line ("fennikclip: warning: " + text, false);
    std::cerr << "fennikclip: warning: " << text.toStdString() << '\n' << std::flush;
}

bool Console::progressWanted() const
{
    // Output redirected to a file gets no bar, and so no control codes.
    return ! quiet && isatty (STDERR_FILENO) == 1;
}

//==============================================================================
ProgressBar::ProgressBar (const Console& console, juce::String text)
    : enabled (console.relay == nullptr && console.progressWanted()), relay (console.relay), label (std::move (text))
{
    if (relay != nullptr)
        relay->progress (label, 0.0);
}

ProgressBar::~ProgressBar()
{
    // Also erases the bar when an exception unwinds the job. After an explicit finish this does
    // nothing, because drawn is already false.
    finish();
}

void ProgressBar::setLabel (juce::String newLabel)
{
    label = std::move (newLabel);
    if (relay != nullptr)
        relay->progress (label, 0.0); // a new label starts a new stage
    draw();
}

void ProgressBar::update (double newFraction)
{
    // The clamp also keeps both repeat counts in draw between 0 and 30.
    fraction = juce::jlimit (0.0, 1.0, newFraction);
    if (relay != nullptr)
        relay->progress (label, fraction);
    draw();
}

void ProgressBar::draw()
{
    if (! enabled)
        return;

    // Rounded down, so 0.999 shows 99% and 100% waits for the full fraction.
    const int percent = (int) std::floor (fraction * 100.0);
    // Callers may update for every audio block; the terminal is written only when the visible
    // percentage or label changes.
    if (percent == shownPercent && label == shownLabel)
        return;
    shownPercent = percent;
    shownLabel = label;

    constexpr int width = 30;
    const int filled = (int) std::round (fraction * width);
    // Returns to the line start and erases to its end, so a shorter label leaves no remains. A
    // fraction of 0.42 gives 13 hashes, 17 dashes and 42%.
    juce::String bar = "\r\033[K" + label + " [";
    bar << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled) << "] "
        << juce::String (percent).paddedLeft (' ', 3) << "%";
    std::cerr << bar.toStdString() << std::flush;
    drawn = true;
}

void ProgressBar::finish()
{
    if (enabled && drawn)
        std::cerr << "\r\033[K" << std::flush;
    drawn = false;
    // No real percentage is -1, so an update after finish draws the bar afresh.
    shownPercent = -1;
}

//==============================================================================
juce::String compactNumber (double value, int maxDecimals)
{
    if (! std::isfinite (value))
        return "0";

    auto text = juce::String (value, maxDecimals);
    // Zeros are trimmed only after a decimal point: 1.500 becomes 1.5 and 2.000 becomes 2, while a
    // plain 100 keeps its zeros.
    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    // A tiny negative value such as -0.0001 at three decimals is trimmed down to -0; the sign is
    // dropped.
    if (text == "-0")
        text = "0";
    return text;
}

juce::String displayPath (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (file.isAChildOf (cwd))
        return file.getRelativePathFrom (cwd);
    return file.getFullPathName();
}

} // namespace morv::cli
