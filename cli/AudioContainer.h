#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace morv::cli
{

// What the program needs of a WAV or AIFF file, read by its own bounded parser:
// the sample format and where the sample data lies. Metadata chunks are never
// read; the framework's readers are handed only a canonical header built from
// these values followed by the sample data (see openCanonicalStream), because
// they trust the sizes metadata chunks declare.
struct AudioContainer
{
    enum class Kind { wav, aiff };

    Kind kind = Kind::wav;
    int channels = 0;
    int bitsPerSample = 0;      // container size: 8, 16, 24 or 32
    bool floatSamples = false;  // 32-bit IEEE float
    bool littleEndian = true;   // AIFF: false unless AIFF-C 'sowt'
    juce::uint32 wavSampleRate = 0;        // WAV: as stored
    juce::uint8 aiffSampleRate[10] {};     // AIFF: 80-bit extended, as stored
    juce::int64 dataStart = 0;  // offset of the first sample byte in the file
    juce::int64 dataBytes = 0;  // whole frames only
    juce::int64 frames = 0;

    int bytesPerFrame() const noexcept { return channels * bitsPerSample / 8; }
};

// Inspects a file's container. On success fills out and returns an empty string;
// otherwise returns why the file cannot be read (no file name, starting lower-case).
juce::String inspectAudioContainer (juce::InputStream& in, AudioContainer& out);

// A stream holding a canonical header for the container, then the file's sample
// data (read from the given stream, which it owns). When the file gives fewer
// bytes than the container promised (it shrank since), *shortRead becomes true.
std::unique_ptr<juce::InputStream> openCanonicalStream (const AudioContainer& c,
                                                        std::unique_ptr<juce::InputStream> file,
                                                        bool* shortRead = nullptr);

} // namespace morv::cli
