/*
 * Runs the command-line program in a scratch folder and builds the signals and expected results
 * its output is checked against. A test usually writes its input with writeAudio, starts the
 * program with runCli, then picks up the result through readAudio or parseJson. Expected values
 * come from the same processor run inside the test (renderInProcess) or from libebur128
 * (referenceLoudness), and maxDifference reduces two buffers to one number. Generated signals
 * depend on their arguments alone, so a test can rebuild its exact input. Files pass between the
 * steps through the TempDir, which must outlive them.
 */
#include "CliTestSupport.h"

#include <ebur128.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest
{

namespace
{
// Inside single quotes the shell leaves every character alone except the quote itself, which has
// to close the string, appear escaped and open it again: it's becomes 'it'\''s'.
std::string shellQuoted (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}
} // namespace

// Blank lines are dropped, so callers see only lines that carry text.
std::vector<std::string> Run::errLines() const
{
    std::vector<std::string> lines;
    juce::StringArray parts;
    parts.addLines (juce::String (err));
    parts.removeEmptyStrings();
    for (const auto& p : parts)
        lines.push_back (p.toStdString());
    return lines;
}

// The arguments are quoted one by one, so "ceiling=-3 dBFS" arrives as a single argument.
// shellPrefix goes in unquoted ahead of the program, so the shell interprets it. The capture files
// are named after cwd, so two runs must not share a cwd at the same time.
Run runCli (const juce::File& cwd, const std::vector<std::string>& args, const std::string& shellPrefix)
{
    // Captured output lives next to cwd, not in it, so that folder listings stay clean.
    const auto outFile = cwd.getSiblingFile (cwd.getFileName() + ".stdout");
    const auto errFile = cwd.getSiblingFile (cwd.getFileName() + ".stderr");

    std::string cmd = "cd ";
    cmd += shellQuoted (cwd.getFullPathName().toStdString());
    // With && the program does not start in the wrong folder if cd fails; the shell's own error
    // status comes back instead.
    cmd += " && ";
    cmd += shellPrefix;
    cmd += ' ';
    cmd += shellQuoted (FENNIKCLIP_PATH);
    for (const auto& a : args)
    {
        cmd += ' ';
        cmd += shellQuoted (a);
    }
    cmd += " >";
    cmd += shellQuoted (outFile.getFullPathName().toStdString());
    cmd += " 2>";
    cmd += shellQuoted (errFile.getFullPathName().toStdString());
    // An empty standard input gives end of file at once, so a read cannot hang the test.
    cmd += " </dev/null";

    Run r;
    const int raw = std::system (cmd.c_str());
    // system() returns a wait status, not the exit code: exit code 3 arrives as 768. A shell that
    // did not exit normally gives -1, which no real exit code (0 to 255) can equal.
    r.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    r.out = outFile.loadFileAsString().toStdString();
    r.err = errFile.loadFileAsString().toStdString();
    outFile.deleteFile();
    errFile.deleteFile();
    return r;
}

TempDir::TempDir()
{
    // mkdtemp: unique even when several test processes start at once.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("fennikclip-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the six X characters in place, so pattern must be writable and holds the
    // real folder name afterwards.
    if (mkdtemp (pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot create a temporary folder";
    dir = juce::File (pattern);
}

TempDir::~TempDir()
{
    dir.deleteRecursively();
}

std::vector<std::string> TempDir::listingOf (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        names.push_back (entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort (names.begin(), names.end());
    return names;
}

// A failed ASSERT here leaves only this function: the failure is recorded, but the calling test
// carries on.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits, Format format)
{
    std::unique_ptr<juce::AudioFormat> fmt;
    if (format == Format::aiff)
        fmt = std::make_unique<juce::AiffAudioFormat>();
    else
        fmt = std::make_unique<juce::WavAudioFormat>();

    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream only once it has been created. Releasing before the null check
    // would leak the stream on failure; not releasing at all would delete it twice.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    Audio a;
    // The reader is chosen by the file's content, not its extension.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // hence the separate null check below.
    EXPECT_NE (reader, nullptr) << file.getFullPathName();
    if (reader == nullptr)
        return a;

    a.rate = reader->sampleRate;
    a.bits = (int) reader->bitsPerSample;
    a.isFloat = reader->usesFloatingPointData;
    a.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&a.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return a;
}

// Kick, two steady tones and noise bursts, scaled so that the loudest sample of all channels
// equals peak. The fixed seed makes equal arguments give equal samples.
juce::AudioBuffer<float> musicSignal (int channels, int samples, double rate, float peak, int variant)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random random (1234 + variant);
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        // Position within the beat, from 0 to 1: variant 1 gives 2 beats per second, variant 3
        // gives 6.
        const double beat = std::fmod (t * 2.0 * variant, 1.0);
        const double kick = std::exp (-beat * 9.0) * std::sin (twoPi * (50.0 + 60.0 * std::exp (-beat * 30.0)) * t);
        const double tone = 0.3 * std::sin (twoPi * 220.0 * t) + 0.15 * std::sin (twoPi * 1870.0 * t + 0.4);
        for (int ch = 0; ch < channels; ++ch)
        {
            // Noise is drawn per channel and sample, so the channels differ and the channel count
            // changes the sequence.
            const double hat = 0.25 * std::exp (-std::fmod (t * 8.0, 1.0) * 20.0) * (random.nextFloat() * 2.0f - 1.0f);
            b.setSample (ch, i, (float) (kick * 0.6 + tone * (ch == 0 ? 1.0 : 0.8) + hat));
        }
    }
    const float m = b.getMagnitude (0, samples);
    // An all-zero or empty buffer is left alone to avoid dividing by zero.
    if (m > 0.0f)
        b.applyGain (peak / m);
    return b;
}

juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, amplitude * (float) std::sin (6.283185307179586 * hz * i / rate));
    return b;
}

// One 24-bit step is 1/8388608 (2 to the power 23), so a value of 2.6 steps becomes 3. Values
// beyond full scale are not limited here.
juce::AudioBuffer<float> quantise24 (const juce::AudioBuffer<float>& in)
{
    juce::AudioBuffer<float> q (in);
    for (int ch = 0; ch < q.getNumChannels(); ++ch)
        for (int i = 0; i < q.getNumSamples(); ++i)
            q.setSample (ch, i, (float) (std::round (q.getSample (ch, i) * 8388608.0) / 8388608.0));
    return q;
}

juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, double rate,
                                          const std::function<void (MorvClipAudioProcessor&)>& setup)
{
    constexpr int block = 512;
    const int channels = input.getNumChannels(), length = input.getNumSamples();

    MorvClipAudioProcessor p;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (p.setBusesLayout (layout));
    // Settings come before prepareToPlay, and the latency is read after it, so that it reflects
    // the chosen oversampling.
    setup (p);
    p.prepareToPlay (rate, block);

    const int latency = p.getLatencySamples();
    // Zeros after the input push out the delayed tail: with length 1000 and latency 60, 1060
    // samples are processed in blocks of 512, 512 and 36, and samples 60 to 1059 are returned.
    juce::AudioBuffer<float> padded (channels, length + latency);
    padded.clear();
    for (int ch = 0; ch < channels; ++ch)
        padded.copyFrom (ch, 0, input, ch, 0, length);

    juce::MidiBuffer midi;
    for (int pos = 0; pos < padded.getNumSamples(); pos += block)
    {
        const int n = std::min (block, padded.getNumSamples() - pos);
        // The view shares padded's memory, so processBlock writes its result straight into padded.
        juce::AudioBuffer<float> view (padded.getArrayOfWritePointers(), channels, pos, n);
        p.processBlock (view, midi);
    }

    juce::AudioBuffer<float> out (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        out.copyFrom (ch, 0, padded, ch, latency, length);
    return out;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Infinity makes a mismatch in shape fail whatever tolerance the caller uses.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float m = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            m = std::max (m, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return m;
}

ReferenceLoudness referenceLoudness (const juce::AudioBuffer<float>& buffer, double rate)
{
    const int channels = buffer.getNumChannels();
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    // Counts a mono channel as if two speakers played it, 3 dB louder: a 1 kHz sine at amplitude
    // 0.1 then reads -20 LUFS instead of -23.
    if (channels == 1)
        ebur128_set_channel (st, 0, EBUR128_DUAL_MONO);

    // The short-term reading is sampled every 100 ms, which is 4410 frames at 44.1 kHz.
    const int hop = (int) std::lround (rate / 10.0);
    std::vector<float> interleaved;
    double shortTermMax = -HUGE_VAL;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += hop)
    {
        const int n = std::min (hop, buffer.getNumSamples() - pos);
        interleaved.resize ((size_t) n * (size_t) channels);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) (i * channels + ch)] = buffer.getSample (ch, pos + i);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) n);

        double s = 0.0;
        // Readings count only once a full 3 s window is filled, and silence, which reads minus
        // infinity, is skipped. Shorter signals leave shortTermMax at minus infinity.
        if (pos + n >= (int) (3.0 * rate) && ebur128_loudness_shortterm (st, &s) == EBUR128_SUCCESS && std::isfinite (s))
            shortTermMax = std::max (shortTermMax, s);
    }

    ReferenceLoudness r {};
    ebur128_loudness_global (st, &r.integrated);
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st, (unsigned) ch, &p);
        peak = std::max (peak, p);
    }
    // libebur128 reports true peak as a linear value, so it is converted to dB here.
    r.truePeakDb = 20.0 * std::log10 (peak);
    r.shortTermMax = shortTermMax;
    ebur128_destroy (&st);
    return r;
}

juce::var parseJson (const std::string& text)
{
    juce::var v;
    const auto result = juce::JSON::parse (juce::String (text), v);
    // The raw text joins the failure message, since a parse error alone would not show what the
    // program printed.
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage() << "\n" << text;
    return v;
}

} // namespace clitest
