#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "processor/PluginProcessor.h"

#include <functional>
#include <string>
#include <vector>

namespace clitest
{

// What a run of the program printed and returned.
struct Run
{
    int status = -1;
    std::string out, err;

    // The lines of stderr (without the empty last one).
    std::vector<std::string> errLines() const;
};

// Runs fennikclip with args in the folder cwd; shellPrefix runs first in the same
// shell (e.g. "ulimit -f 64;").
Run runCli (const juce::File& cwd, const std::vector<std::string>& args, const std::string& shellPrefix = {});

// A fresh folder for one test, removed afterwards.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const juce::File& get() const noexcept { return dir; }
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }

    // Names of the files in the folder (hidden ones too), sorted.
    std::vector<std::string> listing() const { return listingOf (dir); }
    static std::vector<std::string> listingOf (const juce::File& folder);

private:
    juce::File dir;
};

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

enum class Format { wav, aiff };

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits,
                 Format format = Format::wav);
Audio readAudio (const juce::File& file);

// Music-like test material: low sines, a pulse train and noise bursts, peaking at 'peak'.
juce::AudioBuffer<float> musicSignal (int channels, int samples, double rate, float peak, int variant = 1);
juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float amplitude);

// The 24-bit PCM grid value nearest to x, as the file holds it.
juce::AudioBuffer<float> quantise24 (const juce::AudioBuffer<float>& in);

// The input run through a processor in this process, latency handled by hand:
// the input followed by 'latency' zeros, the first 'latency' output samples dropped.
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, double rate,
                                          const std::function<void (MorvClipAudioProcessor&)>& setup);

// Largest absolute difference; infinity when the shapes differ.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// Readings of libebur128 (BS.1770-4 reference): integrated, max short-term, true peak.
struct ReferenceLoudness
{
    double integrated, shortTermMax, truePeakDb;
};
ReferenceLoudness referenceLoudness (const juce::AudioBuffer<float>& buffer, double rate);

// stdout parsed as JSON.
juce::var parseJson (const std::string& text);

} // namespace clitest
