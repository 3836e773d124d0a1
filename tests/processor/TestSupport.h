/*
 * Builds a prepared processor, feeds it repeatable signals block by block and exposes its
 * internals to assertions. A typical test makes the processor, sets parameters, fills a buffer,
 * runs it in place through the processor and then reads the buffer or the internal state. The
 * signal generators keep no state between calls: the caller passes the absolute sample position,
 * so consecutive blocks join without a seam.
 */
#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

// Reaches the processor's private state in tests.
struct MorvClipProcessorTestAccess
{
    static float matchTarget (const MorvClipAudioProcessor& p) { return p.matchGain.getTargetValue(); }
    static float matchCurrent (const MorvClipAudioProcessor& p) { return p.matchGain.getCurrentValue(); }
    static int columnCount (const MorvClipAudioProcessor& p) { return p.columnCount; }
    static double activeSamples (const MorvClipAudioProcessor& p) { return p.amActiveSamples; }
    static const std::array<double, 20>& bandEnergy (const MorvClipAudioProcessor& p) { return p.amBandEnergy; }
    // Overload for a non-const processor: it returns a writable reference, so a test can plant
    // band energies instead of playing seconds of audio.
    static std::array<double, 20>& bandEnergy (MorvClipAudioProcessor& p) { return p.amBandEnergy; }
    static void setActiveSamples (MorvClipAudioProcessor& p, double v) { p.amActiveSamples = v; }
    static int pass (const MorvClipAudioProcessor& p) { return p.amPass; }
    static juce::String statusKey (const MorvClipAudioProcessor& p) { return p.amStatusKey; }
    static float inputLufs (const MorvClipAudioProcessor& p) { return p.amInputLufs; }
};

namespace testutil
{

inline std::unique_ptr<MorvClipAudioProcessor> makeProcessor (int channels, double fs, int block)
{
    auto p = std::make_unique<MorvClipAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);
    // The base class stores rate and block size here; prepareToPlay receives them only as
    // arguments, so getSampleRate() would not report fs without this call.
    p->setRateAndBufferSizeDetails (fs, block);
    p->prepareToPlay (fs, block);
    return p;
}

// Sets a parameter in its own units, as the program's own writes do.
inline void set (MorvClipAudioProcessor& p, const juce::String& id, float value)
{
    p.setParam (id, value);
}

inline float raw (MorvClipAudioProcessor& p, const juce::String& id)
{
    // The id must exist: an unknown one gives a null pointer, which is dereferenced here.
    return p.apvts.getRawParameterValue (id)->load();
}

// Deterministic programme-like material: a kick-ish low tone, a bass line,
// noise hats and a tonal layer, with peaks above full scale.
inline void fillMusic (juce::AudioBuffer<float>& b, double fs, long long offset, float gain = 1.0f)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        auto* x = b.getWritePointer (ch);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = (double) (offset + i) / fs;
            const double beat = std::fmod (t, 0.5);
            // The sine's frequency factor falls from 140 towards 50 within each half-second beat,
            // and it starts at zero phase, so a beat begins without a click.
            const double kick = std::exp (-beat * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 90.0 * std::exp (-beat * 30.0)) * beat);
            const double bass = 0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t + ch * 0.3);
            const double lead = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 3.0 * ch) * t);
            // Hashes the absolute position and channel modulo 2^32, so the noise is the same
            // however the signal is cut into blocks.
            const auto n = (unsigned) ((offset + i) * 2654435761u + (unsigned) ch * 97u);
            // n % 2001 spans 0 to 2000, which maps to -1 to 1; the burst lasts 30 ms of every 250
            // ms.
            const double hat = (std::fmod (t, 0.25) < 0.03 ? 0.15 : 0.0) * ((double) (n % 2001u) / 1000.0 - 1.0);
            x[i] = gain * (float) (1.1 * kick + bass + lead + hat);
        }
    }
}

inline void fillSine (juce::AudioBuffer<float>& b, double fs, double freq, float amp, long long offset = 0)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (double) (offset + i) / fs));
}

inline void process (MorvClipAudioProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

} // namespace testutil
