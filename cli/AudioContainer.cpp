/*
 * Finds the sample format and sample bytes of a WAV or AIFF file, then presents them behind a
 * freshly built minimal header. The first 12 bytes select a chunk walker, which fills an
 * AudioContainer and ends in settleLength, where the declared length is checked against the file.
 * From that container a header is composed in memory, and CanonicalStream joins it to the sample
 * bytes so that a reader sees one continuous file. Inspection must have succeeded before a stream
 * is opened, because the header builders use the fields without checking them again.
 */
#include "AudioContainer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace morv::cli
{
namespace
{
// A legitimate file has a handful of chunks ahead of its samples; this bounds the
// walk through a damaged one.
constexpr int maxChunks = 65536;

// Packs the characters lowest byte first, the same order idAt reads, so chunk names compare equal
// in both formats although AIFF numbers are big-endian. "RIFF" becomes 0x46464952.
constexpr juce::uint32 fourCC (const char (&s)[5]) noexcept
{
    return (juce::uint32) (juce::uint8) s[0] | ((juce::uint32) (juce::uint8) s[1] << 8)
         | ((juce::uint32) (juce::uint8) s[2] << 16) | ((juce::uint32) (juce::uint8) s[3] << 24);
}

juce::uint32 idAt (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 le16 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianShort (p); }
juce::uint32 le32 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
juce::uint64 le64 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt64 (p); }
juce::uint16 be16 (const juce::uint8* p) noexcept { return juce::ByteOrder::bigEndianShort (p); }
juce::uint32 be32 (const juce::uint8* p) noexcept { return juce::ByteOrder::bigEndianInt (p); }

// A short read counts as failure, so callers never take a partly filled buffer for a whole one.
bool readAt (juce::InputStream& in, juce::int64 pos, void* dest, int n)
{
    return in.setPosition (pos) && in.read (dest, n) == n;
}

juce::String fourCCText (juce::uint32 id)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
    {
        // Bytes outside printable ASCII become '?', so a damaged type cannot put control
        // characters into an error message.
        const auto c = (char) ((id >> (8 * i)) & 0xff);
        s << juce::String::charToString (c >= 0x20 && c < 0x7f ? (juce::juce_wchar) c : (juce::juce_wchar) '?');
    }
    return s;
}

// Rounds a sample width up to its storage size; 0 when it is not one the readers know.
int containerBits (int bits) noexcept
{
    if (bits < 1 || bits > 32)
        return 0;
    // Rounds up to whole bytes: 12 bits are stored in 16 and 20 bits in 24.
    return (bits + 7) / 8 * 8;
}

// Whole frames of the declared data that the file really holds, or an error.
juce::String settleLength (AudioContainer& c, juce::int64 declaredFrames, juce::int64 totalLength)
{
    // Callers must have set a non-zero channel count and sample width, or this would divide by
    // zero. With samples at offset 44 in a 1044-byte file and 4 bytes per frame, 250 frames are
    // available: a declared 250 passes and 251 is refused.
    const auto bpf = (juce::int64) c.bytesPerFrame();
    const auto available = std::max<juce::int64> (0, totalLength - c.dataStart) / bpf;
    if (declaredFrames > available)
        return "the file is truncated or damaged (its header promises more audio than it holds)";

    c.frames = declaredFrames;
    c.dataBytes = declaredFrames * bpf;
    return {};
}

//==============================================================================
juce::String inspectWav (juce::InputStream& in, juce::int64 total, bool sixtyFour, AudioContainer& c)
{
    juce::uint8 fmt[40] {};
    int fmtSize = 0;
    bool haveFmt = false, haveData = false;
    juce::int64 ds64DataSize = -1, declaredBytes = 0;

    juce::int64 pos = 12;
    // The walk ends as soon as both chunks are found, in either order, so anything behind them is
    // not visited. Only the first chunk of each kind counts.
    for (int n = 0; n < maxChunks && pos + 8 <= total && ! (haveFmt && haveData); ++n)
    {
        juce::uint8 header[8];
        if (! readAt (in, pos, header, 8))
            break;

        const auto id = idAt (header);
        const auto size = (juce::int64) le32 (header + 4);
        const auto payload = pos + 8;
        // Chunks start on even offsets, so an odd size is followed by one pad byte: a size of 5
        // advances by 6. The sum is done in 64 bits and cannot overflow from a 32-bit size.
        auto next = payload + size + (size & 1);

        if (id == fourCC ("ds64") && sixtyFour)
        {
            juce::uint8 ds64[24];
            if (size < 28 || ! readAt (in, payload, ds64, 24))
                return "the file is damaged (its 64-bit size chunk is too short)";
            const auto dataSize = le64 (ds64 + 8);
            // A larger value would turn negative in the signed type used for offsets from here on.
            if (dataSize > (juce::uint64) std::numeric_limits<juce::int64>::max())
                return "the file is damaged (its 64-bit data size is impossible)";
            ds64DataSize = (juce::int64) dataSize;
        }
        else if (id == fourCC ("fmt ") && ! haveFmt)
        {
            if (size < 16)
                return "the file is damaged (its format chunk is too short)";
            // Keeps at most the 40 bytes the extensible layout needs. The walk still advances by
            // the declared size, so a longer chunk is skipped whole.
            fmtSize = (int) std::min<juce::int64> (size, (juce::int64) sizeof (fmt));
            if (! readAt (in, payload, fmt, fmtSize))
                return "the file is truncated or damaged (its format chunk is cut short)";
            haveFmt = true;
        }
        else if (id == fourCC ("data") && ! haveData)
        {
            declaredBytes = size;
            // Only the all-ones size refers to the 64-bit chunk, which must therefore come before
            // the data; any other value is taken as the size itself.
            if (sixtyFour && size == 0xffffffff)
            {
                if (ds64DataSize < 0)
                    return "the file is damaged (its data size is missing)";
                declaredBytes = ds64DataSize;
                // Past the end of the file there is nothing more to walk (and no overflow).
                next = declaredBytes >= total ? total : payload + declaredBytes + (declaredBytes & 1);
            }
            c.dataStart = payload;
            haveData = true;
        }

        pos = next;
    }

    if (! haveFmt)
        return "not a readable WAV file (it has no format chunk)";
    if (! haveData)
        return "not a readable WAV file (it has no sample data chunk)";

    auto tag = (int) le16 (fmt);
    const auto channels = (int) le16 (fmt + 2);
    const auto bits = (int) le16 (fmt + 14);

    if (tag == 0xfffe) // extensible: the real encoding is the sub-format's first field
    {
        static constexpr juce::uint8 guidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                      0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        if (fmtSize < 40)
            return "the file is damaged (its extended format chunk is too short)";
        // The sub-format identifier starts at byte 24. Its last 12 bytes must match the common
        // tail before its first 4 can be read as an ordinary format tag.
        if (std::memcmp (fmt + 28, guidTail, sizeof (guidTail)) != 0)
            return "unsupported WAV encoding (an unknown sub-format); only PCM and 32-bit float are read";
        tag = (int) le32 (fmt + 24);
    }

    if (tag != 1 && tag != 3)
        return "unsupported WAV encoding (format 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4)
               + "); only PCM and 32-bit float are read";
    if (channels < 1)
        return "the file has no audio channels";

    c.kind = AudioContainer::Kind::wav;
    c.channels = channels;
    c.floatSamples = (tag == 3);
    // Float is accepted at 32 bits only; 0 marks an unsupported width and is refused below, before
    // anything divides by the frame size.
    c.bitsPerSample = c.floatSamples ? (bits == 32 ? 32 : 0) : containerBits (bits);
    c.littleEndian = true;
    c.wavSampleRate = le32 (fmt + 4);

    if (c.bitsPerSample == 0)
        return "unsupported sample format (" + juce::String (bits) + "-bit" + (c.floatSamples ? " float" : "") + ")";

    // The frame size the file states must be the one its format gives: otherwise
    // the samples lie elsewhere than the format says (24 bits in 32-bit slots
    // labelled as plain 24-bit, say) and reading them would give noise.
    const auto blockAlign = (int) le16 (fmt + 12);
    // Stereo 24-bit must state 6 bytes; a stated 8 is refused.
    if (blockAlign != c.bytesPerFrame())
        return "the file is damaged (its frame size of " + juce::String (blockAlign) + " bytes contradicts "
               + juce::String (c.channels) + " channel(s) of " + juce::String (bits) + "-bit samples)";

    // The division drops an incomplete last frame: 1003 bytes at 4 per frame make 250 frames.
    return settleLength (c, declaredBytes / c.bytesPerFrame(), total);
}

//==============================================================================
juce::String inspectAiff (juce::InputStream& in, juce::int64 total, bool compressedForm, AudioContainer& c)
{
    juce::uint8 comm[22] {};
    juce::int64 commSize = 0, ssndBytes = 0;
    bool haveComm = false, haveSsnd = false;

    juce::int64 pos = 12;
    for (int n = 0; n < maxChunks && pos + 8 <= total && ! (haveComm && haveSsnd); ++n)
    {
        juce::uint8 header[8];
        if (! readAt (in, pos, header, 8))
            break;

        const auto id = idAt (header);
        const auto size = (juce::int64) be32 (header + 4);
        const auto payload = pos + 8;

        if (id == fourCC ("COMM") && ! haveComm)
        {
            if (size < 18)
                return "the file is damaged (its common chunk is too short)";
            // The fixed fields take 18 bytes and the compression type 4 more. The name that
            // follows the type in AIFF-C is not needed.
            commSize = std::min<juce::int64> (size, compressedForm ? 22 : 18);
            if (! readAt (in, payload, comm, (int) commSize))
                return "the file is truncated or damaged (its common chunk is cut short)";
            haveComm = true;
        }
        else if (id == fourCC ("SSND") && ! haveSsnd)
        {
            juce::uint8 ssnd[8];
            if (size < 8 || ! readAt (in, payload, ssnd, 8))
                return "the file is damaged (its sound data chunk is too short)";
            const auto offset = (juce::int64) be32 (ssnd);
            // Checked before the subtraction below, which would otherwise give a negative byte
            // count.
            if (offset > size - 8)
                return "the file is damaged (its sound data offset lies outside the chunk)";
            // The chunk opens with two 4-byte fields, offset and block size, and the samples begin
            // offset bytes after them. A chunk size of 1016 with offset 8 puts them 16 bytes into
            // the payload and leaves 1000 bytes.
            c.dataStart = payload + 8 + offset;
            ssndBytes = size - 8 - offset;
            haveSsnd = true;
        }

        pos = payload + size + (size & 1);
    }

    if (! haveComm)
        return "not a readable AIFF file (it has no common chunk)";
    if (! haveSsnd)
        return "not a readable AIFF file (it has no sound data chunk)";

    const auto channels = (int) be16 (comm);
    const auto declaredFrames = (juce::int64) be32 (comm + 2);
    // The width is a signed field; a negative one is turned down by containerBits.
    const auto bits = (int) (juce::int16) be16 (comm + 6);

    c.kind = AudioContainer::Kind::aiff;
    c.channels = channels;
    // Copied undecoded, so the rebuilt header carries exactly the same rate.
    std::memcpy (c.aiffSampleRate, comm + 8, sizeof (c.aiffSampleRate));
    c.littleEndian = false;
    c.floatSamples = false;

    // An AIFF-C chunk too short to hold a type is read as plain big-endian PCM, as are "NONE" and
    // "twos".
    if (compressedForm && commSize >= 22)
    {
        const auto type = idAt (comm + 18);
        if (type == fourCC ("sowt"))
            c.littleEndian = true;
        else if (type == fourCC ("fl32") || type == fourCC ("FL32"))
            c.floatSamples = true;
        else if (type != fourCC ("NONE") && type != fourCC ("twos"))
            return "compressed AIFF-C audio ('" + fourCCText (type) + "') is not supported";
    }

    // Must come before the frame division below, since no channels would mean a frame size of 0.
    if (channels < 1)
        return "the file has no audio channels";

    c.bitsPerSample = c.floatSamples ? (bits == 32 ? 32 : 0) : containerBits (bits);
    if (c.bitsPerSample == 0)
        return "unsupported sample format (" + juce::String (bits) + "-bit" + (c.floatSamples ? " float" : "") + ")";

    // The framework's reader keeps the frame count in 32 signed bits.
    const auto frames = std::min (declaredFrames, ssndBytes / c.bytesPerFrame());
    // The count is the smaller of what the common chunk states and what the sound chunk holds:
    // 1000 stated frames over 3600 bytes at 4 per frame give 900.
    if (frames > std::numeric_limits<juce::int32>::max())
        return "the file is too long to be read as AIFF";

    return settleLength (c, frames, total);
}

//==============================================================================
class CanonicalStream final : public juce::InputStream
{
public:
    // Takes ownership of the file stream. The flag is only pointed to, so unless it is null it
    // must outlive this object.
    CanonicalStream (juce::MemoryBlock h, std::unique_ptr<juce::InputStream> f, juce::int64 start, juce::int64 bytes,
                     bool* shortRead)
        : header (std::move (h)), file (std::move (f)), dataStart (start), dataBytes (bytes), cutShort (shortRead)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Only the logical position moves, clamped to the stream's ends; the file itself is not
        // touched until read.
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destBuffer, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;

        auto* out = static_cast<char*> (destBuffer);
        const auto headerSize = (juce::int64) header.getSize();
        int done = 0;

        // One call may span both parts. With a 44-byte header, reading 100 bytes from position 40
        // copies 4 from memory, then asks the file for 96 starting at dataStart.
        if (position < headerSize)
        {
            const auto n = (int) std::min<juce::int64> (maxBytes, headerSize - position);
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) n);
            position += n;
            done += n;
        }

        const auto total = getTotalLength();
        if (done < maxBytes && position < total)
        {
            const auto n = (int) std::min<juce::int64> (maxBytes - done, total - position);
            // Seeks on each read, because setPosition leaves the file's own position behind. A
            // failed seek counts as 0 bytes and so raises the flag too.
            const auto got = file->setPosition (dataStart + (position - headerSize)) ? file->read (out + done, n) : 0;
            if (got < n && cutShort != nullptr)
                *cutShort = true; // the file holds less than it did when it was inspected
            // A zero or negative result moves nothing, so the position matches the bytes actually
            // delivered.
            if (got > 0)
            {
                position += got;
                done += got;
            }
        }
        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> file;
    // dataStart is an offset in the file, while position counts from the start of the joined
    // stream, header included.
    juce::int64 dataStart, dataBytes, position = 0;
    bool* cutShort;
};

void put32le (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
void put32be (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeIntBigEndian ((int) v); }
// writeInt stores the low byte first, which undoes fourCC's packing and puts the characters out in
// reading order, in AIFF headers as well.
void putId (juce::MemoryOutputStream& out, juce::uint32 id) { out.writeInt ((int) id); }

juce::MemoryBlock wavHeader (const AudioContainer& c)
{
    const auto bpf = (juce::uint32) c.bytesPerFrame();
    // Counts what follows the first 8 bytes: the form name (4), the format chunk (24), the data
    // chunk's header (8) and the samples. Above 4294967259 sample bytes the sum no longer fits in
    // 32 bits and the 64-bit form is used.
    const auto plainSize = (juce::uint64) (4 + 24 + 8) + (juce::uint64) c.dataBytes;
    const bool sixtyFour = plainSize > 0xffffffffu;

    juce::MemoryOutputStream out;
    putId (out, fourCC (sixtyFour ? "RF64" : "RIFF"));
    // 44 bytes, or 80 with the 64-bit size chunk. The assertion at the end holds the writes below
    // to this figure.
    const auto headerSize = (juce::uint64) (12 + (sixtyFour ? 36 : 0) + 24 + 8);
    put32le (out, sixtyFour ? 0xffffffffu : (juce::uint32) plainSize);
    putId (out, fourCC ("WAVE"));

    if (sixtyFour)
    {
        putId (out, fourCC ("ds64"));
        put32le (out, 28);
        out.writeInt64 ((juce::int64) (headerSize - 8 + (juce::uint64) c.dataBytes));
        out.writeInt64 (c.dataBytes);
        out.writeInt64 (c.frames);
        put32le (out, 0);
    }

    putId (out, fourCC ("fmt "));
    put32le (out, 16);
    // An extensible source is written with its plain tag, since the inspection has already
    // resolved the sub-format.
    out.writeShort ((short) (c.floatSamples ? 3 : 1));
    out.writeShort ((short) c.channels);
    put32le (out, c.wavSampleRate);
    put32le (out, c.wavSampleRate * bpf);
    out.writeShort ((short) bpf);
    // This is the storage width, so a 20-bit source is presented as 24-bit.
    out.writeShort ((short) c.bitsPerSample);

    putId (out, fourCC ("data"));
    put32le (out, sixtyFour ? 0xffffffffu : (juce::uint32) c.dataBytes);

    jassert (out.getDataSize() == headerSize);
    return out.getMemoryBlock();
}

juce::MemoryBlock aiffHeader (const AudioContainer& c)
{
    // Plain AIFF can only mean big-endian integers; little-endian or float samples need the AIFF-C
    // form, which names its encoding.
    const bool compressedForm = c.littleEndian || c.floatSamples;
    // The longer form adds a 4-byte type and a 2-byte empty name, making the whole header 72 bytes
    // instead of 54.
    const auto commSize = compressedForm ? 24u : 18u;
    const auto headerSize = 12u + (compressedForm ? 12u : 0u) + 8u + commSize + 16u;

    juce::MemoryOutputStream out;
    putId (out, fourCC ("FORM"));
    put32be (out, (juce::uint32) (headerSize - 8 + (juce::uint64) c.dataBytes));
    putId (out, fourCC (compressedForm ? "AIFC" : "AIFF"));

    if (compressedForm)
    {
        putId (out, fourCC ("FVER"));
        put32be (out, 4);
        put32be (out, 0xa2805140u);
    }

    putId (out, fourCC ("COMM"));
    put32be (out, commSize);
    out.writeShortBigEndian ((short) c.channels);
    // Fits because inspectAiff refuses more frames than a signed 32-bit count can hold.
    put32be (out, (juce::uint32) c.frames);
    out.writeShortBigEndian ((short) c.bitsPerSample);
    out.write (c.aiffSampleRate, sizeof (c.aiffSampleRate));
    if (compressedForm)
    {
        putId (out, fourCC (c.floatSamples ? "fl32" : "sowt"));
        out.writeByte (0); // empty name, padded to an even length
        out.writeByte (0);
    }

    putId (out, fourCC ("SSND"));
    // The 8 covers the offset and block size fields, which belong to the chunk's payload.
    put32be (out, (juce::uint32) (8 + c.dataBytes));
    put32be (out, 0); // offset
    put32be (out, 0); // block size

    jassert (out.getDataSize() == headerSize);
    return out.getMemoryBlock();
}
} // namespace

juce::String inspectAudioContainer (juce::InputStream& in, AudioContainer& out)
{
    const auto total = in.getTotalLength();
    juce::uint8 head[12];
    if (total < 12 || ! readAt (in, 0, head, 12))
        return "not a WAV or AIFF audio file";

    const auto outer = idAt (head), form = idAt (head + 8);

    if (form == fourCC ("WAVE"))
    {
        if (outer == fourCC ("RIFF"))
            return inspectWav (in, total, false, out);
        // Both names mark the variant whose real sizes may stand in a "ds64" chunk; under plain
        // "RIFF" such a chunk is ignored.
        if (outer == fourCC ("RF64") || outer == fourCC ("BW64"))
            return inspectWav (in, total, true, out);
    }

    if (outer == fourCC ("FORM") && (form == fourCC ("AIFF") || form == fourCC ("AIFC")))
        return inspectAiff (in, total, form == fourCC ("AIFC"), out);

    return "not a WAV or AIFF audio file";
}

std::unique_ptr<juce::InputStream> openCanonicalStream (const AudioContainer& c, std::unique_ptr<juce::InputStream> file,
                                                        bool* shortRead)
{
    // The header is built before the file stream is handed over and depends on the container's
    // fields alone.
    auto header = c.kind == AudioContainer::Kind::wav ? wavHeader (c) : aiffHeader (c);
    return std::make_unique<CanonicalStream> (std::move (header), std::move (file), c.dataStart, c.dataBytes, shortRead);
}

} // namespace morv::cli
