#pragma once

// Loudness targets of streaming services and club genres. The row order is the
// order of the "target" parameter's choices and is stored in host projects:
// rows are only ever appended.
struct Platform
{
    const char* name; // UTF-8, static lifetime
    float lufs;       // target integrated loudness
    float tp;         // true-peak ceiling, dBTP
};

namespace morv
{

// What a platform does to a track measured at a given integrated loudness.
enum class PlatformGain
{
    none,       // nothing measured yet
    onTarget,   // within 1 dB of the target
    turnedDown, // the platform turns the track down
    turnedUp    // the platform turns the track up
};

// A reading of -99 or below means nothing was measured.
constexpr bool isMeasured (float reading) noexcept { return reading > -99.0f; }

// Gain in dB the platform applies (target minus measured loudness).
constexpr float platformGainDb (const Platform& p, float integratedLufs) noexcept
{
    return p.lufs - integratedLufs;
}

constexpr PlatformGain classifyPlatformGain (const Platform& p, float integratedLufs) noexcept
{
    if (! isMeasured (integratedLufs))
        return PlatformGain::none;
    const float g = platformGainDb (p, integratedLufs);
    if ((g < 0 ? -g : g) < 1.0f)
        return PlatformGain::onTarget;
    return g < 0 ? PlatformGain::turnedDown : PlatformGain::turnedUp;
}

constexpr bool truePeakWarning (const Platform& p, float truePeakMaxDb) noexcept
{
    return isMeasured (truePeakMaxDb) && truePeakMaxDb > p.tp;
}

} // namespace morv
