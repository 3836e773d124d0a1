// Loudness of audio files by libebur128, the independent reference meter:
// prints "integrated-LUFS true-peak-dBTP max-short-term-LUFS" per file.
// Used by scripts/automaster-report.sh to judge AUTO MASTER's results.

#include "CliTestSupport.h"

#include <cstdio>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int status = 0;
    for (int i = 1; i < argc; ++i)
    {
        const auto audio = clitest::readAudio (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (audio.buffer.getNumSamples() == 0)
        {
            std::fprintf (stderr, "%s: cannot read\n", argv[i]);
            status = 2;
            continue;
        }
        const auto r = clitest::referenceLoudness (audio.buffer, audio.rate);
        std::printf ("%s %.2f %.2f %.2f\n", argv[i], r.integrated, r.truePeakDb, r.shortTermMax);
    }
    return status;
}
