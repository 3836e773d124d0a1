/*
 * Synthesises the demo track one sample at a time from a running position, with no stored audio.
 * The position gives the time, the time gives the current part and beat, and the part's target
 * gains are smoothed before they scale kick, bass, hats and pad. Phases, filter memories, noise
 * states and gains carry over between render calls, so blocks must be requested in order and there
 * is no way to jump. Past the end the output is silence.
 */
#include "DemoTrack.h"

#include <cmath>

namespace morv::cli
{

namespace
{
constexpr double twoPi = 6.283185307179586;
// One beat lasts 60 / 128 = 0.46875 s.
constexpr double bpm = 128.0;
} // namespace

// The smoothing coefficient gives the part gains a 10 ms time constant: at 48 kHz it is about
// 0.0021 per sample, and a step is 63% done after 480 samples.
DemoTrack::DemoTrack (double sampleRate, double lengthSeconds)
    : fs (sampleRate),
      seconds (lengthSeconds),
      length ((juce::int64) std::llround (lengthSeconds * sampleRate)),
      beat (60.0 / bpm),
      smoothing (1.0 - std::exp (-1.0 / (0.01 * sampleRate)))
{
}

DemoTrack::Parts DemoTrack::partsAt (double t) const noexcept
{
    // Part boundaries fall on beats.
    const auto onBeat = [this] (double fraction) { return std::round (fraction * seconds / beat) * beat; };
    // Values are in the order kick, bass, hats, open hats, pad. For 60 s the intro should end at
    // 12 s, which is 25.6 beats, so it ends on beat 26 at 12.1875 s. Very short tracks lose parts:
    // at 1 s the first boundary rounds to 0, and the next two both fall on beat 1, leaving no
    // intro or break.
    if (t < onBeat (0.2))  return { 1, 0, 1, 0, 0 };          // intro
    if (t < onBeat (0.55)) return { 1, 1, 1, 0, 0 };          // main
    if (t < onBeat (0.7))  return { 0, 0, 0.3, 0, 1 };        // break
    return { 1, 1, 1, 1, 0 };                                 // drop
}

// The state must not be zero, since xorshift would then stay at zero; both seeds are nonzero.
float DemoTrack::noise (uint32_t& s) noexcept
{
    // xorshift32: the same sequence on every machine.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Dividing by 2^31 and subtracting 1 maps the 32-bit state to about -1 to 1.
    return (float) ((double) s / 2147483648.0 - 1.0);
}

void DemoTrack::render (juce::AudioBuffer<float>& dest, int destStart, int n)
{
    // Only the first two channels are written; further ones keep their content.
    const int channels = std::min (2, dest.getNumChannels());
    static constexpr double bassNotes[4] = { 55.0, 55.0, 65.406, 48.999 };   // A1 A1 C2 G1
    static constexpr double padNotes[3] = { 220.0, 261.626, 329.628 };        // A minor
    // Coefficient of a one-pole low-pass at 420 Hz, about 0.0535 at 48 kHz.
    const double bassCut = 1.0 - std::exp (-twoPi * 420.0 / fs);

    for (int i = 0; i < n; ++i, ++pos)
    {
        float out[2] { 0.0f, 0.0f };
        if (pos < length)
        {
            // Derived from the sample count instead of summed up, so rounding errors do not build
            // up over a long track.
            const double t = (double) pos / fs;
            const auto target = partsAt (t);
            gains.kick += (target.kick - gains.kick) * smoothing;
            gains.bass += (target.bass - gains.bass) * smoothing;
            gains.hats += (target.hats - gains.hats) * smoothing;
            gains.openHats += (target.openHats - gains.openHats) * smoothing;
            gains.pad += (target.pad - gains.pad) * smoothing;

            const auto beatIndex = (juce::int64) std::floor (t / beat);
            const double inBeat = t - (double) beatIndex * beat;
            // Restarting the phase gives every kick the same attack. The initial lastBeat of -1
            // makes beat 0 count as new.
            if (beatIndex != lastBeat)
            {
                lastBeat = beatIndex;
                kickPhase = 0.0;
            }

            // Kick: a falling sine with a short click.
            const double kickFreq = 45.0 + 110.0 * std::exp (-inBeat / 0.03);
            // The phase is accumulated because the frequency falls from 155 towards 45 Hz within
            // the beat.
            kickPhase += twoPi * kickFreq / fs;
            const double kick = 0.55 * std::exp (-inBeat / 0.18) * std::sin (kickPhase)
                                + 0.08 * std::exp (-inBeat / 0.002);

            // Bass: a low-passed saw on the off-beat.
            const double offBeat = std::fmod (t + beat * 0.5, beat);
            // Four beats to a bar and four bars to the pattern: beat 9 is in bar 2, which plays
            // 65.406 Hz.
            const auto bar = (int) (beatIndex / 4) % 4;
            bassPhase += bassNotes[bar] / fs;
            bassPhase -= std::floor (bassPhase);
            bassLow += ((2.0 * bassPhase - 1.0) - bassLow) * bassCut;
            // The 4 ms rise avoids a click at the note's start; the decay follows.
            const double bassEnv = std::min (1.0, offBeat / 0.004) * std::exp (-offBeat / 0.12);
            const double bass = 0.32 * bassEnv * bassLow;

            // Hats: high-passed noise on sixteenths, open hats on the off-beats.
            const double inSixteenth = std::fmod (t, beat * 0.25);
            const double closedEnv = std::exp (-inSixteenth / 0.015);
            const double openEnv = std::exp (-offBeat / 0.08);

            for (int ch = 0; ch < 2; ++ch)
            {
                // Separate noise states make the hats differ between left and right, while kick
                // and bass are identical in both.
                const float x = noise (noiseState[ch]);
                // First-order high-pass: it passes changes between samples, and a constant input
                // dies away.
                hatHigh[ch] = 0.92f * (hatHigh[ch] + x - hatPrev[ch]);
                hatPrev[ch] = x;

                double pad = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    // The right channel is detuned by 0.3% (220 becomes 220.66 Hz), which widens
                    // the chord.
                    padPhase[ch][k] += twoPi * padNotes[k] * (ch == 0 ? 1.0 : 1.003) / fs;
                    if (padPhase[ch][k] > twoPi)
                        padPhase[ch][k] -= twoPi;
                    pad += std::sin (padPhase[ch][k]);
                }

                const double hats = hatHigh[ch] * (0.09 * closedEnv * gains.hats + 0.07 * openEnv * gains.openHats);
                out[ch] = (float) (0.72 * (kick * gains.kick + bass * gains.bass + hats + 0.02 * pad * gains.pad));
            }

            // 5 ms fades at both ends.
            const double edge = std::min (t, (double) (length - pos) / fs);
            // The first sample has t = 0 and is silent; at 48 kHz the fade covers 240 samples.
            if (edge < 0.005)
            {
                out[0] *= (float) (edge / 0.005);
                out[1] *= (float) (edge / 0.005);
            }
        }

        if (channels == 1)
        {
            // Averaging keeps the mono sum from exceeding the louder channel.
            dest.setSample (0, destStart + i, 0.5f * (out[0] + out[1]));
        }
        else
        {
            dest.setSample (0, destStart + i, out[0]);
            dest.setSample (1, destStart + i, out[1]);
        }
    }
}

} // namespace morv::cli
