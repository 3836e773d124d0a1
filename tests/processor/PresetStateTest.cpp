/*
 * Checks the built-in programs and the saved state of the processor. A program writes a small
 * group of clipper parameters, whereas the state carries the whole parameter tree, its extra
 * properties and the program number. Where nothing else may move, a test takes a snapshot with
 * allValues, acts, and compares a second snapshot. Damaged input is built as XML and wrapped in
 * the framework's binary form, so that it reaches the checks behind the unwrapping.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using testutil::raw;
using testutil::set;

namespace
{
// Holds real-world values, not normalised ones, keyed by id. Two maps compare with exact float
// equality, so even a tiny drift counts as a change.
std::map<juce::String, float> allValues (MorvClipAudioProcessor& p)
{
    std::map<juce::String, float> m;
    for (auto* prm : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm))
            m[r->paramID] = r->convertFrom0to1 (r->getValue());
    return m;
}

juce::MemoryBlock saved (MorvClipAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

// Saved bytes of a tree given as XML text, wrapped as the framework stores it.
juce::MemoryBlock wrapXml (const juce::String& xmlText)
{
    juce::MemoryBlock mb;
    auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr);
    // Puts the framework's header in front of the text. getXmlFromBinary looks for that header and
    // gives null without it.
    juce::AudioProcessor::copyXmlToBinary (*xml, mb);
    return mb;
}

// Moves every parameter away from its default, deterministically.
void moveEverything (MorvClipAudioProcessor& p)
{
    int k = 0;
    for (auto* prm : p.getParameters())
    {
        ++k;
        prm->beginChangeGesture();
        // Steps of 0.37 wrapped into 0 to 1 give 0.48, 0.85, 0.22 and so on, so neighbours differ
        // and each run gets the same values.
        prm->setValueNotifyingHost (std::fmod (0.37f * (float) k + 0.11f, 1.0f));
        prm->endChangeGesture();
    }
}
} // namespace

TEST (Programs, NamesAndBounds)
{
    MorvClipAudioProcessor p;
    const char* names[] = { "Init", "Transparant", "House Warm", "House Loud", "Techno Punch", "Hard Techno Slam",
                            "Hard Techno Destroy", "Hardstyle Euphoric", "Hardstyle Kick", "Raw Power", "Raw Screech",
                            "Hardcore Mainstage", "Hardcore Gabber", "Uptempo Mild", "Uptempo Terror" };
    ASSERT_EQ (p.getNumPrograms(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (names[i]));
    // An index on either side of the list gives an empty name, not the nearest program's name.
    EXPECT_TRUE (p.getProgramName (15).isEmpty());
    EXPECT_TRUE (p.getProgramName (-1).isEmpty());
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // Program names are fixed, so a rename from the host is accepted and has no effect.
    p.changeProgramName (2, "Renamed");
    EXPECT_EQ (p.getProgramName (2), "House Warm");

    const auto before = allValues (p);
    // Choosing a program outside the list is ignored as a whole: neither the current index nor any
    // parameter moves.
    p.setCurrentProgram (15);
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (allValues (p), before);
}

TEST (Programs, ChoosingSetsOnlyTheClipperCharacter)
{
    MorvClipAudioProcessor p;
    moveEverything (p);
    // Delta is the eighth parameter, so moveEverything gives it 8 x 0.37 + 0.11 = 3.07, wrapped to
    // 0.07, which leaves it off. It is switched on here so that the program's reset to 0 can be
    // seen.
    set (p, ID::delta, 1.0f);
    const auto before = allValues (p);

    p.setCurrentProgram (6); // Hard Techno Destroy
    EXPECT_EQ (p.getCurrentProgram(), 6);

    const std::map<juce::String, float> expected {
        { "drive", 12.0f }, { "ceiling", -0.3f }, { "knee", 0.05f }, { "grade", 5.0f }, { "style", 2.0f },
        { "oversampling", 2.0f }, { "mix", 100.0f }, { "output", 0.0f }, { "delta", 0.0f } };
    // Ids in the table must reach the program's value within a tolerance. The others, such as the
    // EQ bands or the target, must be bit for bit what they were.
    for (const auto& [id, value] : allValues (p))
    {
        if (auto it = expected.find (id); it != expected.end())
            EXPECT_NEAR (value, it->second, 1e-4f) << id;
        else
            EXPECT_EQ (value, before.at (id)) << id << " must not change";
    }
}

TEST (Programs, EveryProgramIsApplied)
{
    struct Row { int program; float drive, ceiling, knee; int grade, style, os; };
    // Columns follow Row: drive, ceiling, knee, grade, style, oversampling. Program 0 repeats the
    // parameter defaults, and program 6 has the test above to itself. One processor runs through
    // the rows, so each program must overwrite what the previous one left.
    const Row rows[] = {
        { 0, 0, -0.5f, 0.35f, 3, 2, 1 },  { 1, 0, -1.0f, 0.85f, 1, 0, 1 },  { 2, 3, -1.0f, 0.60f, 2, 0, 1 },
        { 3, 6, -0.8f, 0.45f, 3, 0, 1 },  { 4, 6, -0.5f, 0.35f, 3, 1, 1 },  { 5, 9, -0.3f, 0.20f, 4, 2, 2 },
        { 7, 8, -0.3f, 0.25f, 4, 3, 2 },  { 8, 10, -0.3f, 0.15f, 4, 3, 2 }, { 9, 11, -0.3f, 0.10f, 5, 4, 2 },
        { 10, 13, -0.3f, 0.05f, 5, 4, 2 }, { 11, 9, -0.3f, 0.20f, 4, 5, 2 }, { 12, 12, -0.3f, 0.10f, 5, 5, 2 },
        { 13, 10, -0.3f, 0.15f, 4, 6, 2 }, { 14, 14, -0.3f, 0.05f, 5, 6, 2 },
    };
    MorvClipAudioProcessor p;
    for (const auto& r : rows)
    {
        p.setCurrentProgram (r.program);
        EXPECT_NEAR (raw (p, ID::drive), r.drive, 1e-4f) << r.program;
        EXPECT_NEAR (raw (p, ID::ceiling), r.ceiling, 1e-4f) << r.program;
        EXPECT_NEAR (raw (p, ID::knee), r.knee, 1e-4f) << r.program;
        EXPECT_EQ ((int) raw (p, ID::grade), r.grade) << r.program;
        EXPECT_EQ ((int) raw (p, ID::style), r.style) << r.program;
        EXPECT_EQ ((int) raw (p, ID::os), r.os) << r.program;
    }
}

TEST (State, RoundTripIntoAFreshInstance)
{
    MorvClipAudioProcessor a;
    moveEverything (a);
    // The program comes before the single edit below, so the saved state holds a program number
    // together with a value set by hand.
    a.setCurrentProgram (3);
    set (a, ID::geq (5), 4.5f);
    // view3d is a plain property of the tree, not a parameter; it must travel with the state all
    // the same.
    a.apvts.state.setProperty ("view3d", true, nullptr);
    const auto bytes = saved (a);

    MorvClipAudioProcessor b;
    b.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (b.getCurrentProgram(), 3);
    EXPECT_EQ (allValues (b), allValues (a));
    EXPECT_TRUE ((bool) b.apvts.state.getProperty ("view3d", false));

    // The saved XML is the parameter tree under the root "MorvCLIP" with the program.
    auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("MorvCLIP"));
    EXPECT_EQ (xml->getIntAttribute ("program", -1), 3);
    EXPECT_FALSE (a.apvts.state.hasProperty ("program")); // only the saved copy carries it
}

TEST (State, DamagedOrForeignDataChangesNothing)
{
    MorvClipAudioProcessor p;
    moveEverything (p);
    // Program 4 differs from the starting program 0, so a load that wrongly resets the index is
    // noticed.
    p.setCurrentProgram (4);
    const auto before = allValues (p);
    const auto good = saved (p);

    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back();                                                       // empty
    bad.emplace_back (good.getData(), good.getSize() / 2);                    // truncated
    // This one unwraps and parses without trouble; only its root tag tells that it belongs to
    // something else.
    bad.emplace_back (wrapXml ("<OtherPlugin program=\"2\"><PARAM id=\"drive\" value=\"9\"/></OtherPlugin>"));
    {
        juce::MemoryBlock garbage (977);
        // The fixed seed makes the garbage the same in each run, so a failure can be repeated.
        juce::Random rng (7);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) rng.nextInt (256);
        bad.push_back (garbage);
    }
    {
        const char text[] = "<MorvCLIP><PARAM id=\"drive\" value=\"9\"/></MorvCLIP>";
        juce::MemoryBlock plainText;
        // The final zero of the literal is not part of the text, hence the minus one.
        plainText.append (text, sizeof (text) - 1);
        bad.push_back (plainText); // not in the framework's wrapper
    }

    // The same processor takes all the blocks in turn, so a change let in by one of them would
    // also fail the later rounds.
    for (const auto& b : bad)
    {
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (allValues (p), before);
        EXPECT_EQ (p.getCurrentProgram(), 4);
    }
    // A null pointer with a positive size and a negative size with a valid pointer must both be
    // refused before any byte is read.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (good.getData(), -5);
    EXPECT_EQ (allValues (p), before);
}

TEST (State, DamagedValuesAreMendedParameterByParameter)
{
    MorvClipAudioProcessor p;
    // These starting values differ from the defaults (drive 5 against 0, knee 0.5 against 0.35),
    // so keeping the current value can be told apart from falling back to the default.
    set (p, ID::drive, 5.0f);
    set (p, ID::knee, 0.5f);
    set (p, ID::output, -3.0f);
    set (p, ID::mix, 80.0f);
    set (p, ID::geq (3), 2.0f);

    // Infinity still has a direction and clamps to the end of the range, here 0 for the ceiling.
    // NaN has none, so the parameter keeps what it had. One bad entry must not stop the others
    // from loading.
    const auto state = wrapXml (
        "<MorvCLIP program=\"99\">"
        "<PARAM id=\"drive\" value=\"nan\"/>"          // not a number: keeps 5
        "<PARAM id=\"ceiling\" value=\"inf\"/>"        // clamps to 0
        "<PARAM id=\"knee\" value=\"abc\"/>"           // not a number: keeps 0.5
        "<PARAM id=\"output\"/>"                       // no value: keeps -3
        "<PARAM id=\"grade\" value=\"9\"/>"            // clamps to 5
        "<PARAM id=\"p2_freq\" value=\"-1e30\"/>"      // clamps to 20
        "<PARAM id=\"g3\" value=\"7\"/>"               // first of two wins
        "<PARAM id=\"g3\" value=\"-7\"/>"
        "<PARAM id=\"driveRenamed\" value=\"3\"/>"     // unknown id: ignored
        "</MorvCLIP>");
    p.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (raw (p, ID::drive), 5.0f);
    EXPECT_FLOAT_EQ (raw (p, ID::ceiling), 0.0f);
    EXPECT_FLOAT_EQ (raw (p, ID::knee), 0.5f);
    EXPECT_FLOAT_EQ (raw (p, ID::output), -3.0f);
    EXPECT_FLOAT_EQ (raw (p, ID::mix), 80.0f); // missing child: current value stays
    EXPECT_EQ ((int) raw (p, ID::grade), 5);
    EXPECT_FLOAT_EQ (raw (p, ID::peq (2, "_freq")), 20.0f);
    EXPECT_FLOAT_EQ (raw (p, ID::geq (3)), 7.0f);
    EXPECT_EQ (p.getCurrentProgram(), 0); // a program outside the list restores as the first

    for (auto* prm : p.getParameters())
        EXPECT_TRUE (std::isfinite (prm->getValue()));

    // Saving again writes one child per parameter with finite values.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved (p).getData(), (int) saved (p).getSize());
    ASSERT_NE (xml, nullptr);
    int g3Children = 0;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "g3")
            ++g3Children;
    // The second g3 must not survive in the tree, or it would be written out again with the next
    // save.
    EXPECT_EQ (g3Children, 1);
}

TEST (State, RestoringDoesNotApplyTheNamedProgram)
{
    MorvClipAudioProcessor a;
    a.setCurrentProgram (5);
    // Program 5 sets drive to 9, and this edit takes it to -7. If loading applied the program
    // again, the edit would be lost and drive would read 9.
    set (a, ID::drive, -7.0f);
    const auto bytes = saved (a);

    MorvClipAudioProcessor b;
    b.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (b.getCurrentProgram(), 5);
    EXPECT_FLOAT_EQ (raw (b, ID::drive), -7.0f);
}
