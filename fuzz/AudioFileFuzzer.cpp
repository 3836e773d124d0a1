// libFuzzer target: the command line's audio-file reading, exactly as fennikclip
// runs it. Each input is written to a file, opened and checked by openInput, and
// then read from start to end in the blocks the program reads it in. A file the
// program refuses ends in its usual failure (an exception carrying a message);
// anything else (a crash, a sanitizer report, a non-finite or huge sample handed on, a
// read beyond the checked length) is a finding. The corpus (corpus/audio) holds
// small WAV and AIFF files of every encoding the program accepts.

#include "AudioFiles.h"
#include "Failure.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "audio file fuzzer: %s\n", what);
    std::abort();
}

const juce::File& inputFile()
{
    // One file per process, in the temporary folder, removed at exit. Never
    // destroyed itself, so that the exit handler can still use it.
    static const auto* file = []
    {
        auto* f = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("fennik-audio-fuzz-" + juce::String ((int) ::getpid()) + ".wav"));
        std::atexit ([] { inputFile().deleteFile(); });
        return f;
    }();
    return *file;
}

// The largest block the command line reads at once (its loudness measurement).
constexpr int readBlock = 16384;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    morv::cli::audioFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1;

    const auto& file = inputFile();
    if (! file.replaceWithData (data, size))
        fail ("cannot write the input file");

    try
    {
        const auto in = morv::cli::openInput (file);
        if (in.channels < 1 || in.channels > 2 || in.length <= 0)
            fail ("openInput accepted a file outside its own checks");

        juce::AudioBuffer<float> buffer (in.channels, readBlock);
        for (juce::int64 pos = 0; pos < in.length; pos += readBlock)
        {
            const int n = (int) std::min ((juce::int64) readBlock, in.length - pos);
            buffer.clear();
            in.read (buffer, 0, pos, n);
            for (int ch = 0; ch < in.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! (std::abs (buffer.getSample (ch, i)) <= MorvClipAudioProcessor::maxInputMagnitude))
                        fail ("a sample that is no audio (non-finite or huge) was read");
        }
    }
    catch (const morv::cli::Failure&)
    {
        // Refused or failed as the program reports it to the user.
    }
    return 0;
}
