/*
 * Recomputes the processor's output from the live parameters of a given MorvClipAudioProcessor,
 * for comparison with the real one. prepare must run before process, as it creates the
 * oversamplers and sets up smoothers, filters and meters. process refreshes EQ and oversampling
 * once per call, then cuts the buffer into chunks that pass through metering, EQ, drive, clipping,
 * mix and level match. Smoothers, filter memories, the last ceiling and knee, and the meter
 * readings carry over between chunks, so block sizes and order affect the result. Curve formulas,
 * filter design, meters and the true-peak stage are taken from morv, not rewritten.
 */
#pragma once

// A deliberately plain, sample-by-sample implementation of the audio path,
// written straight from the formulas: per-sample smoothers, the framework's
// own sample delay line, band-by-band double filters, one sample at a time
// through the clip curve. The processor must give the same output.

#include "processor/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

namespace reftest
{
using morv::ClipMath;

class ReferenceChain
{
public:
    // Keeps a reference and reads parameters through it, so proc must outlive this object.
    explicit ReferenceChain (MorvClipAudioProcessor& proc) : p (proc) {}

    void prepare (double sampleRate, int maxBlock, int channels)
    {
        fs = sampleRate;
        nch = channels;
        // A block size of 32 gives chunks of 64, and 10000 gives 4096. The size matters to the
        // output, because targets are read and the ceiling ramp restarts once per chunk.
        chunk = juce::jlimit (64, 4096, maxBlock);
        // The index is the power of two: 1 is 2x, 2 is 4x, 3 is 8x. Slot 0 stays null, since 1x
        // runs without an oversampler.
        for (size_t k = 1; k <= 3; ++k)
        {
            // The last argument asks for a whole-sample latency, which the dry path needs because
            // its delay line does not interpolate.
            os[k] = std::make_unique<juce::dsp::Oversampling<float>> (
                (size_t) nch, k, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
            os[k]->initProcessing ((size_t) chunk);
        }
        dryDelay.setMaximumDelayInSamples (4096);
        dryDelay.prepare ({ fs, (juce::uint32) chunk, (juce::uint32) nch });
        dry.setSize (nch, chunk);
        truePeak.prepare (fs, nch);

        for (auto& b : peqState) b = {};
        for (auto& b : geqState) b = {};
        // Type 99 and a gain of 999 match no real setting, so the updateEq call below computes the
        // coefficients of all bands, also after a change of sample rate.
        peqSettings.fill ({ true, 99, 0, 0, 0 });
        geqGains.fill (999.0f);

        inMeter.prepare (fs, nch);
        // The meters serve here for their short-term loudness alone, so the input's true peak is
        // not needed.
        inMeter.truePeakEnabled = false;
        outMeter.prepare (fs, nch);

        // Drive, output and mix glide over 50 ms and the match gain over 300 ms: 2400 and 14400
        // steps at 48 kHz.
        const int steps = (int) std::floor (0.05 * fs);
        drive.reset (steps);
        out.reset (steps);
        mix.reset (steps);
        match.reset ((int) std::floor (0.3 * fs));
        // Starting at the current values avoids a fade-in after prepare.
        drive.setCurrentAndTargetValue (ClipMath::dbToGain (ClipMath::effectiveDriveDb (v ("drive"), iv ("grade"))));
        out.setCurrentAndTargetValue (ClipMath::dbToGain (v ("output")));
        mix.setCurrentAndTargetValue (v ("mix") / 100.0f);
        match.setCurrentAndTargetValue (1.0f);
        // -100 lies below the -60 gate in updateMatch, so the match gain stays at 1 until both
        // meters have delivered a reading.
        inReading = outReading = -100.0f;
        lastC = ClipMath::dbToGain (v ("ceiling"));
        lastT = ClipMath::kneeStart (lastC, ClipMath::kneeAmount (v ("knee"), iv ("grade")));
        // -1 equals no slot, so applyOs cannot return early and resets its stages and the dry
        // delay even if the choice is unchanged.
        osIndex = -1;
        applyOs (iv ("oversampling"));
        updateEq();
    }

    int latency() const { return currentLatency; }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::ScopedNoDenormals nd;
        // EQ and oversampling are read once per call, while drive, ceiling, knee, output and mix
        // are read again for each chunk.
        updateEq();
        applyOs (iv ("oversampling"));
        const int len = buffer.getNumSamples();
        for (int s = 0; s < len; s += chunk)
            processChunk (buffer, s, std::min (chunk, len - s));
    }

private:
    struct Band { bool on; int type; float freq, gain, q; bool operator== (const Band&) const = default; };
    struct State { double s1 = 0, s2 = 0; };

    float v (const juce::String& id) const { return p.apvts.getRawParameterValue (id)->load(); }
    // Truncates, so choice and grade values are expected to be whole numbers.
    int iv (const juce::String& id) const { return (int) v (id); }
    bool on (const juce::String& id) const { return v (id) > 0.5f; }

    void applyOs (int choice)
    {
        const int slot = juce::jlimit (0, 3, choice);
        // An unchanged choice must leave the stages alone, since a reset would clear audio still
        // in flight.
        if (slot == osIndex)
            return;
        osIndex = slot;
        currentLatency = 0;
        if (slot > 0)
        {
            os[(size_t) slot]->reset();
            truePeak.reset();
            // The true-peak stage counts even when tpsafe is off, so toggling it does not shift
            // the audio.
            currentLatency = (int) std::lround (os[(size_t) slot]->getLatencyInSamples()) + truePeak.getLatencySamples();
        }
        dryDelay.reset();
        // Delays the dry signal as much as the wet one, so that mixing and comparing line up in
        // time.
        dryDelay.setDelay ((float) currentLatency);
    }

    void updateEq()
    {
        for (int b = 0; b < 8; ++b)
        {
            const Band nb { on (ID::peq (b + 1, "_on")), iv (ID::peq (b + 1, "_type")), v (ID::peq (b + 1, "_freq")),
                            v (ID::peq (b + 1, "_gain")), v (ID::peq (b + 1, "_q")) };
            // Filters are designed again only after a change. The memories in peqState are kept,
            // so the sound runs on through the new coefficients.
            if (! (nb == peqSettings[(size_t) b]))
            {
                peqSettings[(size_t) b] = nb;
                peqCoeffs[(size_t) b] = morv::BiquadCoeffs::make (nb.type, fs, nb.freq, nb.q, nb.gain);
            }
        }
        for (int b = 0; b < 20; ++b)
        {
            const float g = v (ID::geq (b + 1));
            if (g != geqGains[(size_t) b])
            {
                geqGains[(size_t) b] = g;
                geqCoeffs[(size_t) b] = morv::BiquadCoeffs::make (morv::FilterType::Bell, fs,
                                                                  morv::MasterEQ::geqFrequencies()[(size_t) b], 2.87, g);
            }
        }
    }

    // A transposed direct form II biquad with a0 taken as 1. s1 needs the old s2, so it has to be
    // updated first. The memories are double, but the signal is rounded to float after each band.
    static void runBand (const morv::BiquadCoeffs& c, State& st, float* x, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double y = c.b0 * in + st.s1;
            st.s1 = c.b1 * in - c.a1 * y + st.s2;
            st.s2 = c.b2 * in - c.a2 * y;
            x[i] = (float) y;
        }
    }

    void eq (juce::AudioBuffer<float>& buf, int start, int n)
    {
        const bool peqOn = on (ID::peqOn), geqOn = on (ID::geqOn);
        for (int ch = 0; ch < std::min (2, buf.getNumChannels()); ++ch)
        {
            float* x = buf.getWritePointer (ch, start);
            if (peqOn)
                for (int b = 0; b < 8; ++b)
                {
                    const auto& s = peqSettings[(size_t) b];
                    // Types 0 to 2 are bell and shelves, which do nothing at 0 dB. Cuts and notch,
                    // 3 to 5, work without gain and so run whatever the gain says.
                    const bool gainType = s.type <= 2;
                    if (! s.on || (gainType && std::abs (s.gain) < morv::MasterEQ::minActiveGainDb))
                        continue;
                    runBand (peqCoeffs[(size_t) b], peqState[(size_t) b][(size_t) ch], x, n);
                }
            if (geqOn)
                for (int b = 0; b < 20; ++b)
                {
                    if (std::abs (geqGains[(size_t) b]) < morv::MasterEQ::minActiveGainDb)
                        continue;
                    runBand (geqCoeffs[(size_t) b], geqState[(size_t) b][(size_t) ch], x, n);
                }
        }
    }

    void kernel (juce::dsp::AudioBlock<float>& block, float c, float t, bool delta)
    {
        const int n = (int) block.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            // Moves ceiling and knee from the last values to the new ones across the block; with n
            // = 4 the factors are 0.25, 0.5, 0.75 and 1. The final sample lands on the target,
            // where the next chunk starts.
            const float f = (float) (i + 1) / (float) n;
            const float ceil = lastC + (c - lastC) * f;
            const float knee = lastT + (t - lastT) * f;
            for (size_t ch = 0; ch < std::min<size_t> (2, block.getNumChannels()); ++ch)
            {
                const float x = block.getSample ((int) ch, i);
                const float y = ClipMath::shape (x, knee, ceil);
                // Delta gives the part the curve took away: x = 1.0 shaped to 0.8 leaves 0.2.
                block.setSample ((int) ch, i, delta ? x - y : y);
            }
        }
    }

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n)
    {
        const int c = std::min (buffer.getNumChannels(), nch);
        for (int ch = 0; ch < c; ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, start + i)))
                    buffer.setSample (ch, start + i, 0.0f);

        inMeter.process (buffer, start, n);

        // Taken after the clean-up but before the EQ, so the dry side of the mix is free of EQ and
        // drive.
        for (int ch = 0; ch < c; ++ch)
            dry.copyFrom (ch, 0, buffer, ch, start, n);

        eq (buffer, start, n);

        drive.setTargetValue (ClipMath::dbToGain (ClipMath::effectiveDriveDb (v ("drive"), iv ("grade"))));
        for (int i = 0; i < n; ++i)
        {
            // Fetched once per sample and shared by the channels; a call per channel would make
            // the ramp run twice as fast in stereo.
            const float g = drive.getNextValue();
            for (int ch = 0; ch < c; ++ch)
                buffer.setSample (ch, start + i, buffer.getSample (ch, start + i) * g);
        }

        const float cg = ClipMath::dbToGain (v ("ceiling"));
        const float t = ClipMath::kneeStart (cg, ClipMath::kneeAmount (v ("knee"), iv ("grade")));
        const bool delta = on ("delta");
        // A view into the buffer, not a copy, so the kernel and processSamplesDown write straight
        // into it.
        auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) c).getSubBlock ((size_t) start, (size_t) n);
        if (osIndex <= 0)
        {
            kernel (block, cg, t, delta);
        }
        else
        {
            auto up = os[(size_t) osIndex]->processSamplesUp (block);
            kernel (up, cg, t, delta);
            os[(size_t) osIndex]->processSamplesDown (block);
            // The true-peak stage has tests of its own; here it only has to sit
            // in its place, with its latency, on or off.
            float* wet[2] = { buffer.getWritePointer (0, start), c > 1 ? buffer.getWritePointer (1, start) : nullptr };
            truePeak.process (wet, c, n, lastC, cg, ! delta && on ("tpsafe"));
        }
        // Updated only now, since the kernel and the true-peak stage both need the previous
        // ceiling as well as the new one.
        lastC = cg;
        lastT = t;

        out.setTargetValue (ClipMath::dbToGain (v ("output")));
        // Delta forces the mix to fully wet, otherwise the dry signal would cover the difference.
        mix.setTargetValue (delta ? 1.0f : v ("mix") / 100.0f);
        for (int i = 0; i < n; ++i)
        {
            const float g = out.getNextValue();
            const float m = mix.getNextValue();
            for (int ch = 0; ch < c; ++ch)
            {
                // Pushing before popping lets a delay of 0 return the same sample.
                dryDelay.pushSample (ch, dry.getSample (ch, i));
                const float d = dryDelay.popSample (ch);
                dry.setSample (ch, i, d);
                const float w = buffer.getSample (ch, start + i);
                // Output gain acts on the wet part alone: d = 0.2, w = 0.3, g = 2 and m = 0.5 give
                // 0.1 + 0.3 = 0.4.
                buffer.setSample (ch, start + i, d * (1.0f - m) + w * g * m);
            }
        }

        // Measured before the match gain is applied, so the correction never feeds back into its
        // own reading.
        outMeter.process (buffer, start, n);

        // The match target follows the meters' readings from the sample at which
        // each hop ended (a hop that ends with the chunk counts from the next one).
        const bool matchOn = on ("levelmatch");
        // An input at -20 and an output at -10 give -10 dB, a gain of about 0.32. If either
        // reading is at or below -60, the previous target is held.
        const auto updateMatch = [&]
        {
            if (! matchOn)
                match.setTargetValue (1.0f);
            else if (inReading > -60.0f && outReading > -60.0f)
                match.setTargetValue (ClipMath::dbToGain (juce::jlimit (-30.0f, 6.0f, inReading - outReading)));
        };
        const auto takeHopsEndingAt = [&] (int i)
        {
            for (int k = 0; k < inMeter.numHopReadings; ++k)
                if (inMeter.hopReadings[(size_t) k].end == i)
                    inReading = inMeter.hopReadings[(size_t) k].shortTerm;
            for (int k = 0; k < outMeter.numHopReadings; ++k)
                if (outMeter.hopReadings[(size_t) k].end == i)
                    outReading = outMeter.hopReadings[(size_t) k].shortTerm;
        };
        updateMatch();
        const bool compare = on ("compare");
        for (int i = 0; i < n; ++i)
        {
            takeHopsEndingAt (i);
            // Repeating this for each sample is harmless: setting a target that is already in
            // force does not restart the ramp.
            updateMatch();
            const float g = match.getNextValue();
            // Compare plays the delayed dry signal without match gain, yet the smoother above
            // still advances, so it is up to date on switching back.
            for (int ch = 0; ch < c; ++ch)
                buffer.setSample (ch, start + i, compare ? dry.getSample (ch, i) : buffer.getSample (ch, start + i) * g);
        }
        // The loop never reaches i = n, so a hop ending exactly at the chunk's end is picked up
        // here and counts from the next chunk.
        takeHopsEndingAt (n);
        updateMatch();
    }

    MorvClipAudioProcessor& p;
    double fs = 44100;
    int nch = 2, chunk = 512, osIndex = -1, currentLatency = 0;
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 4> os;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 4096 };
    juce::AudioBuffer<float> dry;
    // Multiplicative smoothing cannot pass through zero, which suits gains made from decibels. The
    // mix can be 0 and therefore ramps linearly.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> drive { 1.0f }, out { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix { 1.0f }, match { 1.0f };
    float lastC = 1, lastT = 1;
    float inReading = -100.0f, outReading = -100.0f;
    std::array<Band, 8> peqSettings {};
    std::array<morv::BiquadCoeffs, 8> peqCoeffs {};
    // Indexed by band, then by channel, so left and right never share a memory.
    std::array<std::array<State, 2>, 8> peqState {};
    std::array<float, 20> geqGains {};
    std::array<morv::BiquadCoeffs, 20> geqCoeffs {};
    std::array<std::array<State, 2>, 20> geqState {};
    morv::LoudnessMeter inMeter, outMeter;
    morv::TruePeakLimiter truePeak;
};

} // namespace reftest
