#include "AudioFiles.h"
#include "AudioContainer.h"
#include "Console.h"
#include "Failure.h"

#include "processor/PluginProcessor.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv::cli
{

juce::File fileFromArgument (const juce::String& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

juce::AudioFormatManager& audioFormats()
{
    // Filled once, before first use, even when several jobs of a batch ask at once.
    static juce::AudioFormatManager manager;
    static const bool registered = []
    {
        manager.registerFormat (new juce::WavAudioFormat(), true);
        manager.registerFormat (new juce::AiffAudioFormat(), false);
        return true;
    }();
    juce::ignoreUnused (registered);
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
    if (*cutShort)
        internalFailure (displayPath (file) + ": the file ended early, at about sample " + juce::String (pos)
                         + " of " + juce::String (length) + " (it shrank while being read; is it still being written?)");

    constexpr float bound = MorvClipAudioProcessor::maxInputMagnitude;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            if (! (std::abs (channelsOut[ch][i]) <= bound))
                channelsOut[ch][i] = 0.0f;
}

InputFile openInput (const juce::File& file)
{
    const auto name = displayPath (file);

    if (file.isDirectory())
        badInput (name + ": is a folder, not an audio file");
    if (! file.existsAsFile())
        badInput (name + ": no such file");
    if (struct stat st {}; stat (file.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode))
        badInput (name + ": is " + (S_ISFIFO (st.st_mode) ? "a pipe" : S_ISSOCK (st.st_mode) ? "a socket" : "a device")
                  + ", not an audio file");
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
    in.reader.reset (format.createReaderFor (openCanonicalStream (container, std::move (stream), in.cutShort.get()).release(), true));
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

bool existsAtPath (const juce::File& f)
{
    struct stat st {};
    return lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
}

namespace
{
// A folder the user's environment does not let us write into: bad input, whether
// by permissions or a read-only file system.
bool isUnwritableFolderError (int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS;
}

juce::String unwritableFolderText (const juce::File& target, int error)
{
    return displayPath (target) + ": cannot write into the folder " + displayPath (target.getParentDirectory()) + " ("
           + (error == EROFS ? juce::String ("read-only file system") : juce::String ("permission denied")) + ")";
}
} // namespace

void checkOutputTarget (const juce::File& target, const juce::File* input, bool overwrite)
{
    const auto name = displayPath (target);

    if (input != nullptr && isSameFile (target, *input))
        badInput (name + ": is the same file as the input " + displayPath (*input) + "; refusing to overwrite it");
    if (target.isDirectory())
        badInput (name + ": is a folder; give an output file name");
    if (! target.getParentDirectory().isDirectory())
        badInput (name + ": the folder " + displayPath (target.getParentDirectory()) + " does not exist");
    if (access (target.getParentDirectory().getFullPathName().toRawUTF8(), W_OK) != 0)
        badInput (unwritableFolderText (target, errno));
    if (existsAtPath (target) && ! overwrite)
        badInput (name + ": already exists; use --overwrite to replace it");
}

juce::MemoryBlock readSmallRegularFile (const juce::File& file, size_t maxBytes, const juce::String& name)
{
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below.
    const int fd = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        badInput (name + (errno == ENOENT || errno == ENOTDIR ? juce::String (": no such file")
                                                              : ": cannot read the file (" + juce::String (std::strerror (errno)) + ")"));

    juce::MemoryBlock data;
    juce::String problem;
    struct stat st {};
    if (fstat (fd, &st) != 0)
        problem = ": cannot read the file";
    else if (S_ISDIR (st.st_mode))
        problem = ": is a folder, not a file";
    else if (! S_ISREG (st.st_mode))
        problem = S_ISFIFO (st.st_mode) ? ": is a pipe, not a file" : ": is a device, not a file";
    else if ((juce::uint64) st.st_size > maxBytes)
        problem = ": too large (" + juce::String ((juce::int64) st.st_size) + " bytes; at most " + juce::String ((juce::int64) maxBytes) + ")";
    else
    {
        // Read at most one byte more than allowed: a file that grew meanwhile is too large too.
        data.setSize (maxBytes + 1);
        size_t got = 0;
        for (;;)
        {
            const auto r = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
            {
                problem = ": cannot read the file (" + juce::String (std::strerror (errno)) + ")";
                break;
            }
            if (r == 0)
                break;
            got += (size_t) r;
            if (got > maxBytes)
            {
                problem = ": too large (more than " + juce::String ((juce::int64) maxBytes) + " bytes)";
                break;
            }
        }
        data.setSize (got);
    }
    close (fd);

    if (problem.isNotEmpty())
        badInput (name + problem);
    return data;
}

//==============================================================================
namespace
{
constexpr const char* temporaryTag = "fennikclip-";
constexpr const char* temporaryEnd = ".part";

// ".NAME.fennikclip-XXXXXXXX.part", or without NAME where that would not fit in a
// file name; a temporary name therefore fits whenever the target's name does.
juce::String temporaryNameFor (const juce::File& target, juce::uint32 random)
{
    const auto tail = juce::String (temporaryTag) + juce::String::toHexString ((int) random).paddedLeft ('0', 8) + temporaryEnd;
    const auto full = "." + target.getFileName() + "." + tail;
    return full.getNumBytesAsUTF8() <= (size_t) NAME_MAX ? full : "." + tail;
}

// Whether a name is one temporaryNameFor gives (for some target).
bool isTemporaryName (const juce::String& name)
{
    const auto at = name.lastIndexOf (temporaryTag);
    if (! name.startsWithChar ('.') || ! name.endsWith (temporaryEnd) || at < 1 || (at != 1 && name[at - 1] != '.'))
        return false;
    const auto hex = name.substring (at + (int) std::strlen (temporaryTag), name.length() - (int) std::strlen (temporaryEnd));
    return hex.length() == 8 && hex.containsOnly ("0123456789abcdef");
}

// A live run holds a lock on its temporary file while writing it. An unlocked one
// of ours, not touched for a minute, was left by a run that was killed.
void removeStaleTemporaryFiles (const juce::File& folder)
{
    DIR* dir = opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;
    const auto now = std::time (nullptr);
    while (const auto* entry = readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (! isTemporaryName (name))
            continue;
        const auto path = folder.getChildFile (name).getFullPathName();
        struct stat st {};
        if (lstat (path.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime < 60)
            continue;
        const int fd = open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (flock (fd, LOCK_EX | LOCK_NB) == 0)
            unlink (path.toRawUTF8());
        close (fd);
    }
    closedir (dir);
}

// Creates a new temporary file next to target (never an existing one) and locks
// it; returns the lock's handle, to be closed once the file is gone or in place.
int createTemporaryFile (const juce::File& target, juce::File& temporary)
{
    removeStaleTemporaryFiles (target.getParentDirectory());
    for (int attempt = 0;; ++attempt)
    {
        juce::uint32 value = 0;
        {
            // The shared generator is not thread-safe; jobs of a batch name their files at once.
            static std::mutex randomLock;
            const std::lock_guard<std::mutex> hold (randomLock);
            value = (juce::uint32) juce::Random::getSystemRandom().nextInt();
        }
        temporary = target.getSiblingFile (temporaryNameFor (target, value));
        const int fd = open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            flock (fd, LOCK_EX | LOCK_NB); // where locks are not supported, the age rule above protects it
            return fd;
        }
        const int error = errno;
        if (error == EEXIST && attempt < 100)
            continue;
        if (isUnwritableFolderError (error))
            badInput (unwritableFolderText (target, error));
        internalFailure (displayPath (target) + ": cannot create a file in " + displayPath (target.getParentDirectory())
                         + ": " + juce::String (std::strerror (error)));
    }
}

void removeTemporaryFile (const juce::File& temporary, int& lockHandle)
{
    unlink (temporary.getFullPathName().toRawUTF8());
    if (lockHandle >= 0)
        close (lockHandle);
    lockHandle = -1;
}

[[noreturn]] void appearedMeanwhile (const juce::File& target)
{
    badInput (displayPath (target) + ": appeared while working; not replaced (use --overwrite)");
}

// Moves temporary into place at target. Without overwrite nothing existing is ever
// replaced, atomically: a rename that refuses to replace, else a hard link (which
// fails on an existing name), else, on file systems that have neither, a check
// just before the rename. With overwrite the replaced file's permissions are kept.
void moveIntoPlace (const juce::File& temporary, const juce::File& target, bool overwrite)
{
    const auto from = temporary.getFullPathName(), to = target.getFullPathName();
    const auto failed = [&target] (int error)
    {
        internalFailure (displayPath (target) + ": cannot move the finished file into place: " + juce::String (std::strerror (error)));
    };

    if (overwrite)
    {
        struct stat st {};
        if (stat (to.toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
        {
            chmod (from.toRawUTF8(), st.st_mode & 07777);
            [[maybe_unused]] const int ignored = chown (from.toRawUTF8(), st.st_uid, st.st_gid); // only where allowed
        }
        if (std::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
            failed (errno);
        return;
    }

    if (renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        appearedMeanwhile (target);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        failed (errno);

    if (link (from.toRawUTF8(), to.toRawUTF8()) == 0)
    {
        unlink (from.toRawUTF8());
        return;
    }
    if (errno == EEXIST)
        appearedMeanwhile (target);
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        failed (errno);

    if (existsAtPath (target))
        appearedMeanwhile (target);
    if (std::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
        failed (errno);
}
} // namespace

AtomicAudioWriter::AtomicAudioWriter (const juce::File& t, OutputFormat f, double rate, int numChannels, bool ow)
    : target (t), format (f), overwrite (ow), sampleRate (rate), channels (numChannels)
{
    lockHandle = createTemporaryFile (target, temporary);
    noteOutputStarted();

    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
    {
        const auto why = stream->getStatus().getErrorMessage();
        stream.reset();
        removeTemporaryFile (temporary, lockHandle);
        noteOutputFinished();
        internalFailure (displayPath (target) + ": cannot create a file in " + displayPath (target.getParentDirectory())
                         + ": " + why);
    }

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
        removeTemporaryFile (temporary, lockHandle);
        noteOutputFinished();
        internalFailure (displayPath (target) + ": cannot write this format");
    }
    stream.release(); // the writer owns it now
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    if (! committed)
    {
        writer.reset();
        removeTemporaryFile (temporary, lockHandle);
    }
    else if (lockHandle >= 0)
        close (lockHandle);
    noteOutputFinished();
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
    juce::File temporary;
    int lockHandle = createTemporaryFile (target, temporary);
    bool ok = false;
    {
        juce::FileOutputStream out (temporary);
        ok = out.openedOk() && out.write (data.getData(), data.getSize());
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    if (! ok || temporary.getSize() != (juce::int64) data.getSize())
    {
        removeTemporaryFile (temporary, lockHandle);
        internalFailure (displayPath (target) + ": writing failed (is the disk full?)");
    }

    try
    {
        moveIntoPlace (temporary, target, overwrite);
    }
    catch (...)
    {
        removeTemporaryFile (temporary, lockHandle);
        throw;
    }
    close (lockHandle);
}

} // namespace morv::cli
