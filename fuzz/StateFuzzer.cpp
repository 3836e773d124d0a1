// libFuzzer target: setStateInformation with arbitrary bytes, as a host hands
// over whatever a project file holds. The corpus (corpus/state) is real saved
// states, so most inputs are mutated states rather than noise.
//
// Every input is restored twice: as it is, and with the framework's wrapper
// (magic number and text length) repaired, so that mutations inside the XML
// text reach the parser instead of failing the wrapper's checks. After each restore the processor
// must hold finite, normalised parameter values and a program in range, its own
// saved state must restore to the same values, and it must process audio.

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    MorvClipAudioProcessor processor;
    juce::MemoryBlock defaults;
    juce::AudioBuffer<float> buffer { 2, 256 };

    Fixture()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        processor.getStateInformation (defaults);
    }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives until exit; never destroyed mid-run
    return *f;
}

std::vector<float> values (MorvClipAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* prm : p.getParameters())
        v.push_back (prm->getValue());
    return v;
}

void check (Fixture& f)
{
    auto& p = f.processor;
    for (float v : values (p))
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            fail ("a parameter holds a value outside 0..1 after restoring");
    if (p.getCurrentProgram() < 0 || p.getCurrentProgram() >= p.getNumPrograms())
        fail ("the current program is outside the program list");

    // What the processor now saves restores to the same values.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto before = values (p);
    const int program = p.getCurrentProgram();
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto after = values (p);
    for (size_t i = 0; i < before.size(); ++i)
        if (std::abs (before[i] - after[i]) > 1.0e-5f)
            fail ("the state saved after restoring does not restore to the same values:",
                  p.getParameters()[(int) i]->getName (64) + " " + juce::String (before[i]) + " then " + juce::String (after[i]));
    if (p.getCurrentProgram() != program)
        fail ("the program changed on a second restore");

    // And the restored settings process audio without trouble.
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            f.buffer.setSample (ch, i, 0.9f * (float) std::sin (0.05 * i + ch));
    p.processBlock (f.buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            if (! std::isfinite (f.buffer.getSample (ch, i)))
                fail ("non-finite output after restoring");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1; // a host never hands over anything near this for 75 parameters

    auto& f = fixture();
    auto& p = f.processor;

    // Start every input from the same state, so that a finding reproduces.
    p.setStateInformation (f.defaults.getData(), (int) f.defaults.getSize());

    p.setStateInformation (data, (int) size);
    check (f);

    if (size >= 8)
    {
        std::vector<uint8_t> repaired (data, data + size);
        const uint32_t header[2] = { 0x21324356u, (uint32_t) (size - 8) }; // the framework's XML magic, then the length
        for (int word = 0; word < 2; ++word)
            for (int i = 0; i < 4; ++i)
                repaired[(size_t) (4 * word + i)] = (uint8_t) (header[word] >> (8 * i));
        p.setStateInformation (repaired.data(), (int) repaired.size());
        check (f);
    }
    return 0;
}
