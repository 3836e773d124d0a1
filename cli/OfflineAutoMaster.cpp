/*
 * Picks the loudest stretch of a track and plays it in a loop through a processor until AUTO
 * MASTER reports that it is done. Audio is pushed in fixed blocks, and the processor's timer is
 * called by hand whenever enough samples have gone by, so time is counted in samples and not by a
 * clock. Around each timer call the state is compared to collect pass reports and to spot the end.
 * The run stops early with noSignal set when the state machine falls back to idle or stops
 * advancing.
 */
#include "OfflineAutoMaster.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"
#include "Render.h"
#include "Settings.h"

#include <cmath>
#include <tuple>

namespace morv::cli
{

Section busiestSection (const std::vector<float>& shortTerm, int hopSize, juce::int64 length, double sampleRate)
{
    // At 48 kHz this is 576000 samples.
    const auto sectionLength = (juce::int64) std::llround (12.0 * sampleRate);
    if (length <= sectionLength || hopSize <= 0)
        return { 0, length };

    constexpr int hopsPerWindow = 30;          // 3 s
    constexpr int hopsPerSection = 4 * hopsPerWindow;
    const int hops = (int) shortTerm.size();
    // Too few readings to score even one section, so the opening 12 s are used.
    if (hops < hopsPerSection)
        return { 0, sectionLength };

    // Turns LUFS back into mean square so that windows can be added: -0.691 LUFS gives 1.0, and 10
    // LU more gives ten times as much. Readings of -99 or below mean nothing was measured and add
    // nothing.
    const auto energy = [&shortTerm] (int hop)
    {
        const float lufs = shortTerm[(size_t) hop];
        return lufs > -99.0f ? std::pow (10.0, ((double) lufs + 0.691) / 10.0) : 0.0;
    };

    int best = 0;
    double bestScore = -1.0;
    for (int first = 0; first + hopsPerSection <= hops; ++first)
    {
        double score = 0.0;
        // A reading at hop k covers the 30 hops ending there, so hops first + 29, + 59, + 89 and +
        // 119 cover the section without overlap.
        for (int w = 1; w <= 4; ++w)
            score += energy (first + w * hopsPerWindow - 1);
        // The strict comparison keeps the earliest section when scores are equal; a silent track
        // yields the start.
        if (score > bestScore)
        {
            bestScore = score;
            best = first;
        }
    }

    // A hop count times the hop size need not match the rounded section length exactly, so the
    // start is held back to keep the section inside the file. The length is greater than
    // sectionLength here, so the result cannot be negative.
    const auto start = std::min ((juce::int64) best * hopSize, length - sectionLength);
    return { start, sectionLength };
}

//==============================================================================
AutoMasterOutcome runAutoMasterOffline (const InputFile& in, const Section& section, const ProcessorSettings& settings,
                                        int target, int style, ProgressBar& progress)
{
    AutoMasterOutcome outcome;

    // The section in memory; it is played in a loop.
    const int sectionLength = (int) section.length;
    // The section must hold at least one sample, because loopPos advances modulo its length.
    juce::AudioBuffer<float> loop (in.channels, sectionLength);
    for (int pos = 0; pos < sectionLength; pos += 65536)
        in.read (loop, pos, section.start + pos, std::min (65536, sectionLength - pos));

    MorvClipAudioProcessor processor;
    // Target and style are set after the settings, so they win over whatever a state, preset or
    // value put there.
    settings.applyTo (processor);
    processor.setParam (ID::target, (float) target);
    processor.setParam (ID::style, (float) style);
    prepareOffline (processor, in.sampleRate, in.channels, offlineBlockSize);

    const auto state = [&processor] { return (AutoMasterState) processor.amState.load(); };
    const auto param = [&processor] (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); };

    // 3200 samples at 48 kHz. Rounding up makes a tick never shorter than 1/15 s.
    const int tickInterval = (int) std::ceil (in.sampleRate / 15.0);
    // Listening or a pass that gains nothing over a whole loop never will: no signal.
    const juce::int64 stuckAfter = (juce::int64) sectionLength + 2 * offlineBlockSize + tickInterval;

    juce::AudioBuffer<float> block (in.channels, offlineBlockSize);
    juce::MidiBuffer midi;
    int loopPos = 0, sinceTick = 0;
    juce::int64 sinceChange = 0, fed = 0;
    // Far more than the run can use (12 s of listening, five 7 s passes, quiet gaps).
    const auto giveUpAfter = (juce::int64) (600.0 * in.sampleRate) + 100 * (juce::int64) sectionLength;
    auto lastKey = std::make_tuple (-1, -1, -1.0f);

    processor.startAutoMaster();

    for (;;)
    {
        throwIfInterrupted();

        // Fills one block from the loop, wrapping as often as needed when the section ends inside
        // the block.
        for (int i = 0; i < offlineBlockSize;)
        {
            const int n = std::min (offlineBlockSize - i, sectionLength - loopPos);
            for (int ch = 0; ch < in.channels; ++ch)
                block.copyFrom (ch, i, loop, ch, loopPos, n);
            i += n;
            loopPos = (loopPos + n) % sectionLength;
        }
        // The block is processed in place, which is why it is refilled from the loop each time.
        processor.processBlock (block, midi);
        if ((fed += offlineBlockSize) > giveUpAfter)
            internalFailure (displayPath (in.file) + ": AUTO MASTER did not finish");

        sinceTick += offlineBlockSize;
        if (sinceTick >= tickInterval)
        {
            // The remainder is carried over to keep the average rate: at 48 kHz the first tick
            // falls after 7 blocks (3584 samples) and leaves 384 for the next.
            sinceTick -= tickInterval;
            // State, meter readings and parameters are taken before the timer call, because the
            // callback may move on to the next pass and the report must hold the values this pass
            // ran with.
            const auto before = state();
            if (before == AutoMasterState::analysing)
                outcome.listenedLufs = processor.autoMasterMeter.integrated.load();
            if (before == AutoMasterState::adjusting)
                outcome.passes.push_back ({ processor.autoMasterMeter.integrated.load(),
                                            processor.autoMasterMeter.truePeakMax.load(),
                                            param (ID::drive), param (ID::ceiling), (int) param (ID::grade) });

            processor.timerCallback();

            const auto after = state();
            if (before == AutoMasterState::analysing && after == AutoMasterState::idle)
            {
                outcome.noSignal = true;
                return outcome;
            }
            if (after == AutoMasterState::done)
                break;
        }

        const auto s = state();
        const float p = processor.amProgress.load();
        if (s == AutoMasterState::listening)
        {
            progress.setLabel ("AUTO MASTER: listening");
            progress.update (p);
        }
        else if (s == AutoMasterState::refining)
        {
            progress.setLabel ("AUTO MASTER: pass " + juce::String (outcome.passes.size() + 1));
            progress.update (p);
        }

        // Any change of state, pass count or progress counts as an advance. The initial key holds
        // a pass count of -1, so the first block always differs from it.
        const auto key = std::make_tuple ((int) s, (int) outcome.passes.size(), p);
        if (key != lastKey)
        {
            // The count of idle samples grows only while listening or refining. For a 12 s section
            // at 48 kHz the limit is 576000 + 1024 + 3200 = 580224 samples.
            lastKey = key;
            sinceChange = 0;
        }
        else if ((s == AutoMasterState::listening || s == AutoMasterState::refining)
                 && (sinceChange += offlineBlockSize) > stuckAfter)
        {
            outcome.noSignal = true;
            return outcome;
        }
    }

    // Reached only when the run is done; the noSignal returns leave the state empty.
    processor.getStateInformation (outcome.state);
    return outcome;
}

} // namespace morv::cli
