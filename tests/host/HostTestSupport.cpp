/*
 * Renders test audio through a processor in host-like blocks and compares the samples with a
 * reference. A Scenario supplies the settings, makeTestSignal the input and hostBlockSizes the
 * cuts; renderBlocks joins them and leaves parameter writes and processing to two callbacks, so
 * one loop can drive different ways of running the plug-in. InProcessReference supplies callbacks
 * for its own processor, while FileReference reads stored audio instead. Stored files depend on
 * the signal, the block pattern and the scenarios, so a change to one of these can make them
 * stale.
 */
#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "processor/PluginProcessor.h"

#include <cmath>

namespace juce
{
// The framework's own message dispatch of one queued event (Linux event loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace morv::hosttest
{
const std::vector<Scenario>& scenarios()
{
    // A changeAtBlock of -1 never equals a block number, so those scenarios keep their first
    // settings throughout. Blocks count from 0: automation_1x changes before block 10, the start
    // of the second pass through the size pattern, at sample 2777. The list is built once and
    // lives until exit, so references to it stay valid.
    static const std::vector<Scenario> list {
        { "defaults", {}, -1, {} },
        { "os4x_clipping",
          { { "oversampling", 2 }, { "drive", 12.0f }, { "ceiling", -3.0f }, { "knee", 0.1f }, { "grade", 4 },
            { "p3_gain", 6.0f }, { "g5", 4.0f } },
          -1, {} },
        { "delta",
          { { "delta", 1 }, { "drive", 9.0f }, { "oversampling", 1 } },
          -1, {} },
        { "mix50_8x",
          { { "mix", 50.0f }, { "output", -4.0f }, { "drive", 8.0f }, { "oversampling", 3 }, { "tpsafe", 0 } },
          -1, {} },
        { "compare",
          { { "compare", 1 }, { "drive", 10.0f } },
          12,
          { { "drive", 3.0f }, { "ceiling", -6.0f } } },
        { "automation_1x",
          { { "oversampling", 0 }, { "drive", 6.0f }, { "knee", 0.5f } },
          10,
          { { "drive", 15.0f }, { "knee", 0.0f }, { "p1_on", 1 }, { "p1_freq", 120.0f }, { "oversampling", 2 } } },
    };
    return list;
}

const std::vector<juce::String>& expectedParameterIds()
{
    static const auto ids = []
    {
        // Order matters here. These 15 IDs are followed by 8 * 5 = 40 for the p bands and 20 for
        // the g bands, 75 in all.
        std::vector<juce::String> list { "drive", "ceiling", "knee", "grade", "output", "mix", "oversampling",
                                         "delta", "compare", "levelmatch", "tpsafe", "target", "style",
                                         "peq_on", "geq_on" };
        for (int band = 1; band <= 8; ++band)
            for (const char* suffix : { "_on", "_type", "_freq", "_gain", "_q" })
                list.push_back ("p" + juce::String (band) + suffix);
        for (int band = 1; band <= 20; ++band)
            list.push_back ("g" + juce::String (band));
        return list;
    }();
    return ids;
}

const std::vector<juce::String>& expectedParameterNames()
{
    static const auto names = []
    {
        // Must line up with expectedParameterIds index by index: entry 8 is "compare" there and
        // "A/B Nu" here. An insertion in one list needs the same insertion in the other.
        std::vector<juce::String> list { "Drive", "Ceiling", "Knee", "Grade", "Output", "Mix", "Oversampling",
                                         "Delta", "A/B Nu", "Level Match", "TP Safe", "Target", "Style",
                                         "8-Band EQ", "20-Band EQ" };
        for (int band = 1; band <= 8; ++band)
            for (const char* suffix : { "On", "Type", "Freq", "Gain", "Q" })
                list.push_back ("EQ" + juce::String (band) + " " + suffix);
        // g1 pairs with 25 Hz and g20 with 18.1 kHz; neighbouring labels differ by a factor of
        // about 1.41, half an octave.
        for (const char* geq : { "25 Hz", "35 Hz", "50 Hz", "71 Hz", "100 Hz", "141 Hz", "200 Hz", "283 Hz",
                                 "400 Hz", "566 Hz", "800 Hz", "1.13 kHz", "1.60 kHz", "2.26 kHz", "3.20 kHz",
                                 "4.53 kHz", "6.40 kHz", "9.05 kHz", "12.8 kHz", "18.1 kHz" })
            list.push_back (juce::String ("GEQ ") + geq);
        return list;
    }();
    return names;
}

const juce::StringArray& expectedProgramNames()
{
    static const juce::StringArray names { "Init", "Transparant", "House Warm", "House Loud", "Techno Punch",
                                           "Hard Techno Slam", "Hard Techno Destroy", "Hardstyle Euphoric",
                                           "Hardstyle Kick", "Raw Power", "Raw Screech", "Hardcore Mainstage",
                                           "Hardcore Gabber", "Uptempo Mild", "Uptempo Terror" };
    return names;
}

juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    uint32_t state = 0x2545F491u;
    const auto noise = [&state]
    {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
        state = state * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, which a float holds exactly, and scales them to -1 up to just
        // below 1: a shifted value of 2^23 gives 0.5 * 2 - 1 = 0.
        return (float) ((double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0);
    };

    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        // Swell from -12 dBFS to about +3 dBFS and back, so the curve is driven in and out of clipping.
        const double swell = 0.25 + 1.15 * std::pow (std::sin (juce::MathConstants<double>::pi * (double) i / numSamples), 2.0);
        // A 55 Hz burst every 12000 samples (0.25 s), fading linearly to nothing over 1200 samples
        // (25 ms). The sine follows absolute time, so bursts start at different phases: at sample
        // 12000 it has done 13.75 cycles and the burst opens at -0.5.
        const float kick = (i % 12000) < 1200 ? (float) (0.5 * std::sin (twoPi * 55.0 * t) * (1.0 - (i % 12000) / 1200.0)) : 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // The second channel has its own frequencies, so swapped or duplicated channels cannot
            // pass a comparison.
            const double f1 = ch == 0 ? 110.0 : 146.83;
            const double f2 = ch == 0 ? 1375.0 : 2093.0;
            const double tone = 0.55 * std::sin (twoPi * f1 * t) + 0.2 * std::sin (twoPi * f2 * t + 0.3 * ch);
            // noise() advances once per channel and sample, so the two channels get different
            // noise, and a mono signal is not the left channel of a stereo one.
            buffer.setSample (ch, i, (float) (swell * tone) + kick + 0.05f * noise());
        }
    }
    return buffer;
}

std::vector<int> hostBlockSizes (int numSamples)
{
    static constexpr int pattern[] = { 512, 256, 1, 100, 512, 333, 64, 512, 7, 480 };
    std::vector<int> sizes;
    int done = 0;
    for (size_t k = 0; done < numSamples; ++k)
    {
        // The last block is cut to fit. For 36000 samples, 12 passes of 2777 leave 2676; nine more
        // blocks take 2297, so the final 480 becomes 379.
        const int n = std::min (pattern[k % std::size (pattern)], numSamples - done);
        sizes.push_back (n);
        done += n;
    }
    return sizes;
}

float normalisedValue (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged->convertTo0to1 (plainValue);

    // Marks the test as failed but lets it go on with 0, so a wrong ID shows up here as well as in
    // any later mismatch.
    ADD_FAILURE() << "no parameter with ID " << id;
    return 0.0f;
}

int inProcessLatency (int oversamplingChoice)
{
    MorvClipAudioProcessor processor;
    processor.prepareToPlay (sampleRate, maxBlockSize);
    auto* os = processor.apvts.getParameter ("oversampling");
    os->setValueNotifyingHost (os->convertTo0to1 ((float) oversamplingChoice));

    juce::AudioBuffer<float> silence (2, maxBlockSize);
    silence.clear();
    juce::MidiBuffer midi;
    // The choice was changed after prepareToPlay, so one silent block is run to let a change that
    // is picked up during processing reach the reported latency.
    processor.processBlock (silence, midi);
    return processor.getLatencySamples();
}

juce::AudioBuffer<float> renderBlocks (const Scenario& scenario,
                                       const juce::AudioBuffer<float>& input,
                                       const ParameterSetter& setParam,
                                       const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    // The parameter ranges are the processor's; a private instance converts plain values.
    MorvClipAudioProcessor ranges;
    const auto apply = [&] (const std::vector<Setting>& settings)
    {
        // Both forms of the value are passed on, and the callback uses the one its host interface
        // takes.
        for (const auto& s : settings)
            setParam (s.id, s.value, normalisedValue (ranges, s.id, s.value));
    };

    // Processing is in place, so it works on a copy and the caller's input stays usable for the
    // next render.
    juce::AudioBuffer<float> output (input);
    apply (scenario.settings);

    int start = 0, block = 0;
    for (const int n : hostBlockSizes (input.getNumSamples()))
    {
        // Compared before the increment, so the later settings arrive ahead of that block's audio.
        // A number past the last block means they are never applied.
        if (block++ == scenario.changeAtBlock)
            apply (scenario.laterSettings);

        // Room for two pointers, so the input may be mono or stereo but no wider.
        float* channels[2] {};
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            channels[ch] = output.getWritePointer (ch, start);

        // The view refers to output's own memory: what process writes is already in its final
        // place and nothing is copied back.
        juce::AudioBuffer<float> view (channels, output.getNumChannels(), n);
        process (view);
        start += n;
    }
    return output;
}

juce::AudioBuffer<float> InProcessReference::render (const Scenario& scenario, const juce::AudioBuffer<float>& input)
{
    MorvClipAudioProcessor processor;
    const auto layout = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // The layout follows the input's channel count and is set before prepareToPlay, so the
    // processor prepares for the right number of channels. The scenario's settings come later,
    // from renderBlocks.
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    juce::MidiBuffer midi;
    return renderBlocks (
        scenario, input,
        [&] (const juce::String& id, float, float normalised)
        {
            auto* p = processor.apvts.getParameter (id);
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalised);
            p->endChangeGesture();
        },
        [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

FileReference::FileReference (juce::File folderIn, bool latencyCompensated)
    : folder (std::move (folderIn)), compensated (latencyCompensated)
{
}

juce::File FileReference::fileFor (const Scenario& scenario) const
{
    return folder.getChildFile (juce::String (scenario.name) + ".wav");
}

// The input is ignored; the file must have been rendered from the same signal.
juce::AudioBuffer<float> FileReference::render (const Scenario& scenario, const juce::AudioBuffer<float>&)
{
    return readFloatWav (fileFor (scenario));
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // A JUCE file output stream writes at the end of an existing file, so the old one is removed
    // first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    // The writer takes the stream over only if it is created. Until then the unique_ptr keeps it,
    // so a failure still closes the file. 32 bits selects float samples, which preserve values
    // above full scale.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // owned by the writer now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readFloatWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // Without a reader the result has 0 channels, which buffersMatch rejects when audio was
    // expected.
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

::testing::AssertionResult buffersMatch (const juce::AudioBuffer<float>& actual,
                                         const juce::AudioBuffer<float>& expected,
                                         float tolerance,
                                         int offset)
{
    if (actual.getNumChannels() != expected.getNumChannels())
        return ::testing::AssertionFailure() << "channel count " << actual.getNumChannels()
                                             << " instead of " << expected.getNumChannels();

    // Only the overlap is compared. With 36000 samples on both sides and an offset of 60, n is
    // 35940 and the last 60 expected samples go unchecked.
    const int n = std::min (actual.getNumSamples() - offset, expected.getNumSamples());
    if (n <= 0)
        return ::testing::AssertionFailure() << "nothing to compare";

    int bad = 0, firstCh = -1, firstI = -1, worstCh = 0, worstI = 0;
    double worst = 0.0;
    // Channel 0 is scanned to its end before channel 1, so the "first" difference is the first in
    // this order, not necessarily the earliest in time.
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double d = std::abs ((double) actual.getSample (ch, i + offset) - (double) expected.getSample (ch, i));
            if (! (d <= tolerance)) // also catches NaN
            {
                if (bad++ == 0)
                {
                    firstCh = ch;
                    firstI = i;
                }
                if (! (d <= worst))
                {
                    worst = d;
                    worstCh = ch;
                    worstI = i;
                }
            }
        }

    if (bad == 0)
        return ::testing::AssertionSuccess();

    // At least one sample was bad, so firstCh and firstI are no longer -1 and can index the
    // buffers.
    return ::testing::AssertionFailure()
           << bad << " of " << n * expected.getNumChannels() << " samples differ by more than " << tolerance
           << "; first at channel " << firstCh << " sample " << firstI << " ("
           << actual.getSample (firstCh, firstI + offset) << " vs " << expected.getSample (firstCh, firstI)
           << "), largest " << worst << " at channel " << worstCh << " sample " << worstI;
}

void runMessageLoop (int ms)
{
    // A condition that never holds makes the loop use up its whole time.
    runMessageLoopUntil ([] { return false; }, ms);
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before anything is dispatched and again after each message or pause,
    // so the loop ends soon after it becomes true.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return done();
        // Dispatches at most one message without blocking, and sleeps briefly when the queue is
        // empty to avoid spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}
} // namespace morv::hosttest
