#pragma once

namespace morv
{
// Which instructions the clip kernel runs on. The paths give the same bits: the
// vector ones perform ClipMath::shape's float operations lane by lane.
enum class ClipIsa { scalar, sse2, avx2, avx512 };

// Whether this build has the path and this processor can run it.
bool clipIsaAvailable (ClipIsa isa) noexcept;

// The widest path this processor can run.
ClipIsa bestClipIsa() noexcept;

// Ceiling and knee start of one chunk: they glide from (c0, t0) to (c, t) over
// `length` samples, sample i taking c0 + (c - c0) * (i + 1) / length.
struct ClipGlide
{
    float c0, t0, c, t, length;

    bool gliding() const noexcept { return c != c0 || t != t0; }
};

// Running maxima of one scope column and the chunk's clip ratio (largest
// in / out magnitude of a clipped sample).
struct ClipPeaks
{
    float in = 0.0f, out = 0.0f, ratio = 1.0f;
};

// Shapes samples [begin, end) of one or two channels (ch1 may be null) through the
// clip curve, in place; in delta mode each sample becomes x - shape(x). Updates the
// peaks with the magnitudes before and after the curve.
void clipSegment (float* ch0, float* ch1, int begin, int end, const ClipGlide& glide, bool delta,
                  ClipPeaks& peaks, ClipIsa isa) noexcept;
} // namespace morv
