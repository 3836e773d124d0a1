#include "AudioFiles.h"
#include "AudioContainer.h"
#include "Console.h"
#include "Failure.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace morv::cli
{

juce::File fileFromArgument (const juce::String& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
    {
        manager.registerFormat (new juce::WavAudioFormat(), true);
        manager.registerFormat (new juce::AiffAudioFormat(), false);
    }
    return manager;
}


void InputFile::read (juce::AudioBuffer<float>& dest, int destStart, juce::int64 pos, int n) const
{
    if (n <= 0)
        return;

    float* channelsOut[2] = { dest.getWritePointer (0, destStart),
                              channels > 1 ? dest.getWritePointer (1, destStart) : nullptr };
    if (! reader->read (channelsOut, channels, pos, n))
        internalFailure (displayPath (file) + ": reading failed at sample " + juce::String (pos));

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (channelsOut[ch][i]))
                channelsOut[ch][i] = 0.0f;
}

InputFile openInput (const juce::File& file)
{
    const auto name = displayPath (file);

    if (file.isDirectory())
        badInput (name + ": is a folder, not an audio file");
    if (! file.existsAsFile())
        badInput (name + ": no such file");
    if (file.getSize() == 0)
        badInput (name + ": the file is empty");
    if (! file.hasReadAccess())
        badInput (name + ": cannot read the file (permission denied)");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        badInput (name + ": cannot read the file");

    // The container is read by our own bounded parser; the framework's reader only
    // ever sees a canonical header and the sample data, never metadata chunks.
    AudioContainer container;
    const auto problem = inspectAudioContainer (*stream, container);
    if (problem.isNotEmpty())
        badInput (name + ": " + problem);
    if (container.channels > 2)
        badInput (name + ": " + juce::String (container.channels) + " channels; only mono and stereo are supported");
    if (container.frames <= 0)
        badInput (name + ": the file holds no audio samples");

    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    auto& format = container.kind == AudioContainer::Kind::wav ? static_cast<juce::AudioFormat&> (wav)
                                                               : static_cast<juce::AudioFormat&> (aiff);

    InputFile in;
    in.file = file;
    in.reader.reset (format.createReaderFor (openCanonicalStream (container, std::move (stream)).release(), true));
    if (in.reader == nullptr)
        badInput (name + ": not a WAV or AIFF audio file (or unreadable)");

    auto& r = *in.reader;
    in.sampleRate = r.sampleRate;
    in.channels = (int) r.numChannels;
    in.length = r.lengthInSamples;

    if (in.channels != container.channels || in.length != container.frames)
        badInput (name + ": the file is damaged (its header cannot be read consistently)");
    if (! (in.sampleRate >= minSampleRate && in.sampleRate <= maxSampleRate))
        badInput (name + ": sample rate " + compactNumber (in.sampleRate) + " Hz is outside 22050..192000 Hz");

    return in;
}

OutputFormat outputFormatFor (const juce::File& target, bool floatSamples)
{
    const auto ext = target.getFileExtension().toLowerCase();
    OutputFormat f;
    f.floatSamples = floatSamples;

    if (ext == ".wav")
        f.aiff = false;
    else if (ext == ".aif" || ext == ".aiff")
        f.aiff = true;
    else
        badInput (displayPath (target) + ": unknown output type '" + target.getFileExtension()
                  + "'; use .wav, .aif or .aiff");

    if (f.aiff && floatSamples)
        badInput (displayPath (target) + ": --float needs a .wav output (AIFF is written as 24-bit PCM)");
    return f;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa {}, sb {};
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void checkOutputTarget (const juce::File& target, const juce::File* input, bool overwrite)
{
    const auto name = displayPath (target);

    if (input != nullptr && isSameFile (target, *input))
        badInput (name + ": is the same file as the input " + displayPath (*input) + "; refusing to overwrite it");
    if (target.isDirectory())
        badInput (name + ": is a folder; give an output file name");
    if (! target.getParentDirectory().isDirectory())
        badInput (name + ": the folder " + displayPath (target.getParentDirectory()) + " does not exist");
    if (! target.getParentDirectory().hasWriteAccess())
        badInput (name + ": cannot write into the folder " + displayPath (target.getParentDirectory()) + " (permission denied)");
    if (target.exists() && ! overwrite)
        badInput (name + ": already exists; use --overwrite to replace it");
}

//==============================================================================
namespace
{
juce::File temporaryFileFor (const juce::File& target)
{
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        const auto name = "." + target.getFileName() + ".fennikclip-"
                          + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) + ".part";
        auto f = target.getSiblingFile (name);
        if (! f.exists())
            return f;
    }
}

// Moves temporary over target in one step (rename), refusing to replace a file
// that appeared meanwhile unless overwriting was asked for.
void moveIntoPlace (const juce::File& temporary, const juce::File& target, bool overwrite)
{
    if (! overwrite && target.exists())
        badInput (displayPath (target) + ": appeared while working; not replaced (use --overwrite)");

    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        internalFailure (displayPath (target) + ": cannot move the finished file into place: " + juce::String (std::strerror (errno)));
}
} // namespace

AtomicAudioWriter::AtomicAudioWriter (const juce::File& t, OutputFormat f, double rate, int numChannels, bool ow)
    : target (t), temporary (temporaryFileFor (t)), format (f), overwrite (ow), sampleRate (rate), channels (numChannels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
        internalFailure (displayPath (target) + ": cannot create a file in " + displayPath (target.getParentDirectory())
                         + ": " + stream->getStatus().getErrorMessage());

    std::unique_ptr<juce::AudioFormat> fmt;
    if (format.aiff)
        fmt = std::make_unique<juce::AiffAudioFormat>();
    else
        fmt = std::make_unique<juce::WavAudioFormat>();

    writer.reset (fmt->createWriterFor (stream.get(), sampleRate, (unsigned int) channels,
                                        format.bitsPerSample(), {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temporary.deleteFile();
        internalFailure (displayPath (target) + ": cannot write this format");
    }
    stream.release(); // the writer owns it now
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    if (! committed)
    {
        writer.reset();
        temporary.deleteFile();
    }
}

void AtomicAudioWriter::write (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    if (n <= 0)
        return;

    bool ok = false;
    if (format.floatSamples)
    {
        ok = writer->writeFromAudioSampleBuffer (buffer, start, n);
    }
    else
    {
        // Round to the nearest 24-bit step k here and hand the framework the middle
        // of that step, (k + 0.5) / 2^23: its converter truncates, and from the middle
        // any rounding of its own still lands on k. Values already on the grid (any
        // 16/24-bit input) therefore come out exactly as they went in.
        constexpr double steps = 8388608.0; // 2^23
        if (scratch.getNumChannels() < channels || scratch.getNumSamples() < n)
            scratch.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* src = buffer.getReadPointer (ch, start);
            float* dst = scratch.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                const double unclamped = std::round ((double) src[i] * steps);
                const double k = juce::jlimit (-steps, steps - 1.0, unclamped);
                // At or beyond either end of the 24-bit range: the sample clips.
                if (unclamped >= steps - 1.0 || unclamped <= -steps)
                    ++clippedSamples;
                dst[i] = (float) ((k + 0.5) / steps);
            }
        }
        ok = writer->writeFromAudioSampleBuffer (scratch, 0, n);
    }

    if (! ok)
        internalFailure (displayPath (target) + ": writing failed (is the disk full?)");
}

void AtomicAudioWriter::commit (juce::int64 expectedLength)
{
    writer.reset(); // writes the final header and closes the file

    // Read the result back (a file this program just wrote, so the framework's
    // reader may see it whole): a short or unreadable file means a write went wrong.
    std::unique_ptr<juce::AudioFormatReader> check (audioFormats().createReaderFor (temporary.createInputStream()));
    if (check == nullptr || check->lengthInSamples != expectedLength || (int) check->numChannels != channels
        || check->sampleRate != sampleRate
        || temporary.getSize() < expectedLength * channels * (juce::int64) (check->bitsPerSample / 8))
        internalFailure (displayPath (target) + ": the written file is incomplete (is the disk full?)");
    check.reset();

    moveIntoPlace (temporary, target, overwrite);
    committed = true;
}

juce::String AtomicAudioWriter::clipWarning() const
{
    if (clippedSamples == 0)
        return {};
    return displayPath (target) + ": " + juce::String (clippedSamples)
         + " samples are at full scale in 24-bit PCM (the output clips); --float keeps the levels above it";
}

void writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, bool overwrite)
{
    const auto temporary = temporaryFileFor (target);
    bool ok = false;
    {
        juce::FileOutputStream out (temporary);
        ok = out.openedOk() && out.write (data.getData(), data.getSize());
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    if (! ok || temporary.getSize() != (juce::int64) data.getSize())
    {
        temporary.deleteFile();
        internalFailure (displayPath (target) + ": writing failed (is the disk full?)");
    }

    try
    {
        moveIntoPlace (temporary, target, overwrite);
    }
    catch (...)
    {
        temporary.deleteFile();
        throw;
    }
}

} // namespace morv::cli
