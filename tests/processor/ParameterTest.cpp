/*
 * Pins down the processor's parameter list as a host sees it: order, ids, names, defaults, ranges,
 * choice lists and displayed texts. A test that needs a processor builds its own, so values start
 * from their defaults and nothing carries over. The two helpers find a parameter by id in apvts
 * and turn a real-world value into display text by way of the normalised 0 to 1 scale. The last
 * test needs no processor, because it calls the static functions that turn raw floats into table
 * indices.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace
{
// The processor keeps ownership, so the reference must not outlive p. The streamed id names the
// parameter when the lookup fails.
juce::RangedAudioParameter& param (MorvClipAudioProcessor& p, const juce::String& id)
{
    auto* r = p.apvts.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

// getText expects a normalised value, so the real one is converted first. The parameter itself is
// not moved; 64 is the longest text accepted.
juce::String textOf (MorvClipAudioProcessor& p, const juce::String& id, float value)
{
    auto& r = param (p, id);
    return r.getText (r.convertTo0to1 (value), 64);
}
} // namespace

// The order is a contract, as hosts may address parameters by index. A new parameter anywhere but
// at the end shifts those behind it.
TEST (Parameters, SeventyFiveInHostOrder)
{
    MorvClipAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 75);

    juce::StringArray expected { "drive", "ceiling", "knee", "grade", "output", "mix", "oversampling", "delta",
                                 "compare", "levelmatch", "tpsafe", "target", "style", "peq_on", "geq_on" };
    // 15 single parameters, 8 bands of 5 and 20 gains make 75. So p1_on sits at index 15, p8_q at
    // 54, g1 at 55 and g20 at 74.
    for (int b = 1; b <= 8; ++b)
        for (auto* suffix : { "_on", "_type", "_freq", "_gain", "_q" })
            expected.add ("p" + juce::String (b) + suffix);
    for (int b = 1; b <= 20; ++b)
        expected.add ("g" + juce::String (b));

    for (int i = 0; i < 75; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, expected[i]) << "index " << i;
        // JUCE uses the version hint when it orders Audio Unit parameters, so the hint belongs to
        // the same contract as the index.
        EXPECT_EQ (withId->getVersionHint(), 1);
    }
}

TEST (Parameters, NamesDefaultsAndChoices)
{
    MorvClipAudioProcessor p;
    struct Row { const char* id; const char* name; float defaultValue; };
    // For choice parameters the default is an index into the list: target 7 is "Beatport / Club",
    // style 2 is "Hard Techno" and oversampling 1 is "2x".
    const Row rows[] = {
        { "drive", "Drive", 0.0f },           { "ceiling", "Ceiling", -0.5f },   { "knee", "Knee", 0.35f },
        { "grade", "Grade", 3.0f },           { "output", "Output", 0.0f },      { "mix", "Mix", 100.0f },
        { "oversampling", "Oversampling", 1.0f }, { "delta", "Delta", 0.0f },   { "compare", "A/B Nu", 0.0f },
        { "levelmatch", "Level Match", 0.0f }, { "tpsafe", "TP Safe", 1.0f },   { "target", "Target", 7.0f },
        { "style", "Style", 2.0f },           { "peq_on", "8-Band EQ", 1.0f },   { "geq_on", "20-Band EQ", 1.0f },
        { "p1_on", "EQ1 On", 0.0f },          { "p1_type", "EQ1 Type", 3.0f },   { "p1_freq", "EQ1 Freq", 25.0f },
        { "p2_type", "EQ2 Type", 1.0f },      { "p2_freq", "EQ2 Freq", 60.0f },  { "p3_freq", "EQ3 Freq", 120.0f },
        { "p3_type", "EQ3 Type", 0.0f },      { "p5_freq", "EQ5 Freq", 1000.0f }, { "p7_type", "EQ7 Type", 2.0f },
        { "p7_freq", "EQ7 Freq", 10000.0f },  { "p8_on", "EQ8 On", 0.0f },       { "p8_type", "EQ8 Type", 4.0f },
        { "p8_freq", "EQ8 Freq", 20000.0f },  { "p4_gain", "EQ4 Gain", 0.0f },   { "p6_q", "EQ6 Q", 0.71f },
        { "p2_on", "EQ2 On", 1.0f },          { "g1", "GEQ 25 Hz", 0.0f },       { "g12", "GEQ 1.13 kHz", 0.0f },
        { "g16", "GEQ 4.53 kHz", 0.0f },      { "g18", "GEQ 9.05 kHz", 0.0f },   { "g19", "GEQ 12.8 kHz", 0.0f },
        { "g20", "GEQ 18.1 kHz", 0.0f },
    };
    for (const auto& r : rows)
    {
        auto& prm = param (p, r.id);
        EXPECT_EQ (prm.getName (100), juce::String (r.name)) << r.id;
        // getDefaultValue is normalised, so it goes back through the range before the comparison;
        // the tolerance absorbs the float rounding of that trip.
        EXPECT_NEAR (prm.convertFrom0to1 (prm.getDefaultValue()), r.defaultValue, 1e-4f) << r.id;
        EXPECT_NEAR (testutil::raw (p, r.id), r.defaultValue, 1e-4f) << r.id;
    }

    auto* target = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "target"));
    ASSERT_NE (target, nullptr);
    ASSERT_EQ (target->choices.size(), 11);
    EXPECT_EQ (target->choices[0], "Spotify");
    EXPECT_EQ (target->choices[7], "Beatport / Club");
    EXPECT_EQ (target->choices[10], "Hardcore / Uptempo");

    auto* style = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "style"));
    ASSERT_NE (style, nullptr);
    EXPECT_EQ (style->choices, MorvClipAudioProcessor::styleNames());
    // The literal list pins the order as well. Programs store a style as an index, so swapping two
    // names would silently change what they select.
    EXPECT_EQ (style->choices.joinIntoString (","), "House,Techno,Hard Techno,Hardstyle,Raw,Hardcore,Uptempo");

    auto* type = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "p4_type"));
    ASSERT_NE (type, nullptr);
    EXPECT_EQ (type->choices.joinIntoString (","), "Bell,Low Shelf,High Shelf,Low Cut,High Cut,Notch");

    auto* os = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "oversampling"));
    ASSERT_NE (os, nullptr);
    EXPECT_EQ (os->choices.joinIntoString (","), "1x,2x,4x,8x");
}

TEST (Parameters, GraphicBandNamesFollowTheCentreFrequencies)
{
    MorvClipAudioProcessor p;
    // Neighbouring bands lie half an octave apart, so every second one doubles: 25, 50, 100 Hz.
    // Names use whole hertz below 1 kHz and three significant digits above.
    const char* names[] = { "25 Hz", "35 Hz", "50 Hz", "71 Hz", "100 Hz", "141 Hz", "200 Hz", "283 Hz", "400 Hz",
                            "566 Hz", "800 Hz", "1.13 kHz", "1.60 kHz", "2.26 kHz", "3.20 kHz", "4.53 kHz",
                            "6.40 kHz", "9.05 kHz", "12.8 kHz", "18.1 kHz" };
    for (int b = 1; b <= 20; ++b)
        EXPECT_EQ (param (p, ID::geq (b)).getName (100), "GEQ " + juce::String (names[b - 1]));
}

TEST (Parameters, ValueTexts)
{
    MorvClipAudioProcessor p;
    struct Row { const char* id; float value; const char* text; };
    // The rows sit on the edges of the formatting. Zero takes no plus sign. The unit is chosen
    // before rounding, so 999.6 stays "1000 Hz" while 1000 becomes "1.00 kHz", and from 10 kHz one
    // decimal is left. Knee runs to 1 and is scaled to percent, whereas mix already runs to 100.
    const Row rows[] = {
        { "ceiling", 0.0f, "0.0 dB" },      { "drive", 24.0f, "+24.0 dB" },    { "drive", 3.0f, "+3.0 dB" },
        { "ceiling", -0.5f, "-0.5 dB" },    { "output", -24.0f, "-24.0 dB" },   { "p2_gain", 1.26f, "+1.3 dB" },
        { "mix", 100.0f, "100 %" },         { "mix", 49.6f, "50 %" },           { "knee", 0.35f, "35 %" },
        { "knee", 1.0f, "100 %" },          { "p1_freq", 630.0f, "630 Hz" },    { "p1_freq", 999.6f, "1000 Hz" },
        { "p1_freq", 1000.0f, "1.00 kHz" }, { "p1_freq", 4525.0f, "4.53 kHz" }, { "p1_freq", 10000.0f, "10.0 kHz" },
        { "p1_freq", 12800.0f, "12.8 kHz" }, { "p1_freq", 20.0f, "20 Hz" },     { "p1_q", 0.71f, "0.71" },
        { "p1_q", 12.0f, "12.00" },         { "grade", 1.0f, "1* ZACHT" },      { "grade", 3.0f, "3* PUNCH" },
        { "grade", 5.0f, "5* BRUUT" },      { "g7", -12.0f, "-12.0 dB" },       { "oversampling", 2.0f, "4x" },
        { "target", 7.0f, "Beatport / Club" }, { "style", 6.0f, "Uptempo" },   { "p3_type", 5.0f, "Notch" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (textOf (p, r.id, r.value), juce::String (r.text)) << r.id << " = " << r.value;
}

TEST (Parameters, SkewedBandRangesCentreOnTheirMidpoint)
{
    MorvClipAudioProcessor p;
    for (int b = 1; b <= 8; ++b)
    {
        // Half of the control's travel lies below 630 Hz, so the low end gets as much room as the
        // high end.
        EXPECT_NEAR (param (p, ID::peq (b, "_freq")).convertFrom0to1 (0.5f), 630.0f, 0.05f);
        EXPECT_NEAR (param (p, ID::peq (b, "_q")).convertFrom0to1 (0.5f), 1.0f, 0.001f);
    }
}

TEST (Parameters, ChoicesAreReadByTruncation)
{
    // Platform and style selection never index outside their tables.
    struct Row { float raw; int platform; int style; };
    // With 11 platforms and 7 styles, 7.5 truncates to platform 7 but stops at style 6. Converting
    // NaN or a huge float straight to int is undefined in C++, so limits have to apply before the
    // cast. Infinity falls back to 0, not to the last entry.
    const Row rows[] = {
        { -5.0f, 0, 0 }, { -0.5f, 0, 0 }, { 0.0f, 0, 0 }, { 3.9f, 3, 3 }, { 6.99f, 6, 6 },
        { 7.5f, 7, 6 }, { 10.0f, 10, 6 }, { 11.0f, 10, 6 }, { 1.0e9f, 10, 6 },
        { std::numeric_limits<float>::quiet_NaN(), 0, 0 }, { std::numeric_limits<float>::infinity(), 0, 0 },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (MorvClipAudioProcessor::platformIndex (r.raw), r.platform) << r.raw;
        EXPECT_EQ (MorvClipAudioProcessor::styleIndex (r.raw), r.style) << r.raw;
    }
}
