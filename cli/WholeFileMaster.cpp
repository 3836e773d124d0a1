#include "WholeFileMaster.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"
#include "Loudness.h"
#include "Render.h"
#include "Settings.h"

#include <cmath>

namespace morv::cli
{

namespace
{
float param (MorvClipAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// The whole file through the processor with the given state, measured (written nowhere).
LoudnessReport measureRender (const InputFile& in, const juce::MemoryBlock& state, ProgressBar& progress)
{
    MorvClipAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    prepareOffline (processor, in.sampleRate, in.channels, offlineBlockSize);

    LoudnessAnalysis meter (in.sampleRate, in.channels);
    renderThrough (processor, in, nullptr, meter, progress);
    return meter.finish();
}
} // namespace

WholeFileOutcome landWholeFileOnTarget (const InputFile& in, const juce::MemoryBlock& startState, int target,
                                        ProgressBar& progress)
{
    const auto& platform = MorvClipAudioProcessor::platforms()[(size_t) juce::jlimit (0, (int) MorvClipAudioProcessor::platforms().size() - 1, target)];

    WholeFileOutcome out;
    out.state = startState;

    MorvClipAudioProcessor settings; // holds the settings between renders
    settings.setStateInformation (startState.getData(), (int) startState.getSize());

    float lastLufs = -100.0f, lastDrive = 0.0f;
    bool driveAtLimit = false;
    for (int pass = 0; pass < maxWholeFilePasses; ++pass)
    {
        progress.setLabel ("whole file, pass " + juce::String (pass + 1));
        juce::MemoryBlock state;
        settings.getStateInformation (state);
        const auto m = measureRender (in, state, progress);

        const float drive = param (settings, ID::drive), output = param (settings, ID::output),
                    ceiling = param (settings, ID::ceiling);
        const int grade = (int) param (settings, ID::grade);
        out.passes.push_back ({ m.integrated, m.truePeakMax, drive, output, ceiling, grade });
        out.state = state;

        const float err = platform.lufs - m.integrated;
        const float overPeak = m.truePeakMax - platform.tp;
        if (std::abs (err) <= wholeFileToleranceLu && overPeak <= 0.0f)
        {
            out.targetMet = true;
            out.ceilingLimits = false;
            return out;
        }
        if (m.integrated <= -70.0f)
            return out; // nothing to work with

        // The clipper is at its limit when the last drive step bought less than a
        // third of its size in loudness.
        if (pass > 0 && drive > lastDrive + 0.05f && m.integrated - lastLufs < 0.33f * (drive - lastDrive))
            driveAtLimit = true;
        lastLufs = m.integrated;
        lastDrive = drive;

        // The true peak first: with the stage holding the clipper's ceiling,
        // what goes over comes from the output gain or a ceiling above the target's.
        if (overPeak > 0.0f)
        {
            if (output > 0.0f)
                settings.setParam (ID::output, std::max (0.0f, output - overPeak - 0.05f));
            else
                settings.setParam (ID::ceiling, juce::jlimit (-3.0f, -0.1f, ceiling - overPeak - 0.1f));
        }

        if (err > wholeFileToleranceLu)
        {
            // Too quiet: more drive, or output gain as far as the true peak allows.
            const float headroom = platform.tp - std::max (m.truePeakMax, -100.0f) - 0.05f;
            if (! driveAtLimit && drive < 24.0f)
            {
                float d = drive + 1.1f * err;
                if (d > 24.0f && grade < 5)
                {
                    settings.setParam (ID::grade, (float) (grade + 1));
                    d -= 1.5f;
                }
                settings.setParam (ID::drive, juce::jlimit (-12.0f, 24.0f, d));
            }
            else if (headroom > 0.01f && overPeak <= 0.0f)
            {
                settings.setParam (ID::output, juce::jlimit (-24.0f, 12.0f, output + std::min (err, headroom)));
            }
            else
            {
                out.ceilingLimits = true;
                return out;
            }
        }
        else if (err < -wholeFileToleranceLu)
        {
            // Too loud: less drive, then less output.
            if (drive > -12.0f)
                settings.setParam (ID::drive, juce::jlimit (-12.0f, 24.0f, drive + 1.1f * err));
            else
                settings.setParam (ID::output, juce::jlimit (-24.0f, 12.0f, output + err));
        }
    }
    // Out of passes: the last state rendered is what the file gets.
    const auto& last = out.passes.back();
    out.ceilingLimits = platform.lufs - last.lufs > wholeFileToleranceLu && driveAtLimit;
    return out;
}

} // namespace morv::cli
