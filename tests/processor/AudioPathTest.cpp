/*
 * Feeds generated audio to the processor and compares the result with a ReferenceChain, with the
 * delayed input, with a second processor, or with a formula worked out in the test. Parameters are
 * set first, and a second prepareToPlay then lets many of the tests start from settled values
 * instead of a ramp. Many comparisons are bit-exact, so both sides get copies of one input, made
 * before in-place processing overwrites it. A running sample offset keeps the test signal
 * continuous from block to block. Reported latency is checked both before and after the block that
 * applies a new oversampling factor.
 */
#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include "TestSupport.h"

using morv::ClipMath;
using testutil::raw;
using testutil::set;

namespace
{
using Settings = std::vector<std::pair<juce::String, float>>;

// Sets the values in list order, so an id given twice ends at its last value. Ids that are not
// listed keep what they had: an empty list means the defaults in the case table and "no change" as
// an automation step.
void apply (MorvClipAudioProcessor& p, const Settings& s)
{
    for (const auto& [id, v] : s)
        set (p, id, v);
}

// Runs the processor and the plain reference side by side over the same input,
// applying `automation[k]` before block k, and expects identical output.
void expectSameAsReference (int channels, double fs, int prepareBlock, const std::vector<int>& blocks,
                            const Settings& initial, const std::vector<Settings>& automation = {})
{
    auto proc = testutil::makeProcessor (channels, fs, prepareBlock);
    apply (*proc, initial);
    proc->prepareToPlay (fs, prepareBlock); // settle smoothers on the initial settings
    // The reference gets the processor itself instead of a settings list. Automation is therefore
    // applied once, to the processor, and has to be in place before either side runs the block.
    reftest::ReferenceChain ref (*proc);
    ref.prepare (fs, prepareBlock, channels);

    long long offset = 0;
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        // The automation may be shorter than the block list; blocks past its end run on with the
        // last settings.
        if (k < automation.size())
            apply (*proc, automation[k]);

        juce::AudioBuffer<float> a (channels, blocks[k]);
        testutil::fillMusic (a, fs, offset, 0.9f);
        // The copy must be taken before the next line, because processing overwrites its buffer in
        // place.
        juce::AudioBuffer<float> b (a);
        testutil::process (*proc, a);
        ref.process (b);
        // Read after both sides have run the block, so a factor switched just before it is in
        // effect on both. A failed ASSERT leaves only this helper, and the calling test goes on
        // with its next case.
        ASSERT_EQ (proc->getLatencySamples(), ref.latency()) << "block " << k;

        // For a block of length 0 these loops do nothing, so only the latency is compared.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blocks[k]; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                    << "block " << k << " channel " << ch << " sample " << i;
        offset += blocks[k];
    }
}

std::vector<int> repeated (int block, int count) { return std::vector<int> ((size_t) count, block); }
} // namespace

TEST (AudioPath, MatchesThePlainReference)
{
    struct Case { const char* what; int channels; double fs; int prepareBlock; std::vector<int> blocks; Settings s; };
    // Block lists are chosen apart from the prepared size. The level match case sends 12 blocks of
    // 4800, which is 1.2 s at 48 kHz, so that the matching gain has time to act, and each block is
    // far above the prepared 512. The case prepared for 128 mixes 5000 samples with blocks of 1
    // and 0.
    const std::vector<Case> cases = {
        { "defaults 1x", 2, 48000, 512, repeated (512, 12), { { ID::os, 0 } } },
        { "defaults 2x", 2, 48000, 512, repeated (512, 12), {} },
        { "4x hard clip", 2, 44100, 256, repeated (256, 20), { { ID::os, 2 }, { ID::drive, 9 }, { ID::knee, 0 }, { ID::grade, 5 } } },
        { "8x soft knee", 2, 96000, 1024, repeated (700, 10), { { ID::os, 3 }, { ID::drive, 6 }, { ID::knee, 0.8f }, { ID::grade, 1 } } },
        { "delta half mix", 2, 48000, 512, repeated (512, 10), { { ID::delta, 1 }, { ID::mix, 50 }, { ID::drive, 8 } } },
        { "mix and output", 2, 48000, 512, repeated (480, 10), { { ID::mix, 37.5f }, { ID::output, -6 }, { ID::drive, 5 } } },
        { "tp safe off", 2, 48000, 512, repeated (512, 8), { { ID::tpSafe, 0 }, { ID::drive, 10 } } },
        { "mono 4x", 1, 48000, 512, repeated (512, 10), { { ID::os, 2 }, { ID::drive, 7 } } },
        { "full eq", 2, 48000, 512, repeated (512, 10),
          { { "p1_on", 1 }, { "p2_gain", 3 }, { "p3_gain", -4 }, { "p4_gain", 2 }, { "p5_gain", -1 }, { "p6_gain", 5 },
            { "p7_gain", -3 }, { "p8_on", 1 }, { "p8_freq", 15000 }, { "p4_type", 5 }, { "g1", 2 }, { "g5", -3 },
            { "g10", 4 }, { "g15", -2 }, { "g20", 1 }, { ID::drive, 4 } } },
        { "eq switched off", 2, 48000, 512, repeated (512, 6), { { ID::peqOn, 0 }, { ID::geqOn, 0 }, { "g3", 6 }, { "p3_gain", 6 } } },
        { "level match", 2, 48000, 512, repeated (4800, 12), { { ID::match, 1 }, { ID::drive, 12 }, { ID::output, 6 } } },
        { "compare on", 2, 48000, 512, repeated (512, 10), { { ID::compare, 1 }, { ID::os, 2 }, { ID::drive, 12 } } },
        { "host blocks above the prepared size", 2, 48000, 128, { 5000, 1, 0, 3333, 64, 129 }, { { ID::os, 2 }, { ID::drive, 9 } } },
        { "low rate", 2, 22050, 64, repeated (64, 40), { { ID::os, 3 }, { ID::drive, 9 } } },
    };
    for (const auto& c : cases)
    {
        // The assertions sit in the shared helper and print only block, channel and sample; the
        // trace adds which case was running.
        SCOPED_TRACE (c.what);
        expectSameAsReference (c.channels, c.fs, c.prepareBlock, c.blocks, c.s);
    }
}

TEST (AudioPath, MatchesTheReferenceUnderAutomation)
{
    // Every kind of change between blocks: ramps, glides, EQ redesigns, factor switches.
    std::vector<Settings> automation = {
        {},
        { { ID::drive, 10 }, { ID::ceiling, -6 } },
        { { ID::knee, 0.9f }, { ID::grade, 1 }, { "p3_gain", 6 } },
        { { ID::os, 3 }, { ID::mix, 20 } },
        { { ID::delta, 1 } },
        { { ID::delta, 0 }, { ID::output, -12 }, { "g8", -5 } },
        { { ID::os, 0 }, { ID::ceiling, -0.1f } },
        { { ID::compare, 1 } },
        { { ID::compare, 0 }, { ID::match, 1 }, { ID::os, 1 } },
        { { ID::peqOn, 0 } },
        { { ID::peqOn, 1 }, { "p1_on", 1 }, { "p1_freq", 80 } },
        { { ID::grade, 5 }, { ID::knee, 0 } },
    };
    // Pads the 12 steps with 28 empty ones, so the ramps and filters started by the last changes
    // are also followed while they settle.
    automation.resize (40);
    // In both runs each host block is longer than the prepared maximum (1000 against 512, then 777
    // against 300), so a change lands at the start of a block that does not fit the prepared size.
    // The second run repeats it in mono at another rate.
    expectSameAsReference (2, 48000, 512, repeated (1000, 40), { { ID::drive, 3 } }, automation);
    expectSameAsReference (1, 44100, 300, repeated (777, 40), { { ID::drive, 3 } }, automation);
}

TEST (AudioPath, CompareIsTheInputDelayedByTheReportedLatency)
{
    for (int os = 0; os < 4; ++os)
    {
        SCOPED_TRACE ("oversampling index " + std::to_string (os));
        auto p = testutil::makeProcessor (2, 48000, 512);
        set (*p, ID::os, (float) os);
        set (*p, ID::compare, 1);
        set (*p, ID::match, 1);
        // A short silent block makes the processor take up the new factor before the latency is
        // read, and leaves nothing but silence in the dry path ahead of the recorded input.
        juce::AudioBuffer<float> warm (2, 16);
        warm.clear();
        testutil::process (*p, warm);
        const int latency = p->getLatencySamples();
        // Latency is zero exactly when the index is 0, that is without oversampling.
        EXPECT_EQ (latency == 0, os == 0);

        std::vector<float> input, output;
        juce::Random rng (11);
        for (int k = 0; k < 30; ++k)
        {
            // Settings change all the time; the compared signal must not notice.
            set (*p, ID::drive, rng.nextFloat() * 24.0f);
            set (*p, ID::ceiling, -rng.nextFloat() * 12.0f);
            set (*p, "p3_gain", rng.nextFloat() * 10.0f);
            set (*p, ID::output, -6.0f);
            // Lengths grow from 300 to 793 samples and pass the prepared 512 from k = 13 on (300 +
            // 13 * 17 = 521).
            juce::AudioBuffer<float> b (2, 300 + k * 17);
            testutil::fillMusic (b, 48000, (long long) input.size());
            // Recorded before processing, from channel 1, because the same buffer then receives
            // the output.
            for (int i = 0; i < b.getNumSamples(); ++i)
                input.push_back (b.getSample (1, i));
            testutil::process (*p, b);
            for (int i = 0; i < b.getNumSamples(); ++i)
                output.push_back (b.getSample (1, i));
        }
        // With a latency of 10, outputs 0 to 9 would be silence and output 10 would equal input 0.
        // The comparison is exact, so neither the drive and EQ changes nor the level match gain
        // may touch the compared signal.
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], i < (size_t) latency ? 0.0f : input[i - (size_t) latency]) << i;
    }
}

// A host may read the latency before it prepares the processor, or before the
// next block applies a new factor: it is reported as soon as the factor is known.
TEST (AudioPath, LatencyIsKnownBeforeAnyBlock)
{
    // This instance is never prepared and never processes a block, so the latencies read from it
    // can only come from its parameters.
    MorvClipAudioProcessor fresh;
    EXPECT_EQ (fresh.getLatencySamples(), MorvClipAudioProcessor::latencyForChoice (1)); // default 2x
    EXPECT_GT (MorvClipAudioProcessor::latencyForChoice (1), 0);

    // A factor chosen on the message thread, and one restored from a project.
    set (fresh, ID::os, 3);
    EXPECT_EQ (fresh.getLatencySamples(), MorvClipAudioProcessor::latencyForChoice (3));

    MorvClipAudioProcessor source;
    set (source, ID::os, 0);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    // The target instance stood at index 3, whose latency is above zero, so a reading of 0 shows
    // that the restored state replaced it.
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (fresh.getLatencySamples(), 0);

    // Preparing and playing give the same values.
    auto p = testutil::makeProcessor (2, 48000, 512);
    // The order goes up as well as down between factors, so a value left over from the previous
    // factor would not match.
    for (int os : { 1, 3, 2, 0 })
    {
        set (*p, ID::os, (float) os);
        juce::AudioBuffer<float> b (2, 64);
        b.clear();
        testutil::process (*p, b);
        EXPECT_EQ (p->getLatencySamples(), MorvClipAudioProcessor::latencyForChoice (os)) << os;
    }
}

TEST (AudioPath, LatencyFollowsTheOversamplingFactor)
{
    auto p = testutil::makeProcessor (2, 48000, 512);
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    int latency[4] {};
    for (int os : { 1, 3, 2, 0 })
    {
        set (*p, ID::os, (float) os);
        testutil::process (*p, b);
        // Stored by factor index, not by visiting order, so the checks below can compare
        // neighbouring factors directly.
        latency[os] = p->getLatencySamples();
    }
    EXPECT_EQ (latency[0], 0);
    EXPECT_GT (latency[1], 0);
    EXPECT_GT (latency[2], latency[1]);
    EXPECT_GT (latency[3], latency[2]);
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);

    // The dry path restarts from silence for the new latency: with compare on,
    // a switch from 2x to 8x plays latency(8x) samples of silence first.
    set (*p, ID::os, 1);
    set (*p, ID::compare, 1);
    juce::AudioBuffer<float> tone (2, 2048);
    testutil::fillSine (tone, 48000, 500, 0.5f);
    testutil::process (*p, tone);
    set (*p, ID::os, 3);
    testutil::fillSine (tone, 48000, 500, 0.5f, 2048);
    testutil::process (*p, tone);
    for (int i = 0; i < latency[3]; ++i)
        ASSERT_EQ (tone.getSample (0, i), 0.0f) << i;
    // The tone's first sample appears at index latency[3], so this is its fourth. It shows that
    // the tone does follow and that the silence above is not simply a dead output.
    EXPECT_NE (tone.getSample (0, latency[3] + 3), 0.0f);
}

// At 1x no down-sampling filter follows the clipper that could push peaks back over the ceiling,
// so the limit is tested without a tolerance.
TEST (AudioPath, HardKneeNeverExceedsTheCeilingWithoutOversampling)
{
    auto p = testutil::makeProcessor (2, 48000, 512);
    set (*p, ID::os, 0);
    set (*p, ID::knee, 0);
    set (*p, ID::drive, 18);
    set (*p, ID::ceiling, -3);
    // Preparing again after the changes starts the ceiling at -3 dB. Without it the first block
    // could still be gliding down from the default and exceed the limit.
    p->prepareToPlay (48000, 512);
    const float ceiling = ClipMath::dbToGain (-3.0f);
    for (int k = 0; k < 20; ++k)
    {
        juce::AudioBuffer<float> b (2, 512);
        testutil::fillMusic (b, 48000, k * 512, 1.5f);
        testutil::process (*p, b);
        EXPECT_LE (b.getMagnitude (0, 512), ceiling);
        EXPECT_LE (b.getMagnitude (1, 512), ceiling);
    }
}

TEST (AudioPath, CeilingChangeGlidesAcrossOneChunk)
{
    // Prepared size and block length are both 256, so each process call is one chunk and the glide
    // spans exactly one buffer.
    auto p = testutil::makeProcessor (1, 48000, 256);
    set (*p, ID::os, 0);
    set (*p, ID::knee, 0);
    set (*p, ID::drive, 12);
    p->prepareToPlay (48000, 256);

    // A steady level far above the ceiling comes out at exactly the ceiling.
    juce::AudioBuffer<float> b (1, 256);
    const auto fill = [&b] { for (int i = 0; i < 256; ++i) b.setSample (0, i, 0.9f); };
    fill();
    testutil::process (*p, b);
    const float from = ClipMath::dbToGain (-0.5f), to = ClipMath::dbToGain (-6.0f);
    EXPECT_FLOAT_EQ (b.getSample (0, 255), from);

    set (*p, ID::ceiling, -6);
    fill();
    testutil::process (*p, b);
    // The glide is linear and its first sample has already moved one step. From about 0.944 to
    // 0.501, sample 0 is 1/256 of the way, sample 127 is at the midpoint of about 0.723, and
    // sample 255 has arrived.
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ (b.getSample (0, i), from + (to - from) * (float) (i + 1) / 256.0f) << i;

    fill();
    testutil::process (*p, b);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), to);
}

TEST (AudioPath, DeltaIsWhatTheCurveTakesOff)
{
    // At 1x with steady settings: out = g * (x - shape(x)) with mix forced to 100 %.
    auto p = testutil::makeProcessor (2, 48000, 512);
    set (*p, ID::os, 0);
    set (*p, ID::delta, 1);
    // Set to 30 on purpose: the expected formula has no mix term, so any influence of this value
    // in delta mode would show.
    set (*p, ID::mix, 30);
    set (*p, ID::output, -6);
    p->prepareToPlay (48000, 512);
    juce::AudioBuffer<float> warm (2, 4800);
    warm.clear();
    testutil::process (*p, warm); // let the mix ramp reach 100 %

    juce::AudioBuffer<float> in (2, 512);
    testutil::fillMusic (in, 48000, 0, 1.0f);
    juce::AudioBuffer<float> out (in);
    testutil::process (*p, out);

    const float g = ClipMath::dbToGain (-6.0f);
    // The expected curve is rebuilt with ClipMath from values this test leaves alone: drive 0 dB,
    // grade 3, knee 0.35 and ceiling -0.5 dB. Changing one of those defaults means changing these
    // lines as well.
    const float drive = ClipMath::dbToGain (ClipMath::effectiveDriveDb (0.0f, 3));
    const float c = ClipMath::dbToGain (-0.5f);
    const float t = ClipMath::kneeStart (c, ClipMath::kneeAmount (0.35f, 3));
    for (int i = 0; i < 512; ++i)
    {
        const float x = in.getSample (0, i) * drive;
        // Subtracts the shaped sample from the driven one and then applies the output gain. The
        // small tolerance leaves room for rounding.
        ASSERT_NEAR (out.getSample (0, i), (x - ClipMath::shape (x, t, c)) * g, 1e-6f) << i;
    }
}

TEST (AudioPath, TruePeakSafetyOnlyWithOversamplingAndNotInDelta)
{
    // Two processors that differ only in "tpsafe": with 2x or more and delta off the
    // stage lowers the hot output, which otherwise leaves the down-sampling filters
    // above the ceiling; at 1x, or in delta mode, the switch changes nothing.
    struct Row { int os; bool delta; bool stageRuns; };
    const Row rows[] = { { 0, false, false }, { 1, false, true }, { 3, false, true }, { 2, true, false } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE ("os " + std::to_string (r.os) + (r.delta ? " delta" : ""));
        std::unique_ptr<MorvClipAudioProcessor> p[2];
        for (int k = 0; k < 2; ++k)
        {
            p[k] = testutil::makeProcessor (2, 48000, 512);
            set (*p[k], ID::os, (float) r.os);
            set (*p[k], ID::drive, 12);
            set (*p[k], ID::knee, 0.2f);
            set (*p[k], ID::delta, r.delta ? 1.0f : 0.0f);
            // k is both the array index and the switch value: p[0] runs with the stage off, p[1]
            // with it on.
            set (*p[k], ID::tpSafe, (float) k);
            p[k]->prepareToPlay (48000, 512);
        }
        const float c = ClipMath::dbToGain (-0.5f);
        bool anyLowered = false;
        float peakOn = 0.0f, peakOff = 0.0f;
        for (int blk = 0; blk < 10; ++blk)
        {
            juce::AudioBuffer<float> off (2, 512);
            testutil::fillMusic (off, 48000, blk * 512);
            juce::AudioBuffer<float> on (off);
            testutil::process (*p[0], off);
            testutil::process (*p[1], on);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    // Where the stage must stay out, the two outputs have to be bit-identical, not
                    // merely close.
                    if (! r.stageRuns)
                        ASSERT_EQ (on.getSample (ch, i), off.getSample (ch, i));
                    // The stage may only lower a sample, never raise it; 1e-7 covers rounding.
                    ASSERT_LE (std::abs (on.getSample (ch, i)), std::abs (off.getSample (ch, i)) + 1e-7f);
                    anyLowered |= on.getSample (ch, i) != off.getSample (ch, i);
                    peakOn = std::max (peakOn, std::abs (on.getSample (ch, i)));
                    peakOff = std::max (peakOff, std::abs (off.getSample (ch, i)));
                }
        }
        EXPECT_EQ (anyLowered, r.stageRuns);
        if (r.stageRuns)
        {
            // The output without the stage has to exceed the ceiling, otherwise the bound on the
            // other processor would prove nothing.
            EXPECT_GT (peakOff, c);
            EXPECT_LE (peakOn, c * 1.000001f);
        }
    }
}

TEST (AudioPath, NonFiniteInputIsSilence)
{
    for (int os : { 0, 3 })
    {
        auto p = testutil::makeProcessor (2, 48000, 256);
        set (*p, ID::os, (float) os);
        set (*p, "p3_gain", 6);
        set (*p, "g4", 3);
        set (*p, ID::match, 1);
        // The twin has the same settings but gets 0.0 wherever p gets a NaN or an infinity, so
        // equal output means bad samples are treated as silence.
        auto q = testutil::makeProcessor (2, 48000, 256);
        set (*q, ID::os, (float) os);
        set (*q, "p3_gain", 6);
        set (*q, "g4", 3);
        set (*q, ID::match, 1);

        // The bad samples come in block 3 and 36 more blocks follow. With EQ bands and level match
        // on, a NaN kept in a filter state would surface later, and it fails ASSERT_EQ because NaN
        // equals nothing.
        for (int k = 0; k < 40; ++k)
        {
            juce::AudioBuffer<float> a (2, 256);
            testutil::fillMusic (a, 48000, k * 256);
            juce::AudioBuffer<float> b (a);
            if (k == 3)
            {
                a.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
                a.setSample (1, 20, std::numeric_limits<float>::infinity());
                a.setSample (0, 30, -std::numeric_limits<float>::infinity());
                b.setSample (0, 10, 0.0f);
                b.setSample (1, 20, 0.0f);
                b.setSample (0, 30, 0.0f);
            }
            testutil::process (*p, a);
            testutil::process (*q, b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << k << " " << ch << " " << i;
        }
        EXPECT_TRUE (std::isfinite (p->outputMeter.integrated.load()));
    }
}

TEST (AudioPath, MonoProcessorTouchesOnlyChannelZero)
{
    auto p = testutil::makeProcessor (1, 48000, 512);
    EXPECT_EQ (p->getNumProcessedChannels(), 1);
    // Strong drive makes sure that a processed second channel would differ from its copy.
    set (*p, ID::drive, 12);
    // A host handing a wider buffer than the layout: the extra channel passes untouched.
    juce::AudioBuffer<float> b (2, 512);
    testutil::fillMusic (b, 48000, 0);
    const juce::AudioBuffer<float> before (b);
    testutil::process (*p, b);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (b.getSample (1, i), before.getSample (1, i));
}

TEST (AudioPath, BusLayouts)
{
    MorvClipAudioProcessor p;
    using CS = juce::AudioChannelSet;
    struct Row { CS in, out; bool ok; };
    // Only mono to mono and stereo to stereo are accepted: input and output must be equal, and
    // equal layouts of more than two channels are still refused.
    const Row rows[] = {
        { CS::stereo(), CS::stereo(), true },     { CS::mono(), CS::mono(), true },
        { CS::mono(), CS::stereo(), false },      { CS::stereo(), CS::mono(), false },
        { CS::disabled(), CS::stereo(), false },  { CS::create5point1(), CS::create5point1(), false },
        { CS::stereo(), CS::create5point1(), false }, { CS::quadraphonic(), CS::quadraphonic(), false },
    };
    for (const auto& r : rows)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (r.in);
        l.outputBuses.add (r.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), r.ok) << r.in.getDescription() << " -> " << r.out.getDescription();
    }
    EXPECT_EQ (p.getName(), "FennikCLIPPER");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
}

TEST (AudioPath, UnpreparedProcessorPassesAudioThrough)
{
    // prepareToPlay is never called here, so the processor has to return the buffer unchanged,
    // sample for sample.
    MorvClipAudioProcessor p;
    juce::AudioBuffer<float> b (2, 100);
    testutil::fillMusic (b, 44100, 0);
    const juce::AudioBuffer<float> before (b);
    testutil::process (p, b);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (b.getSample (0, i), before.getSample (0, i));
}
