#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace morv::cli
{

constexpr double minSampleRate = 22050.0;
constexpr double maxSampleRate = 192000.0;

// The file an argument names, relative to the working folder.
juce::File fileFromArgument (const juce::String& argument);

// WAV and AIFF, the formats the program reads and writes.
juce::AudioFormatManager& audioFormats();

// An opened, validated input: WAV or AIFF, 1 or 2 channels, 22.05..192 kHz, not empty.
struct InputFile
{
    juce::File file;
    std::unique_ptr<bool> cutShort = std::make_unique<bool> (false); // set by the reader's stream
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;

    // Reads n samples from position pos into dest (channels 0..channels-1) at destStart;
    // samples that are no audio (non-finite, or beyond the processor's input bound)
    // become silence. A file that holds less than it did when opened (it shrank
    // meanwhile) is an internal failure: nothing may be written from it.
    void read (juce::AudioBuffer<float>& dest, int destStart, juce::int64 pos, int n) const;
};

// Opens and checks an input file; every problem is a bad-input failure naming the file.
InputFile openInput (const juce::File& file);

// Output format, chosen by the file's extension (.wav, .aif, .aiff).
struct OutputFormat
{
    bool aiff = false;
    bool floatSamples = false; // 32-bit float instead of 24-bit PCM

    int bitsPerSample() const noexcept { return floatSamples ? 32 : 24; }
};

// The format for a target file; an unknown extension or float AIFF is bad input.
OutputFormat outputFormatFor (const juce::File& target, bool floatSamples);

// True when both names reach the same file on disk (symlinks, hard links, "./" paths).
bool isSameFile (const juce::File& a, const juce::File& b);

// Refuses a target that is the input itself, that already exists (unless
// overwrite; a symbolic link counts, even one that leads nowhere), that is a
// folder, or whose folder does not exist or cannot be written (read-only file
// systems included): all bad input.
void checkOutputTarget (const juce::File& target, const juce::File* input, bool overwrite);

// Whether something of any kind is at the path (lstat: a dangling link counts).
bool existsAtPath (const juce::File& f);

// The whole of a small regular file, read with a size bound; name starts the
// messages. Missing, non-regular (pipe, device), larger than maxBytes or
// unreadable: bad input. Never blocks on a pipe and never reads without limit.
juce::MemoryBlock readSmallRegularFile (const juce::File& file, size_t maxBytes, const juce::String& name);

// Writes audio into a temporary file next to the target and moves it into place
// only when everything was written and read back; otherwise the temporary file
// is removed and the target is left as it was. Without overwrite the move never
// replaces a file (hard link or rename without replacing), so of several runs
// racing to one new name exactly one wins; with overwrite the old file's
// permissions are kept. Temporary files are named ".NAME.fennikclip-XXXXXXXX.part"
// (".fennikclip-XXXXXXXX.part" when that would be too long a name) and locked
// while written; ones left by a killed run are removed by the next run that
// writes into the same folder.
class AtomicAudioWriter
{
public:
    AtomicAudioWriter (const juce::File& target, OutputFormat format, double sampleRate, int channels, bool overwrite);
    ~AtomicAudioWriter();

    void write (const juce::AudioBuffer<float>& buffer, int start, int n);

    // Finishes the file, checks that it holds expectedLength samples and moves it into place.
    void commit (juce::int64 expectedLength);

    const juce::File& getTarget() const noexcept { return target; }

    // Samples written at or beyond full scale in 24-bit PCM (never with float).
    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }
    // A warning that names them and points to --float; empty when none clipped.
    juce::String clipWarning() const;

private:
    juce::File target, temporary;
    int lockHandle = -1;
    OutputFormat format;
    bool overwrite;
    double sampleRate;
    int channels;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> scratch;
    bool committed = false;
    juce::int64 clippedSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (AtomicAudioWriter)
};

// Writes bytes with the same temporary-then-rename rule.
void writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, bool overwrite);

} // namespace morv::cli
