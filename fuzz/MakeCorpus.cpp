// Writes the initial inputs of the fuzz targets: small saved states into
// corpus/state and short WAV and AIFF files of every encoding the command line
// reads into corpus/audio. Run by hand when the set of initial inputs should
// change (findings kept as regression inputs are never rewritten by it):
//
//   cmake --build build-asan --target fennik_make_fuzz_corpus
//   build-asan/fuzz/fennik_make_fuzz_corpus fuzz/corpus

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>

namespace
{
// Builds the seed inputs in memory and saves each one as a file. State seeds come from a processor
// that is changed and then asked for its saved bytes; audio seeds come either from the framework's
// writers or from headers assembled chunk by chunk. The audio seeds share one short test signal,
// so they differ in container, encoding, rate and channel count rather than in content. A failed
// file does not stop the ones after it: results are gathered into one flag per folder, and the two
// flags decide the exit code.
constexpr int frames = 48;

// The 1.1 radian offset makes the two channels differ, so swapped or merged channels would show.
// Frames 5, 16, 27 and 38 are flipped and scaled by 1.3, which gives sudden jumps. The magnitude
// stays within 0.7 x 1.3 = 0.91, so the integer conversions in pcmData cannot overflow.
float sample (int i, int ch)
{
    return 0.7f * (float) std::sin (0.3 * i + 1.1 * ch) * (i % 11 == 5 ? -1.3f : 1.0f);
}

bool save (const juce::File& file, const juce::MemoryBlock& data)
{
    if (! file.replaceWithData (data.getData(), data.getSize()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << data.getSize() << " bytes)\n";
    return true;
}

//== States =====================================================================
bool makeStates (const juce::File& folder)
{
    bool ok = folder.createDirectory();
    // Each state gets a fresh processor, so no file depends on the changes made for the one
    // before.
    const auto state = [&] (const char* name, const std::function<void (MorvClipAudioProcessor&)>& change)
    {
        MorvClipAudioProcessor p;
        change (p);
        juce::MemoryBlock data;
        p.getStateInformation (data);
        // save stands left of && so that it still runs once ok is false; the other way round, one
        // failure would skip the remaining files.
        ok = save (folder.getChildFile (name), data) && ok;
    };

    state ("defaults.state", [] (MorvClipAudioProcessor&) {});
    state ("program-06.state", [] (MorvClipAudioProcessor& p) { p.setCurrentProgram (6); });
    // Set directly on the state tree, not through a parameter; the nullptr means no undo manager
    // is involved.
    state ("view3d.state", [] (MorvClipAudioProcessor& p) { p.apvts.state.setProperty ("view3d", true, nullptr); });
    state ("moved.state", [] (MorvClipAudioProcessor& p)
    {
        // The program is chosen first, so the loop below has the last word on every parameter.
        p.setCurrentProgram (11);
        int k = 0;
        // Spreads the parameters over the normalised range 0..1: the first gets 0.48, the second
        // 0.85, and the third 1.22, wrapped to 0.22.
        for (auto* prm : p.getParameters())
            prm->setValueNotifyingHost (std::fmod (0.37f * (float) ++k + 0.11f, 1.0f));
    });
    return ok;
}

//== Audio files written by the framework's writers ==============================
bool writeWithFramework (const juce::File& file, juce::AudioFormat& format, double rate, int channels, int bits,
                         const juce::StringPairArray& metadata = {})
{
    juce::MemoryBlock data;
    {
        // The writer owns the stream that fills data. The inner scope destroys both before save:
        // only then is the header final and the block trimmed to the bytes written.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (data, false), rate, (unsigned) channels, bits, metadata, 0));
        if (writer == nullptr)
        {
            std::cerr << "no writer for " << file.getFileName() << "\n";
            return false;
        }
        juce::AudioBuffer<float> b (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, sample (i, ch));
        if (! writer->writeFromAudioSampleBuffer (b, 0, frames))
            return false;
    }
    return save (file, data);
}

//== Hand-made headers for encodings the framework reads but does not write =====
void le16 (juce::MemoryOutputStream& o, int v) { o.writeShort ((short) v); }
void le32 (juce::MemoryOutputStream& o, int v) { o.writeInt (v); }
void be16 (juce::MemoryOutputStream& o, int v) { o.writeShortBigEndian ((short) v); }
void be32 (juce::MemoryOutputStream& o, int v) { o.writeIntBigEndian (v); }

// Writes interleaved samples without any header. bits is ignored for floats, and any integer width
// other than 16 is written as 32, so callers must pass a bits value that agrees with the data size
// in their header.
void pcmData (juce::MemoryOutputStream& o, int channels, int bits, bool isFloat, bool bigEndian)
{
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = sample (i, ch);
            if (isFloat)
            {
                uint32_t u = 0;
                // Copies the bit pattern, so the float passes through the integer writers
                // unchanged: 0.5 becomes 0x3F000000.
                std::memcpy (&u, &x, sizeof (u));
                bigEndian ? be32 (o, (int) u) : le32 (o, (int) u);
            }
            else if (bits == 16)
            {
                const int v = juce::roundToInt (x * 32767.0f);
                bigEndian ? be16 (o, v) : le16 (o, v);
            }
            else // 32-bit integer
            {
                // Computed in double because a float cannot hold 2147483647 exactly.
                const int v = (int) std::lround ((double) x * 2147483647.0);
                bigEndian ? be32 (o, v) : le32 (o, v);
            }
        }
}

// A plain WAVE_FORMAT_PCM (1) or WAVE_FORMAT_IEEE_FLOAT (3) file, optionally as RF64.
juce::MemoryBlock plainWav (int channels, int bits, bool isFloat, double rate, bool rf64)
{
    const int dataBytes = frames * channels * bits / 8;
    juce::MemoryOutputStream o;
    o.write (rf64 ? "RF64" : "RIFF", 4);
    // Counts everything after these first 8 bytes: "WAVE", the 24-byte fmt chunk, the 8-byte data
    // header and the samples. Stereo 16-bit gives 4 + 24 + 8 + 192 = 228. In RF64, -1 (all bits
    // set) says that the real size is in ds64.
    le32 (o, rf64 ? -1 : 4 + (rf64 ? 36 : 0) + 24 + 8 + dataBytes);
    o.write ("WAVE", 4);
    if (rf64)
    {
        o.write ("ds64", 4);
        // Three 64-bit sizes and the 32-bit table length make 28 bytes; with its own header the
        // chunk takes the 36 counted in the RIFF size.
        le32 (o, 28);
        o.writeInt64 (4 + 36 + 24 + 8 + dataBytes); // RIFF size
        o.writeInt64 (dataBytes);                   // data size
        o.writeInt64 (frames);                      // sample count
        le32 (o, 0);                                // table length
    }
    o.write ("fmt ", 4);
    le32 (o, 16);
    le16 (o, isFloat ? 3 : 1);
    le16 (o, channels);
    le32 (o, (int) rate);
    le32 (o, (int) rate * channels * bits / 8);
    le16 (o, channels * bits / 8);
    le16 (o, bits);
    o.write ("data", 4);
    le32 (o, rf64 ? -1 : dataBytes);
    pcmData (o, channels, bits, isFloat, false);
    return o.getMemoryBlock();
}

// Shifts the rate up until its top bit is set, lowering the exponent once per shift. 44100
// (0xAC44) takes 48 shifts, giving exponent 16398 and mantissa 0xAC44000000000000. The rate must
// be at least 1, since zero has no bit to shift up.
void writeExtended80 (juce::MemoryOutputStream& o, double rate)
{
    // The 80-bit float of AIFF's sample rate, for whole-number rates.
    int exponent = 16383 + 63;
    auto mantissa = (uint64_t) rate;
    while ((mantissa & 0x8000000000000000ull) == 0)
    {
        mantissa <<= 1;
        --exponent;
    }
    be16 (o, exponent);
    be32 (o, (int) (uint32_t) (mantissa >> 32));
    be32 (o, (int) (uint32_t) mantissa);
}

// AIFF with 32-bit integers, or AIFC with a compression type ("sowt", "fl32").
juce::MemoryBlock handMadeAiff (int channels, int bits, const char* compression, double rate)
{
    const bool aifc = compression != nullptr;
    const bool isFloat = aifc && juce::String (compression) == "fl32";
    const bool littleEndian = aifc && juce::String (compression) == "sowt";
    const int dataBytes = frames * channels * bits / 8;
    const int commBytes = aifc ? 18 + 4 + 2 : 18; // + type and an empty Pascal name

    juce::MemoryOutputStream o;
    o.write ("FORM", 4);
    // The 16 covers the SSND header plus its offset and block size fields. Stereo 16-bit "sowt"
    // gives 4 + 12 + 8 + 24 + 16 + 192 = 256.
    be32 (o, 4 + (aifc ? 12 : 0) + 8 + commBytes + 16 + dataBytes);
    o.write (aifc ? "AIFC" : "AIFF", 4);
    if (aifc)
    {
        o.write ("FVER", 4);
        be32 (o, 4);
        be32 (o, (int) 0xA2805140);
    }
    o.write ("COMM", 4);
    be32 (o, commBytes);
    be16 (o, channels);
    be32 (o, frames);
    be16 (o, bits);
    writeExtended80 (o, rate);
    if (aifc)
    {
        o.write (compression, 4);
        be16 (o, 0);
    }
    o.write ("SSND", 4);
    be32 (o, 8 + dataBytes);
    be32 (o, 0);
    be32 (o, 0);
    // AIFF samples are big-endian, floats included; only "sowt" reverses the bytes.
    pcmData (o, channels, bits, isFloat, ! littleEndian);
    return o.getMemoryBlock();
}

bool makeAudio (const juce::File& folder)
{
    bool ok = folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    // What the framework writes (its WAV writer uses WAVE_FORMAT_EXTENSIBLE; 32 bits are float).
    for (int bits : { 8, 16, 24, 32 })
        for (int channels : { 1, 2 })
            ok = writeWithFramework (folder.getChildFile (juce::String::formatted ("wav-%d-%s.wav", bits, channels == 1 ? "mono" : "stereo")),
                                     wav, 44100, channels, bits) && ok;
    // No 32 here: the framework's AIFF writer stops at 24 bits, so that depth is made by hand
    // below.
    for (int bits : { 8, 16, 24 })
        for (int channels : { 1, 2 })
            ok = writeWithFramework (folder.getChildFile (juce::String::formatted ("aiff-%d-%s.aiff", bits, channels == 1 ? "mono" : "stereo")),
                                     aiff, 48000, channels, bits) && ok;

    // Metadata chunks the reader parses: broadcast extension, sampler, cue points, labels, INFO.
    juce::StringPairArray meta;
    meta.set (juce::WavAudioFormat::bwavDescription, "corpus");
    meta.set (juce::WavAudioFormat::bwavOriginator, "fennik");
    meta.set (juce::WavAudioFormat::bwavOriginationDate, "2024-01-01");
    meta.set (juce::WavAudioFormat::bwavTimeReference, "12345");
    meta.set ("NumSampleLoops", "1");
    // Loop and cue positions are frame numbers and lie inside the 48 frames.
    meta.set ("Loop0Start", "4");
    meta.set ("Loop0End", "40");
    meta.set ("Loop0Type", "0");
    meta.set ("NumCuePoints", "1");
    meta.set ("Cue0Identifier", "1");
    meta.set ("Cue0Offset", "8");
    meta.set ("NumCueLabels", "1");
    // Matches Cue0Identifier, which ties the label to that cue point.
    meta.set ("CueLabel0Identifier", "1");
    meta.set ("CueLabel0Text", "drop");
    meta.set ("IART", "Fennik");
    meta.set ("INAM", "corpus");
    ok = writeWithFramework (folder.getChildFile ("wav-24-stereo-metadata.wav"), wav, 96000, 2, 24, meta) && ok;

    // Encodings the reader accepts but the framework does not write, and the edges of the rate range.
    ok = save (folder.getChildFile ("wav-pcm16-plain.wav"), plainWav (2, 16, false, 22050, false)) && ok;
    ok = save (folder.getChildFile ("wav-pcm32-int.wav"), plainWav (1, 32, false, 192000, false)) && ok;
    ok = save (folder.getChildFile ("wav-float32-plain.wav"), plainWav (2, 32, true, 48000, false)) && ok;
    // Far too small to need RF64, but it takes the reader through the ds64 sizes.
    ok = save (folder.getChildFile ("wav-rf64-pcm16.wav"), plainWav (2, 16, false, 44100, true)) && ok;
    ok = save (folder.getChildFile ("aiff-32-int.aiff"), handMadeAiff (2, 32, nullptr, 44100)) && ok;
    ok = save (folder.getChildFile ("aifc-sowt-16.aiff"), handMadeAiff (2, 16, "sowt", 32000)) && ok;
    ok = save (folder.getChildFile ("aifc-fl32.aiff"), handMadeAiff (1, 32, "fl32", 88200)) && ok;
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: fennik_make_fuzz_corpus <corpus folder>\n";
        return 2;
    }
    // Must outlive every processor made below, as they rely on the framework's message system.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is used as it
    // is.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    // Both results are stored before they are combined, so the audio files are written even when a
    // state fails.
    const bool states = makeStates (root.getChildFile ("state"));
    const bool audio = makeAudio (root.getChildFile ("audio"));
    return states && audio ? 0 : 1;
}
