// Writes the golden state files that StateCompatibilityTest restores. Run it by
// hand, only when a new set of files is wanted on purpose (the committed files are
// what earlier versions saved, and must never be regenerated to make a test pass):
//
//   cmake --build <build> --target fennik_make_golden_states
//   <build>/tests/robustness/fennik_make_golden_states tests/robustness/golden
//
// Each file is exactly what getStateInformation writes. With --print the program
// also lists the values every file restores to, in the form the test spells them.

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace
{
// One value per parameter, away from its default and on the parameter's grid.
struct Moved
{
    const char* id;
    float value;
};

// clang-format off
const Moved everyParameter[] = {
    { "drive", 7.25f }, { "ceiling", -3.5f }, { "knee", 0.625f }, { "grade", 2.0f }, { "output", -6.5f },
    { "mix", 42.5f }, { "oversampling", 3.0f }, { "delta", 1.0f }, { "compare", 1.0f }, { "levelmatch", 1.0f },
    { "tpsafe", 0.0f }, { "target", 3.0f }, { "style", 5.0f }, { "peq_on", 0.0f }, { "geq_on", 0.0f },
    { "p1_on", 1.0f }, { "p1_type", 0.0f }, { "p1_freq", 40.0f },    { "p1_gain", 1.5f },   { "p1_q", 2.0f },
    { "p2_on", 0.0f }, { "p2_type", 5.0f }, { "p2_freq", 90.0f },    { "p2_gain", -2.5f },  { "p2_q", 0.5f },
    { "p3_on", 0.0f }, { "p3_type", 1.0f }, { "p3_freq", 250.0f },   { "p3_gain", 3.5f },   { "p3_q", 4.0f },
    { "p4_on", 0.0f }, { "p4_type", 2.0f }, { "p4_freq", 500.0f },   { "p4_gain", -4.5f },  { "p4_q", 0.25f },
    { "p5_on", 0.0f }, { "p5_type", 3.0f }, { "p5_freq", 2000.0f },  { "p5_gain", 5.5f },   { "p5_q", 8.0f },
    { "p6_on", 0.0f }, { "p6_type", 4.0f }, { "p6_freq", 5000.0f },  { "p6_gain", -6.5f },  { "p6_q", 1.5f },
    { "p7_on", 0.0f }, { "p7_type", 0.0f }, { "p7_freq", 8000.0f },  { "p7_gain", 7.5f },   { "p7_q", 3.0f },
    { "p8_on", 1.0f }, { "p8_type", 1.0f }, { "p8_freq", 16000.0f }, { "p8_gain", -8.5f },  { "p8_q", 6.0f },
    { "g1", -11.5f }, { "g2", -10.25f }, { "g3", -9.0f }, { "g4", -7.75f }, { "g5", -6.5f },
    { "g6", -5.25f }, { "g7", -4.0f }, { "g8", -2.75f }, { "g9", -1.5f }, { "g10", -0.25f },
    { "g11", 1.0f }, { "g12", 2.25f }, { "g13", 3.5f }, { "g14", 4.75f }, { "g15", 6.0f },
    { "g16", 7.25f }, { "g17", 8.5f }, { "g18", 9.75f }, { "g19", 11.0f }, { "g20", 12.0f },
};
// clang-format on

bool write (MorvClipAudioProcessor& p, const juce::File& file, bool print)
{
    juce::MemoryBlock data;
    p.getStateInformation (data);
    if (! file.replaceWithData (data.getData(), data.getSize()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << data.getSize() << " bytes)\n";

    if (print)
    {
        // Restored into a fresh instance, as the test does.
        MorvClipAudioProcessor fresh;
        fresh.setStateInformation (data.getData(), (int) data.getSize());
        std::cout << "  program " << fresh.getCurrentProgram()
                  << ", view3d " << (bool) fresh.apvts.state.getProperty ("view3d", false) << "\n";
        for (auto* prm : fresh.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm))
            {
                char text[64];
                std::snprintf (text, sizeof (text), "%.9g", (double) fresh.apvts.getRawParameterValue (r->paramID)->load());
                std::cout << "  { \"" << r->paramID << "\", " << text << "f },\n";
            }
    }
    return true;
}

bool makeAll (const juce::File& folder, bool print)
{
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return false;
    }

    bool ok = true;
    const auto fresh = [&] (const char* name, const std::function<void (MorvClipAudioProcessor&)>& change)
    {
        MorvClipAudioProcessor p;
        change (p);
        ok = write (p, folder.getChildFile (name), print) && ok;
    };

    fresh ("defaults.state", [] (MorvClipAudioProcessor&) {});

    for (int program = 0; program < MorvClipAudioProcessor::numPrograms; ++program)
        fresh (juce::String::formatted ("program-%02d.state", program).toRawUTF8(),
               [program] (MorvClipAudioProcessor& p) { p.setCurrentProgram (program); });

    fresh ("every-parameter.state", [] (MorvClipAudioProcessor& p)
    {
        p.setCurrentProgram (9);
        for (const auto& m : everyParameter)
            p.setParam (m.id, m.value);
    });

    fresh ("view3d.state", [] (MorvClipAudioProcessor& p)
    {
        p.setCurrentProgram (12);
        p.apvts.state.setProperty ("view3d", true, nullptr);
    });

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: fennik_make_golden_states <folder> [--print]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const bool print = argc > 2 && juce::String (argv[2]) == "--print";
    return makeAll (folder, print) ? 0 : 1;
}
