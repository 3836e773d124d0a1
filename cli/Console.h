#pragma once

#include <juce_core/juce_core.h>

namespace morv::cli
{

// Takes what one job of a batch would print, so that several jobs running at
// once never write to the terminal themselves (see Batch.h).
class ConsoleRelay
{
public:
    virtual ~ConsoleRelay() = default;
    virtual void line (const juce::String& text, bool toStdout) = 0;        // a whole line
    virtual void progress (const juce::String& label, double fraction) = 0; // the job's progress bar
};

// Where the program's texts go. Results go to stdout; chatter (progress,
// "wrote ..." lines) and warnings go to stderr. --quiet silences the chatter,
// never results, warnings or errors. A result that cannot be written (standard
// output closed, e.g. a pipe whose reader is gone) is an internal failure.
struct Console
{
    bool quiet = false;
    ConsoleRelay* relay = nullptr; // set for a job of a batch: everything goes there

    void result (const juce::String& text) const;  // stdout, a line
    void chatter (const juce::String& text) const; // stderr unless quiet
    void warning (const juce::String& text) const; // stderr, "fennikclip: warning: ..."

    bool progressWanted() const; // stderr is a terminal and not quiet
};

// A one-line progress bar on stderr, drawn only when the console wants it.
class ProgressBar
{
public:
    ProgressBar (const Console& console, juce::String label);
    ~ProgressBar();

    void setLabel (juce::String newLabel);
    void update (double fraction);
    void finish();

private:
    void draw();

    bool enabled;
    ConsoleRelay* relay;
    juce::String label;
    int shownPercent = -1;
    juce::String shownLabel;
    double fraction = 0.0;
    bool drawn = false;
};

// Short decimal text of a number: at most maxDecimals, trailing zeros dropped.
juce::String compactNumber (double value, int maxDecimals = 3);

// Text of a path as the user would like to read it (relative to the working folder when inside it).
juce::String displayPath (const juce::File& file);

} // namespace morv::cli
