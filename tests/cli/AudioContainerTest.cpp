// Input files as hosts and editors really write them: metadata chunks of every
// kind and size, odd layouts and damaged headers. Each must read the same samples
// as the plain file, or be refused with a message; never hang, grow or crash.

#include "AudioFiles.h"
#include "Failure.h"

#include <gtest/gtest.h>

#include <cmath>

using morv::cli::Failure;
using morv::cli::openInput;

namespace
{
// 64 stereo frames of 16 bits are 256 bytes of samples, an even number that needs no padding.
constexpr int frames = 64;

// Bytes of a file, written chunk by chunk.
struct Bytes
{
    juce::MemoryOutputStream out;
    // Affects u16 and u32 only, including the size fields written by chunk(), so it must be set
    // before the first number is written.
    bool bigEndian = false;

    Bytes& id (const char* fourCC) { out.write (fourCC, 4); return *this; }
    // The cast keeps the low 16 bits, so values above 32767 such as 0xfffe are written with the
    // right bits.
    Bytes& u16 (int v) { bigEndian ? out.writeShortBigEndian ((short) v) : out.writeShort ((short) v); return *this; }
    Bytes& u32 (juce::uint32 v) { bigEndian ? out.writeIntBigEndian ((int) v) : out.writeInt ((int) v); return *this; }
    Bytes& raw (const void* data, size_t n) { out.write (data, n); return *this; }
    Bytes& zeros (size_t n) { out.writeRepeatedByte (0, n); return *this; }

    // A chunk whose size field says declared (by default its real size), padded to even.
    Bytes& chunk (const char* fourCC, const juce::MemoryBlock& payload, juce::int64 declared = -1)
    {
        // Only the size field can lie; the payload is always written at its real length. The
        // parameter has 64 bits so that 0xfffffff0 stays positive and -1 can mean "use the real
        // size".
        id (fourCC).u32 ((juce::uint32) (declared < 0 ? (juce::int64) payload.getSize() : declared));
        raw (payload.getData(), payload.getSize());
        // The padding byte is not counted in the size field, so a reader has to skip it by itself
        // after an odd size.
        if (payload.getSize() & 1)
            zeros (1);
        return *this;
    }
};

// 16-bit stereo samples: a ramp on the left, its negation on the right.
juce::MemoryBlock pcm16 (bool bigEndian)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The ramp runs from -12000 to 13200 and fits in 16 bits. Its values are multiples of
            // 16, so the low four bits are zero and the same bytes also serve as 12-bit samples
            // stored in 16.
            const auto v = (short) ((ch == 0 ? 1 : -1) * (i * 400 - 12000));
            bigEndian ? out.writeShortBigEndian (v) : out.writeShort (v);
        }
    return out.getMemoryBlock();
}

float expectedSample (int ch, int i) { return (float) ((ch == 0 ? 1 : -1) * (i * 400 - 12000)) / 32768.0f; }

juce::MemoryBlock fmtChunk (int tag, int channels, int bits, juce::uint32 mask = 3, bool extensible = false)
{
    Bytes b;
    // Two channels of 16 bits make 4 bytes per frame and 176400 bytes per second. In the
    // extensible form the real tag moves to the end of the chunk and 0xfffe takes its place.
    b.u16 (extensible ? 0xfffe : tag).u16 (channels).u32 (44100).u32 (44100u * (juce::uint32) (channels * bits / 8));
    b.u16 (channels * bits / 8).u16 (bits);
    if (extensible)
    {
        static const juce::uint8 tail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        // 22 is the number of bytes that follow this field: 2 for the valid bits, 4 for the mask,
        // 16 for the tag with its tail.
        b.u16 (22).u16 (bits).u32 (mask).u32 ((juce::uint32) tag).raw (tail, sizeof (tail));
    }
    return b.out.getMemoryBlock();
}

juce::MemoryBlock filled (size_t n, char c)
{
    juce::MemoryBlock m (n);
    m.fillWith ((juce::uint8) c);
    return m;
}

// A RIFF file of the given chunks (the RIFF size is right).
juce::MemoryBlock riff (const std::function<void (Bytes&)>& chunks)
{
    Bytes body;
    chunks (body);
    Bytes file;
    // The body is built first because its size goes in front of it. The 4 counts the "WAVE"
    // identifier, which lies inside the RIFF size.
    file.id ("RIFF").u32 ((juce::uint32) (4 + body.out.getDataSize())).id ("WAVE");
    file.raw (body.out.getData(), body.out.getDataSize());
    return file.out.getMemoryBlock();
}

juce::MemoryBlock commChunk (int channels, juce::uint32 numFrames, int bits, const char* compression = nullptr)
{
    Bytes b;
    b.bigEndian = true;
    static const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    b.u16 (channels).u32 (numFrames).u16 (bits).raw (rate44100, sizeof (rate44100));
    // An AIFF-C header adds the compression type and a name, here an empty one: a zero length byte
    // and one byte of padding. Plain AIFF leaves both out.
    if (compression != nullptr)
        b.id (compression).zeros (2);
    return b.out.getMemoryBlock();
}

juce::MemoryBlock ssndChunk (const juce::MemoryBlock& samples, juce::uint32 offset = 0)
{
    Bytes b;
    b.bigEndian = true;
    // The offset counts from the end of the two header fields. With 6, the samples start 14 bytes
    // into the payload, and a reader that ignored it would return the zeros first.
    b.u32 (offset).u32 (0).zeros (offset).raw (samples.getData(), samples.getSize());
    return b.out.getMemoryBlock();
}

juce::MemoryBlock form (const char* type, const std::function<void (Bytes&)>& chunks)
{
    Bytes body;
    // Both writers need the flag: body for the sizes of the inner chunks, file for the size of the
    // form.
    body.bigEndian = true;
    chunks (body);
    Bytes file;
    file.bigEndian = true;
    file.id ("FORM").u32 ((juce::uint32) (4 + body.out.getDataSize())).id (type);
    file.raw (body.out.getData(), body.out.getDataSize());
    return file.out.getMemoryBlock();
}

class AudioContainers : public ::testing::Test
{
protected:
    // One file, overwritten by each case. AIFF data is stored under the .wav name too, so those
    // cases pass only if the format is recognised from the content.
    juce::TemporaryFile temp { ".wav" };

    // Opens the bytes as the program does and reads them whole; an empty string
    // when every sample is the expected one, else the refusal's message.
    juce::String openAndRead (const juce::MemoryBlock& bytes)
    {
        if (! temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()))
            return "cannot write the test file";
        try
        {
            const auto in = openInput (temp.getFile());
            EXPECT_EQ (in.channels, 2);
            EXPECT_EQ (in.length, frames);
            EXPECT_EQ (in.sampleRate, 44100.0);
            juce::AudioBuffer<float> buffer (2, frames);
            in.read (buffer, 0, 0, frames);
            // The tolerance is far below one 16-bit step (about 0.00003), so a sample that is off
            // by a single step fails.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    EXPECT_NEAR (buffer.getSample (ch, i), expectedSample (ch, i), 1.0e-6f) << ch << " " << i;
            return {};
        }
        catch (const Failure& f)
        {
            // Only Failure is caught, so any other exception fails the test instead of counting as
            // a refusal.
            EXPECT_EQ (f.status, morv::cli::exitBadInput);
            return f.message;
        }
    }
};

struct ContainerCase
{
    const char* what;
    juce::MemoryBlock bytes;
    const char* refusal; // nullptr: must read the plain samples
};

TEST_F (AudioContainers, MetadataAndLayoutsReadTheSameSamplesDamageIsRefused)
{
    const auto le = pcm16 (false), be = pcm16 (true);
    const auto fmt = fmtChunk (1, 2, 16);

    // RF64: the data size in the ds64 chunk, the data chunk's own size field all ones.
    const auto rf64 = [&] (juce::uint64 dataSize)
    {
        Bytes ds64;
        // The fields are the file size, the size of the samples, the frame count and an empty
        // table of further chunk sizes. The file size stays 0 even in the case that must read
        // correctly.
        ds64.out.writeInt64 (0);
        ds64.out.writeInt64 ((juce::int64) dataSize);
        ds64.out.writeInt64 (frames);
        ds64.u32 (0);
        Bytes file;
        file.id ("RF64").u32 (0xffffffffu).id ("WAVE").chunk ("ds64", ds64.out.getMemoryBlock()).chunk ("fmt ", fmt);
        file.id ("data").u32 (0xffffffffu).raw (le.getData(), le.getSize());
        return file.out.getMemoryBlock();
    };
    // Two sizes probe the RF64 limits: 0x7ffffffffffffff0 is positive but beyond the end of the
    // file, so it is "truncated", while ~0 becomes -1 as a signed number and is "impossible". A
    // metadata size of 0xfffffff0 is harmless after the samples but hides them when it comes
    // first; added in 32 bits it would step back by 16 bytes.
    const ContainerCase cases[] = {
        { "plain WAV", riff ([&] (Bytes& b) { b.chunk ("fmt ", fmt).chunk ("data", le); }), nullptr },
        { "metadata chunks before and after the samples, one odd-sized",
          riff ([&] (Bytes& b) {
              b.chunk ("JUNK", filled (27, 0)).chunk ("bext", filled (602, 'b')).chunk ("fmt ", fmt);
              b.chunk ("LIST", filled (41, 'l')).chunk ("data", le).chunk ("cue ", filled (28, 'c'));
          }), nullptr },
        { "metadata declaring gigabytes after the samples",
          riff ([&] (Bytes& b) { b.chunk ("fmt ", fmt).chunk ("data", le).chunk ("bext", filled (16, 'b'), 0xfffffff0); }), nullptr },
        { "extensible format with channel-mask bits beyond the known speakers",
          riff ([&] (Bytes& b) { b.chunk ("fmt ", fmtChunk (1, 2, 16, 0xfffffffcu, true)).chunk ("data", le); }), nullptr },
        { "samples ahead of the format chunk",
          riff ([&] (Bytes& b) { b.chunk ("data", le).chunk ("fmt ", fmt); }), nullptr },
        { "RF64", rf64 (le.getSize()), nullptr },
        { "AIFF with metadata chunks", form ("AIFF", [&] (Bytes& b) {
              b.chunk ("NAME", filled (5, 'n')).chunk ("COMM", commChunk (2, frames, 16));
              b.chunk ("cate", filled (3, 'c')).chunk ("INST", filled (20, 'i')).chunk ("SSND", ssndChunk (be, 6));
          }), nullptr },
        { "AIFF with a 12-bit depth (stored in 16 bits)", form ("AIFF", [&] (Bytes& b) {
              b.chunk ("COMM", commChunk (2, frames, 12)).chunk ("SSND", ssndChunk (be));
          }), nullptr },
        { "little-endian AIFF-C", form ("AIFC", [&] (Bytes& b) {
              // With "sowt" the samples are little-endian while the chunk sizes and header fields
              // stay big-endian, hence le inside a form.
              b.chunk ("FVER", filled (4, 0)).chunk ("COMM", commChunk (2, frames, 16, "sowt")).chunk ("SSND", ssndChunk (le));
          }), nullptr },

        { "metadata declaring gigabytes ahead of the samples",
          riff ([&] (Bytes& b) { b.chunk ("fmt ", fmt).chunk ("bext", filled (16, 'b'), 0xfffffff0).chunk ("data", le); }),
          "no sample data" },
        { "RF64 declaring exabytes of samples", rf64 (0x7ffffffffffffff0ull), "truncated" },
        { "RF64 declaring an impossible size", rf64 (~0ull), "impossible" },
        { "no format chunk", riff ([&] (Bytes& b) { b.chunk ("data", le); }), "no format chunk" },
        { "format chunk too short", riff ([&] (Bytes& b) { b.chunk ("fmt ", filled (12, 1)).chunk ("data", le); }), "too short" },
        { "compressed WAV", riff ([&] (Bytes& b) { b.chunk ("fmt ", fmtChunk (0x55, 2, 16)).chunk ("data", le); }), "format 0x0055" },
        { "64-bit float WAV", riff ([&] (Bytes& b) { b.chunk ("fmt ", fmtChunk (3, 2, 64)).chunk ("data", le); }), "64-bit float" },
        { "no channels", riff ([&] (Bytes& b) { b.chunk ("fmt ", fmtChunk (1, 0, 16)).chunk ("data", le); }), "no audio channels" },
        { "compressed AIFF-C", form ("AIFC", [&] (Bytes& b) {
              b.chunk ("COMM", commChunk (2, frames, 16, "ima4")).chunk ("SSND", ssndChunk (be));
          }), "'ima4'" },
        { "AIFF promising more frames than it holds", form ("AIFF", [&] (Bytes& b) {
              // 1 << 30 frames of 4 bytes are exactly 2^32 bytes, which a 32-bit product would
              // wrap to 0, so the check against the real size needs 64-bit arithmetic.
              b.chunk ("COMM", commChunk (2, 1u << 30, 16)).chunk ("SSND", ssndChunk (be), 0x7ffffff0);
          }), "truncated" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = openAndRead (c.bytes);
        // A damaged file that opens and reads correctly gives an empty string, which contains none
        // of the expected words, so it fails as well.
        if (c.refusal == nullptr)
            EXPECT_EQ (result, juce::String()) << result;
        else
            EXPECT_TRUE (result.contains (c.refusal)) << result;
    }

    // An SSND offset that points past the chunk's end.
    Bytes bad;
    bad.bigEndian = true;
    // Written by hand because ssndChunk() would put as many zeros in front of the samples as the
    // offset says. Here the offset points about 2 GB into a payload of 264 bytes.
    bad.u32 (0x7fffffff).u32 (0).raw (be.getData(), be.getSize());
    const auto offsetCase = form ("AIFF", [&] (Bytes& b) { b.chunk ("COMM", commChunk (2, frames, 16)).chunk ("SSND", bad.out.getMemoryBlock()); });
    const auto result = openAndRead (offsetCase);
    EXPECT_TRUE (result.contains ("offset")) << result;
}

// Every file the audio fuzzer keeps (valid encodings and the inputs that once
// found faults in the framework's readers) opens quickly and reads finite samples,
// or is refused with a message.
TEST (AudioContainerCorpus, EveryKeptInputIsReadOrRefused)
{
    const auto corpus = juce::File (FENNIK_AUDIO_CORPUS);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    // Without a minimum, a missing or empty folder would let the loop below pass without testing
    // anything.
    ASSERT_GE (files.size(), 20);

    int regressions = 0;
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        const bool regression = f.getFileName().startsWith ("regression-");
        regressions += regression ? 1 : 0;
        try
        {
            const auto in = openInput (f);
            // The buffer is capped at 65536 frames, so a header that claims a huge length cannot
            // demand a huge allocation. At length 0 the buffer is empty, but the loop does not
            // start, so its step of 0 does no harm.
            juce::AudioBuffer<float> buffer (in.channels, (int) std::min<juce::int64> (in.length, 1 << 16));
            for (juce::int64 pos = 0; pos < in.length; pos += buffer.getNumSamples())
            {
                // The last block is shorter when the length is not a multiple of the buffer: 70000
                // frames are read as 65536 and 4464.
                const int n = (int) std::min<juce::int64> (buffer.getNumSamples(), in.length - pos);
                in.read (buffer, 0, pos, n);
                for (int ch = 0; ch < in.channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
            }
        }
        catch (const Failure& failure)
        {
            // Files with the "regression-" prefix may be read or refused; the others are valid and
            // must open.
            EXPECT_TRUE (regression) << "a valid file was refused: " << failure.message;
        }
    }
    EXPECT_GE (regressions, 7);
}
} // namespace
