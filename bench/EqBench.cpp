// morv::MasterEQ with all 28 bands active against its floor: the same 28
// double-precision transposed direct form II sections, run back to back over
// the same stereo buffer in one tight loop, with nothing around them.

#include "BenchSupport.h"

#include "dsp/MasterEQ.h"

#include <array>

using namespace fennikbench;

namespace
{
constexpr int block = 512;
constexpr int numBands = morv::MasterEQ::numPeqBands + morv::MasterEQ::numGeqBands;

// Built once and shared by the subject and the floor, each of which reads it through its own
// position.
const juce::AudioBuffer<float>& music()
{
    static const auto b = makeMusic (2, (int) (10.0 * sampleRate), 0.7f);
    return b;
}

// Every band active: both cuts, shelves and bells with gain, all graphic bands.
void setAllBandsActive (morv::MasterEQ& eq)
{
    using morv::FilterType;
    const morv::MasterEQ::PeqBand bands[] = {
        { true, (int) FilterType::LowCut, 25.0f, 0.0f, 0.71f },
        { true, (int) FilterType::LowShelf, 60.0f, 2.0f, 0.71f },
        { true, (int) FilterType::Bell, 120.0f, -3.0f, 0.71f },
        { true, (int) FilterType::Bell, 300.0f, 1.5f, 0.71f },
        { true, (int) FilterType::Bell, 1000.0f, -2.0f, 0.71f },
        { true, (int) FilterType::Bell, 3000.0f, 3.0f, 0.71f },
        { true, (int) FilterType::HighShelf, 10000.0f, -1.5f, 0.71f },
        { true, (int) FilterType::HighCut, 20000.0f, 0.0f, 0.71f },
    };
    // Reads one table entry per parametric band, so the table must have at least numPeqBands rows.
    for (int b = 0; b < morv::MasterEQ::numPeqBands; ++b)
        eq.setPeqBand (b, bands[b]);
    // The gains alternate in sign with magnitudes from 0.5 to 1.5: bands 0, 1 and 4 get -0.75, 1.0
    // and -0.5. None is zero, so no graphic band is flat.
    for (int b = 0; b < morv::MasterEQ::numGeqBands; ++b)
        eq.setGeqGain (b, (b % 2 == 0 ? -1.0f : 1.0f) * (0.5f + 0.25f * (float) ((b + 1) % 5)));
}

// Parametric bands come first, graphic bands after them at an offset of numPeqBands. Call it after
// prepare and setAllBandsActive, so that it reads the coefficients of the configured bands.
std::array<morv::BiquadCoeffs, numBands> coefficientsOf (const morv::MasterEQ& eq)
{
    std::array<morv::BiquadCoeffs, numBands> c {};
    for (int b = 0; b < morv::MasterEQ::numPeqBands; ++b)
        c[(size_t) b] = eq.getPeqCoeffs (b);
    for (int b = 0; b < morv::MasterEQ::numGeqBands; ++b)
        c[(size_t) (morv::MasterEQ::numPeqBands + b)] = eq.getGeqCoeffs (b);
    return c;
}

struct Subject
{
    morv::MasterEQ eq;
    juce::AudioBuffer<float> io { 2, block };
    int pos = 0;

    Subject()
    {
        eq.prepare (sampleRate);
        setAllBandsActive (eq);
    }

    void run()
    {
        // Decaying filter states can reach denormal numbers, which are slow on many processors;
        // both sides switch them off alike.
        juce::ScopedNoDenormals noDenormals;
        // Refills io, because the processing overwrites it in place. Both sides do this copy
        // inside their timed section.
        copyWrapped (music(), pos, io);
        eq.process (io, 0, block, true, true);
    }
};

// The floor: the same sections and coefficients, plain loops, nothing else.
struct Floor
{
    std::array<morv::BiquadCoeffs, numBands> coeffs;
    // Filter memory per band and channel, kept from block to block so that the recursion continues
    // across block borders.
    double s1[numBands][2] {}, s2[numBands][2] {};
    juce::AudioBuffer<float> io { 2, block };
    // Starts at 0 and advances as the subject's does, so both sides process the same block in each
    // iteration.
    int pos = 0;
    bool bothChannelsInOneLoop;

    explicit Floor (bool bothChannels) : bothChannelsInOneLoop (bothChannels)
    {
        // Needed only to compute the coefficients; the floor keeps its own copy of them and this
        // equaliser ends with the constructor.
        morv::MasterEQ source;
        source.prepare (sampleRate);
        setAllBandsActive (source);
        coeffs = coefficientsOf (source);
    }

    void run()
    {
        juce::ScopedNoDenormals noDenormals;
        copyWrapped (music(), pos, io);
        if (bothChannelsInOneLoop)
            runBothChannels();
        else
            runPerChannel();
    }

    // Band by band, channel by channel.
    void runPerChannel()
    {
        for (int b = 0; b < numBands; ++b)
        {
            const auto& c = coeffs[(size_t) b];
            for (int ch = 0; ch < 2; ++ch)
            {
                float* x = io.getWritePointer (ch);
                // The state lives in locals during the inner loop and is written back after it,
                // which spares a memory access per sample.
                double z1 = s1[b][ch], z2 = s2[b][ch];
                for (int i = 0; i < block; ++i)
                {
                    const double in = x[i];
                    // The order matters: y needs the old z1, and z1 needs the old z2, so z2 is
                    // updated last. From a zero state, an input of 1 gives y = b0 and z1 = b1 - a1
                    // * b0, which is the next output if the input is then 0. The coefficients are
                    // used as normalised, with a1 and a2 subtracted.
                    const double y = c.b0 * in + z1;
                    z1 = c.b1 * in - c.a1 * y + z2;
                    z2 = c.b2 * in - c.a2 * y;
                    // Each section hands its result to the next one through the float buffer, so
                    // it is rounded to single precision between bands.
                    x[i] = (float) y;
                }
                s1[b][ch] = z1;
                s2[b][ch] = z2;
            }
        }
    }

    // Band by band, both channels in one loop (independent, so the two
    // recursions overlap).
    void runBothChannels()
    {
        float* l = io.getWritePointer (0);
        float* r = io.getWritePointer (1);
        for (int b = 0; b < numBands; ++b)
        {
            const auto& c = coeffs[(size_t) b];
            double l1 = s1[b][0], l2 = s2[b][0], r1 = s1[b][1], r2 = s2[b][1];
            for (int i = 0; i < block; ++i)
            {
                const double xl = l[i], xr = r[i];
                const double yl = c.b0 * xl + l1;
                const double yr = c.b0 * xr + r1;
                // Same update order as in runPerChannel, first states before second ones. No left
                // value enters a right one, so the results match those of the other loop.
                l1 = c.b1 * xl - c.a1 * yl + l2;
                r1 = c.b1 * xr - c.a1 * yr + r2;
                l2 = c.b2 * xl - c.a2 * yl;
                r2 = c.b2 * xr - c.a2 * yr;
                l[i] = (float) yl;
                r[i] = (float) yr;
            }
            s1[b][0] = l1; s2[b][0] = l2; s1[b][1] = r1; s2[b][1] = r2;
        }
    }
};

// MasterEQ and a floor, block by block in turn.
void againstFloor (benchmark::State& state, bool bothChannels)
{
    music(); // built before timing
    Subject eq;
    Floor floor (bothChannels);
    PairedTimes times;
    for (auto _ : state)
    {
        // The two sides take turns within every iteration, so a change in clock speed or load hits
        // both.
        times.timeSubject ([&] { eq.run(); });
        times.timeReference ([&] { floor.run(); });
        // Makes the compiler assume that the buffers are read here, so the processing cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    times.report (state, block);
}
} // namespace

int main (int argc, char** argv)
{
    // The same strings register the benchmarks and serve as numerators, which is what lets the
    // ratio table find the results.
    const char* plainName = "MasterEQ vs floor/28 sections, one channel at a time/block:512";
    const char* bothName = "MasterEQ vs floor/28 sections, both channels in one loop/block:512";
    benchmark::RegisterBenchmark (plainName, [] (benchmark::State& s) { againstFloor (s, false); });
    benchmark::RegisterBenchmark (bothName, [] (benchmark::State& s) { againstFloor (s, true); });

    Ratio plain;
    plain.label = "MasterEQ / floor (one channel at a time)";
    plain.numerator = plainName;
    // The counter already is a ratio and reference stays at 1, so the table shows cost_ratio
    // itself: 1.15 meets the goal of 1.2, 1.25 misses it.
    plain.kind = RatioKind::counter;
    plain.counter = "cost_ratio";
    plain.goal = 1.2;
    addRatio (plain);

    // Takes over kind, counter and goal from the first ratio; only label and numerator differ.
    Ratio both = plain;
    both.label = "MasterEQ / floor (both channels in one loop)";
    both.numerator = bothName;
    addRatio (both);

    // Comes last, since ratios added after it would not be printed.
    return runMain (argc, argv, "master EQ");
}
