// presets and params: the listings against the processor itself.

#include "CliTestSupport.h"

using namespace clitest;

namespace
{
// Loads every program into a real processor and compares each JSON row with the parameter values
// that result, so retuning a preset needs no edit here, while adding one changes the counts 15 and
// 16.
TEST (CliListing, PresetsAreTheProcessorsPrograms)
{
    TempDir dir;
    const auto r = runCli (dir.get(), { "presets", "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto list = parseJson (r.out);
    // Fatal, because the loop below indexes rows 0 to 14.
    ASSERT_EQ (list.size(), 15);

    MorvClipAudioProcessor p;
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (i);
        // Has to come before the reads below, which take whatever program is current.
        p.setCurrentProgram (i);
        const auto& e = list[i];
        EXPECT_EQ ((int) e["index"], i);
        EXPECT_EQ (e["name"].toString(), p.getProgramName (i));
        EXPECT_NEAR ((double) e["drive"], p.apvts.getRawParameterValue (ID::drive)->load(), 1e-4);
        EXPECT_NEAR ((double) e["ceiling"], p.apvts.getRawParameterValue (ID::ceiling)->load(), 1e-4);
        EXPECT_NEAR ((double) e["knee"], p.apvts.getRawParameterValue (ID::knee)->load(), 1e-4);
        EXPECT_EQ ((int) e["grade"], (int) p.apvts.getRawParameterValue (ID::grade)->load());
        // A choice parameter's raw value is its index stored as a float, so the cast picks the
        // label: for oversampling, 2 gives "4x".
        EXPECT_EQ (e["style"].toString(), MorvClipAudioProcessor::styleNames()[(int) p.apvts.getRawParameterValue (ID::style)->load()]);
        EXPECT_EQ (e["oversampling"].toString(), juce::StringArray ({ "1x", "2x", "4x", "8x" })[(int) p.apvts.getRawParameterValue (ID::os)->load()]);
    }

    const auto text = runCli (dir.get(), { "presets" });
    ASSERT_EQ (text.status, 0);
    EXPECT_EQ (text.errLines().size(), 0u);
    juce::StringArray lines;
    lines.addLines (juce::String (text.out));
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 16); // a header and 15 rows
    EXPECT_TRUE (lines[7].contains ("Hard Techno Destroy"));
}

TEST (CliListing, ParamsAreTheProcessorsParameters)
{
    TempDir dir;
    const auto r = runCli (dir.get(), { "params", "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto list = parseJson (r.out);

    MorvClipAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (list.size(), 75);
    ASSERT_EQ (params.size(), 75);

    for (int i = 0; i < 75; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const auto& e = list[i];
        SCOPED_TRACE (param->getParameterID());
        EXPECT_EQ (e["id"].toString(), param->getParameterID());
        EXPECT_EQ (e["name"].toString(), param->getName (100));
        // The stored default is normalised to 0..1; this turns it into real units, which for a
        // choice is its index and for a bool 0 or 1.
        const float def = param->convertFrom0to1 (param->getDefaultValue());

        // Choice and bool parameters are ranged parameters too, so both are ruled out before the
        // numeric branch compares min and max.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        {
            EXPECT_EQ (e["kind"].toString(), "choice");
            ASSERT_EQ (e["choices"].size(), choice->choices.size());
            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ (e["choices"][c].toString(), choice->choices[c]);
            EXPECT_EQ (e["default"].toString(), choice->choices[(int) def]);
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
        {
            EXPECT_EQ (e["kind"].toString(), "bool");
            EXPECT_EQ ((bool) e["default"], def > 0.5f);
        }
        else
        {
            const auto& range = param->getNormalisableRange();
            EXPECT_NEAR ((double) e["min"], range.start, 1e-6);
            EXPECT_NEAR ((double) e["max"], range.end, 1e-6);
            EXPECT_NEAR ((double) e["default"], def, 1e-4);
        }
    }

    // These indices are positions in the processor's parameter order: inserting or moving a
    // parameter shifts them, even when the loop above still passes.
    const struct { int index; const char* unit; } units[] = { { 0, "dB" }, { 1, "dBFS" }, { 5, "%" }, { 17, "Hz" }, { 18, "dB" }, { 74, "dB" } };
    for (const auto& u : units)
        EXPECT_EQ (list[u.index]["unit"].toString(), u.unit) << list[u.index]["id"].toString();
    // Void means the row has no unit value at all; an empty string would fail.
    EXPECT_TRUE (list[2]["unit"].isVoid()); // knee: a fraction

    const auto text = runCli (dir.get(), { "params" });
    ASSERT_EQ (text.status, 0);
    juce::StringArray lines;
    lines.addLines (juce::String (text.out));
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 76);
    EXPECT_TRUE (lines[1].startsWith ("drive"));
    EXPECT_TRUE (lines[75].startsWith ("g20"));
}

} // namespace
