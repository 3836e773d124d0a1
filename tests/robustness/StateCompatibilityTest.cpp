// State saved by users must load in every later version. The files in golden/
// were saved by version 1.0.0 (see MakeGoldenStates.cpp) and are never rewritten;
// what each one must restore to is spelled out here, independent of the code's
// current defaults and presets. When a later version adds parameters, the files
// simply do not hold them; everything they do hold must still come back.

#include <gtest/gtest.h>

#include "processor/TestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using Values = std::map<std::string, float>;

juce::File goldenFile (const char* name)
{
    return juce::File (FENNIK_GOLDEN_DIR).getChildFile (name);
}

juce::MemoryBlock load (const char* name)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (goldenFile (name).loadFileAsData (data)) << goldenFile (name).getFullPathName();
    EXPECT_GT (data.getSize(), 0u) << name;
    return data;
}

// What version 1.0.0 saved for a fresh instance.
Values defaults()
{
    Values v {
        { "drive", 0.0f }, { "ceiling", -0.5f }, { "knee", 0.35f }, { "grade", 3.0f }, { "output", 0.0f },
        { "mix", 100.0f }, { "oversampling", 1.0f }, { "delta", 0.0f }, { "compare", 0.0f }, { "levelmatch", 0.0f },
        { "tpsafe", 1.0f }, { "target", 7.0f }, { "style", 2.0f }, { "peq_on", 1.0f }, { "geq_on", 1.0f },
    };
    struct Band { float on, type, freq; };
    const Band bands[8] = { { 0, 3, 25 }, { 1, 1, 60 }, { 1, 0, 120 }, { 1, 0, 300 },
                            { 1, 0, 1000 }, { 1, 0, 3000 }, { 1, 2, 10000 }, { 0, 4, 20000 } };
    for (int b = 0; b < 8; ++b)
    {
        const auto p = "p" + std::to_string (b + 1);
        v[p + "_on"] = bands[b].on;
        v[p + "_type"] = bands[b].type;
        v[p + "_freq"] = bands[b].freq;
        v[p + "_gain"] = 0.0f;
        v[p + "_q"] = 0.71f;
    }
    for (int b = 1; b <= 20; ++b)
        v["g" + std::to_string (b)] = 0.0f;
    return v;
}

// The factory programs of version 1.0.0 on top of the defaults.
Values program (int index)
{
    struct Row { float drive, ceiling, knee, grade, style, os; };
    const Row rows[15] = {
        { 0, -0.5f, 0.35f, 3, 2, 1 },  { 0, -1.0f, 0.85f, 1, 0, 1 },  { 3, -1.0f, 0.60f, 2, 0, 1 },
        { 6, -0.8f, 0.45f, 3, 0, 1 },  { 6, -0.5f, 0.35f, 3, 1, 1 },  { 9, -0.3f, 0.20f, 4, 2, 2 },
        { 12, -0.3f, 0.05f, 5, 2, 2 }, { 8, -0.3f, 0.25f, 4, 3, 2 },  { 10, -0.3f, 0.15f, 4, 3, 2 },
        { 11, -0.3f, 0.10f, 5, 4, 2 }, { 13, -0.3f, 0.05f, 5, 4, 2 }, { 9, -0.3f, 0.20f, 4, 5, 2 },
        { 12, -0.3f, 0.10f, 5, 5, 2 }, { 10, -0.3f, 0.15f, 4, 6, 2 }, { 14, -0.3f, 0.05f, 5, 6, 2 },
    };
    auto v = defaults();
    const auto& r = rows[index];
    v["drive"] = r.drive;
    v["ceiling"] = r.ceiling;
    v["knee"] = r.knee;
    v["grade"] = r.grade;
    v["style"] = r.style;
    v["oversampling"] = r.os;
    return v;
}

// Every parameter away from its default.
Values everyParameter()
{
    // clang-format off
    return {
        { "drive", 7.25f }, { "ceiling", -3.5f }, { "knee", 0.625f }, { "grade", 2 }, { "output", -6.5f },
        { "mix", 42.5f }, { "oversampling", 3 }, { "delta", 1 }, { "compare", 1 }, { "levelmatch", 1 },
        { "tpsafe", 0 }, { "target", 3 }, { "style", 5 }, { "peq_on", 0 }, { "geq_on", 0 },
        { "p1_on", 1 }, { "p1_type", 0 }, { "p1_freq", 40.0f },    { "p1_gain", 1.5f },  { "p1_q", 2.0f },
        { "p2_on", 0 }, { "p2_type", 5 }, { "p2_freq", 90.0f },    { "p2_gain", -2.5f }, { "p2_q", 0.5f },
        { "p3_on", 0 }, { "p3_type", 1 }, { "p3_freq", 250.0f },   { "p3_gain", 3.5f },  { "p3_q", 4.0f },
        { "p4_on", 0 }, { "p4_type", 2 }, { "p4_freq", 500.0f },   { "p4_gain", -4.5f }, { "p4_q", 0.25f },
        { "p5_on", 0 }, { "p5_type", 3 }, { "p5_freq", 2000.0f },  { "p5_gain", 5.5f },  { "p5_q", 8.0f },
        { "p6_on", 0 }, { "p6_type", 4 }, { "p6_freq", 5000.0f },  { "p6_gain", -6.5f }, { "p6_q", 1.5f },
        { "p7_on", 0 }, { "p7_type", 0 }, { "p7_freq", 8000.0f },  { "p7_gain", 7.5f },  { "p7_q", 3.0f },
        { "p8_on", 1 }, { "p8_type", 1 }, { "p8_freq", 16000.0f }, { "p8_gain", -8.5f }, { "p8_q", 6.0f },
        { "g1", -11.5f }, { "g2", -10.25f }, { "g3", -9.0f }, { "g4", -7.75f }, { "g5", -6.5f },
        { "g6", -5.25f }, { "g7", -4.0f }, { "g8", -2.75f }, { "g9", -1.5f }, { "g10", -0.25f },
        { "g11", 1.0f }, { "g12", 2.25f }, { "g13", 3.5f }, { "g14", 4.75f }, { "g15", 6.0f },
        { "g16", 7.25f }, { "g17", 8.5f }, { "g18", 9.75f }, { "g19", 11.0f }, { "g20", 12.0f },
    };
    // clang-format on
}

// A restored value is the saved one up to float rounding of the parameter's own
// conversion; a step of the parameter's grid (0.001 and up) is far outside that.
void expectValues (MorvClipAudioProcessor& p, const Values& expected, const std::string& what)
{
    for (const auto& [id, value] : expected)
    {
        auto* v = p.apvts.getRawParameterValue (juce::String (id));
        ASSERT_NE (v, nullptr) << what << ": no parameter " << id;
        EXPECT_NEAR (v->load(), value, 1.0e-5f * std::max (1.0f, std::abs (value))) << what << ": " << id;
    }
}

bool view3d (const MorvClipAudioProcessor& p)
{
    return (bool) p.apvts.state.getProperty ("view3d", false);
}

juce::MemoryBlock saved (MorvClipAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

void restore (MorvClipAudioProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation (data.getData(), (int) data.getSize());
}

struct GoldenCase
{
    std::string file;
    Values values;
    int program;
    bool view3d;
};

void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.file; }

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    cases.push_back ({ "defaults.state", defaults(), 0, false });
    for (int i = 0; i < 15; ++i)
    {
        char name[32];
        std::snprintf (name, sizeof (name), "program-%02d.state", i);
        cases.push_back ({ name, program (i), i, false });
    }
    cases.push_back ({ "every-parameter.state", everyParameter(), 9, false });
    cases.push_back ({ "view3d.state", program (12), 12, true });
    return cases;
}

class GoldenState : public ::testing::TestWithParam<GoldenCase>
{
};
} // namespace

TEST_P (GoldenState, RestoresExactlyWhatWasSaved)
{
    const auto& c = GetParam();
    const auto data = load (c.file.c_str());
    ASSERT_FALSE (HasFailure());

    // Into a fresh instance, as a host loading a project does.
    MorvClipAudioProcessor fresh;
    restore (fresh, data);
    expectValues (fresh, c.values, c.file + " into a fresh instance");
    EXPECT_EQ (fresh.getCurrentProgram(), c.program);
    EXPECT_EQ (view3d (fresh), c.view3d);

    // Into an instance whose every setting differs: nothing of the old state shows.
    MorvClipAudioProcessor used;
    restore (used, load (c.file == "every-parameter.state" ? "program-06.state" : "every-parameter.state"));
    used.apvts.state.setProperty ("view3d", ! c.view3d, nullptr);
    restore (used, data);
    expectValues (used, c.values, c.file + " over other settings");
    EXPECT_EQ (used.getCurrentProgram(), c.program);
    EXPECT_EQ (view3d (used), c.view3d);

    // Saved again by this version and restored once more: still the same.
    MorvClipAudioProcessor again;
    restore (again, saved (fresh));
    expectValues (again, c.values, c.file + " saved again");
    EXPECT_EQ (again.getCurrentProgram(), c.program);
    EXPECT_EQ (view3d (again), c.view3d);
}

INSTANTIATE_TEST_SUITE_P (Files, GoldenState, ::testing::ValuesIn (goldenCases()),
                          [] (const ::testing::TestParamInfo<GoldenCase>& param)
                          {
                              auto name = param.param.file.substr (0, param.param.file.find ('.'));
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });

//==============================================================================
// Damaged children in an otherwise good state: what can be restored is, every
// other parameter keeps the value it had.

namespace
{
enum class Damage
{
    none,
    missing,        // the child is gone
    renamed,        // its id no longer names a parameter
    wrongCase,      // ids are case-sensitive
    noValue,        // the value attribute is gone
    text,           // a value that is not a number
    empty,          // an empty value
    decimalComma,   // "1,5": not a number as a whole
    notANumber,     // "nan"
    duplicateAfter, // a second child with another value follows: the first counts
    duplicateFirst  // a child with another value comes first: it counts
};

const char* nameOf (Damage d)
{
    switch (d)
    {
        case Damage::none: return "none";
        case Damage::missing: return "missing";
        case Damage::renamed: return "renamed";
        case Damage::wrongCase: return "wrongCase";
        case Damage::noValue: return "noValue";
        case Damage::text: return "text";
        case Damage::empty: return "empty";
        case Damage::decimalComma: return "decimalComma";
        case Damage::notANumber: return "notANumber";
        case Damage::duplicateAfter: return "duplicateAfter";
        case Damage::duplicateFirst: return "duplicateFirst";
    }
    return "?";
}

constexpr Damage allDamages[] = { Damage::missing, Damage::renamed, Damage::wrongCase, Damage::noValue,
                                  Damage::text, Damage::empty, Damage::decimalComma, Damage::notANumber,
                                  Damage::duplicateAfter, Damage::duplicateFirst };

// A legal value of p, other than `avoid` and, where the parameter has a third
// value, other than `alsoAvoid`.
float otherValue (const juce::RangedAudioParameter& p, float avoid, float alsoAvoid)
{
    float fallback = avoid;
    for (float normalised : { 0.3f, 0.7f, 0.0f, 1.0f })
    {
        const float v = p.convertFrom0to1 (normalised);
        if (std::abs (v - avoid) > 1.0e-3f && std::abs (v - alsoAvoid) > 1.0e-3f)
            return v;
        if (std::abs (v - avoid) > 1.0e-3f)
            fallback = v;
    }
    return fallback;
}

int indexOf (const juce::XmlElement& parent, const juce::XmlElement* child)
{
    for (int i = 0; i < parent.getNumChildElements(); ++i)
        if (parent.getChildElement (i) == child)
            return i;
    return -1;
}

struct Damaged
{
    juce::MemoryBlock data;
    Values expected; // what every parameter reads after restoring `data`
};

// every-parameter.state with damageOf(k) applied to its k-th parameter child,
// and what each parameter must read after restoring that over a processor whose
// values are `current`.
Damaged damage (const Values& current, const std::function<Damage (int)>& damageOf)
{
    const auto golden = load ("every-parameter.state");
    auto xml = juce::AudioProcessor::getXmlFromBinary (golden.getData(), (int) golden.getSize());
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return {};

    MorvClipAudioProcessor ranges;
    const auto fileValues = everyParameter();
    Damaged out;

    std::vector<juce::XmlElement*> children;
    for (auto* child : xml->getChildIterator())
        children.push_back (child);

    int k = 0;
    for (auto* child : children)
    {
        const auto id = child->getStringAttribute ("id").toStdString();
        const auto* param = ranges.apvts.getParameter (juce::String (id));
        if (param == nullptr)
            continue;

        const float inFile = fileValues.at (id);
        const float kept = current.at (id);
        float expected = inFile;
        switch (damageOf (k++))
        {
            case Damage::none: break;
            case Damage::missing: xml->removeChildElement (child, true); expected = kept; break;
            case Damage::renamed: child->setAttribute ("id", juce::String (id) + "_v0"); expected = kept; break;
            case Damage::wrongCase: child->setAttribute ("id", juce::String (id).toUpperCase()); expected = kept; break;
            case Damage::noValue: child->removeAttribute ("value"); expected = kept; break;
            case Damage::text: child->setAttribute ("value", "loud"); expected = kept; break;
            case Damage::empty: child->setAttribute ("value", ""); expected = kept; break;
            case Damage::decimalComma: child->setAttribute ("value", "1,5"); expected = kept; break;
            case Damage::notANumber: child->setAttribute ("value", "nan"); expected = kept; break;
            case Damage::duplicateAfter:
            {
                auto* copy = new juce::XmlElement (*child);
                copy->setAttribute ("value", (double) otherValue (*param, inFile, kept));
                xml->insertChildElement (copy, indexOf (*xml, child) + 1);
                break;
            }
            case Damage::duplicateFirst:
            {
                auto* copy = new juce::XmlElement (*child);
                expected = otherValue (*param, inFile, kept);
                copy->setAttribute ("value", (double) expected);
                xml->insertChildElement (copy, indexOf (*xml, child));
                break;
            }
        }
        out.expected[id] = expected;
    }
    EXPECT_EQ (k, 75);

    juce::AudioProcessor::copyXmlToBinary (*xml, out.data);
    return out;
}

// Saving after a damaged restore writes exactly one finite child per parameter.
void expectOneFiniteChildPerParameter (MorvClipAudioProcessor& p, const std::string& what)
{
    const auto data = saved (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    std::map<juce::String, int> count;
    for (auto* child : xml->getChildIterator())
        if (p.apvts.getParameter (child->getStringAttribute ("id")) != nullptr)
        {
            ++count[child->getStringAttribute ("id")];
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value", std::nan (""))))
                << what << ": " << child->toString (juce::XmlElement::TextFormat().singleLine());
        }
    EXPECT_EQ (count.size(), 75u) << what;
    for (const auto& [id, n] : count)
        EXPECT_EQ (n, 1) << what << ": " << id;
}
} // namespace

TEST (StateDamage, EachKindOnEveryThirdParameter)
{
    for (auto kind : allDamages)
        for (int phase = 0; phase < 3; ++phase)
        {
            const auto what = std::string (nameOf (kind)) + ", phase " + std::to_string (phase);
            const auto damaged = damage (defaults(), [&] (int k) { return k % 3 == phase ? kind : Damage::none; });

            MorvClipAudioProcessor p;
            restore (p, damaged.data);
            expectValues (p, damaged.expected, what);
            EXPECT_EQ (p.getCurrentProgram(), 9) << what;
            expectOneFiniteChildPerParameter (p, what);
        }
}

TEST (StateDamage, AllKindsAtOnceOverAUsedInstance)
{
    // Current values: program 14's, with the 3D view shown.
    MorvClipAudioProcessor p;
    restore (p, load ("program-14.state"));
    p.apvts.state.setProperty ("view3d", true, nullptr);

    const auto damaged = damage (program (14), [] (int k)
    {
        return k % 4 == 3 ? Damage::none : allDamages[(size_t) k % std::size (allDamages)];
    });
    restore (p, damaged.data);

    expectValues (p, damaged.expected, "all kinds");
    EXPECT_EQ (p.getCurrentProgram(), 9);
    // The restored tree is the project's own: it says nothing of a 3D view, so the scope shows.
    EXPECT_FALSE (view3d (p));
    expectOneFiniteChildPerParameter (p, "all kinds");
}

TEST (StateDamage, ParametersOfALaterVersionAreKeptForIt)
{
    // A project saved by a later version with a parameter this one does not know:
    // everything known restores, and saving again hands the unknown one back.
    const auto golden = load ("every-parameter.state");
    auto xml = juce::AudioProcessor::getXmlFromBinary (golden.getData(), (int) golden.getSize());
    ASSERT_NE (xml, nullptr);
    auto* later = xml->createNewChildElement ("PARAM");
    later->setAttribute ("id", "sidechain");
    later->setAttribute ("value", 0.75);
    const auto text = juce::String::fromUTF8 ("kept: Fran\xc3\xa7""ais \xe2\x9c\x93 \xf0\x9f\x8e\xa7"); // multi-byte UTF-8 is fine
    xml->setAttribute ("laterProperty", text);
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*xml, data);

    MorvClipAudioProcessor p;
    restore (p, data);
    expectValues (p, everyParameter(), "later version");

    const auto again = saved (p);
    auto back = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (back, nullptr);
    auto* child = back->getChildByAttribute ("id", "sidechain");
    ASSERT_NE (child, nullptr);
    EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), 0.75);
    EXPECT_EQ (back->getStringAttribute ("laterProperty"), text);
}

//==============================================================================
// Hosts often switch the process to the user's locale. Where that locale writes
// decimal commas, C's number functions read "7.25" as 7 and stop at the point.

namespace
{
// Compiles a locale into the test's home folder and makes it the process locale
// for as long as the object lives.
class ProcessLocale
{
public:
    explicit ProcessLocale (const std::string& name)
    {
        const char* home = std::getenv ("HOME");
        const auto folder = juce::File (juce::String::fromUTF8 (home != nullptr ? home : "/tmp")).getChildFile ("locales");
        EXPECT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile (name + ".UTF-8").getFullPathName().toStdString();
        const auto command = "localedef -i /usr/share/i18n/locales/" + name + " -f UTF-8 '" + target + "' >/dev/null 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << command << " (the locales package provides the sources)";

        if (const char* previous = std::setlocale (LC_ALL, nullptr))
            saved = previous;
        ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        active = std::setlocale (LC_ALL, (name + ".UTF-8").c_str()) != nullptr;
    }

    ~ProcessLocale()
    {
        std::setlocale (LC_ALL, saved.c_str());
        ::unsetenv ("LOCPATH");
    }

    bool active = false;

private:
    std::string saved = "C";
};
} // namespace

TEST (StateLocale, RestoresTheSameUnderADecimalCommaLocale)
{
    const ProcessLocale german ("de_DE");
    ASSERT_TRUE (german.active);
    ASSERT_EQ (std::strtod ("1,5", nullptr), 1.5) << "the locale is not in effect";

    for (const auto& c : goldenCases())
    {
        MorvClipAudioProcessor p;
        restore (p, load (c.file.c_str()));
        expectValues (p, c.values, c.file + " under de_DE");
        EXPECT_EQ (p.getCurrentProgram(), c.program) << c.file;

        MorvClipAudioProcessor again;
        restore (again, saved (p));
        expectValues (again, c.values, c.file + " saved and restored under de_DE");
    }
}

TEST (StateDamage, TextTheXmlReaderCannotReadSafelyIsRefused)
{
    // The framework's XML reader loops for ever on a processing instruction
    // between character data, reads past the end of its text on truncated UTF-8
    // and recurses once per nesting level until the stack is gone: a host loading
    // such a damaged project would hang or crash. Saved states hold none of these,
    // so such data counts as damaged and changes nothing.
    const auto golden = load ("every-parameter.state");
    const std::string text (static_cast<const char*> (golden.getData()) + 8, golden.getSize() - 9);
    ASSERT_EQ (text.rfind ("<?xml", 0), 0u) << text.substr (0, 40);

    const auto replaced = [&text] (const std::string& what, const std::string& with)
    {
        auto copy = text;
        const auto at = copy.find (what);
        EXPECT_NE (at, std::string::npos) << what;
        return at == std::string::npos ? copy : copy.replace (at, what.size(), with);
    };
    std::string deep = "<a>";
    for (int i = 0; i < 16; ++i)
        deep += deep;                                   // 65536 levels
    const std::vector<std::pair<const char*, std::string>> damaged {
        { "processing instruction in text", replaced ("<PARAM id=\"drive\"", "x<?damaged?>y<PARAM id=\"drive\"") },
        { "processing instruction at the end", replaced ("</MorvCLIP>", "x<?damaged?>y</MorvCLIP>") },
        { "second declaration", replaced ("<?xml", "<?xml?><?xml") },
        { "truncated UTF-8 at the end", text + "\xf0" },
        { "truncated UTF-8 in a value", replaced ("value=\"7.25\"", "value=\"7.25\xe3\"") },
        { "stray continuation byte", replaced ("<PARAM id=\"knee\"", "<PARAM id=\"\x9f\xc2knee\"") },
        { "deep nesting", replaced ("</MorvCLIP>", deep + "</MorvCLIP>") },
    };

    for (const auto& [what, body] : damaged)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356); // the framework's magic number for XML
        out.writeInt ((int) body.size());
        out.write (body.data(), body.size());
        out.writeByte (0);

        MorvClipAudioProcessor p;
        restore (p, load ("program-03.state"));
        restore (p, out.getMemoryBlock());
        expectValues (p, program (3), what);
        EXPECT_EQ (p.getCurrentProgram(), 3) << what;
    }
}

TEST (StateDamage, RepeatedAttributesCountOnceAndSaveAsRestored)
{
    // A tag that repeats an attribute: the first counts, and what is saved
    // afterwards is what the processor runs on.
    const auto golden = load ("every-parameter.state");
    auto text = juce::String::fromUTF8 (static_cast<const char*> (golden.getData()) + 8, (int) golden.getSize() - 9);
    const auto before = text;
    text = text.replace ("<PARAM id=\"drive\" value=\"7.25\"/>", "<PARAM id=\"drive\" value=\"7.25\" value=\"-11.0\"/>")
               .replace ("<PARAM id=\"knee\" value=\"0.625\"/>", "<PARAM id=\"knee\" id=\"mix\" value=\"0.625\"/>")
               .replace ("<MorvCLIP program=\"9\">", "<MorvCLIP program=\"9\" program=\"2\">");
    ASSERT_EQ (text.length(), before.length() + 14 + 9 + 12) << "the golden file no longer reads as expected";

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356); // the framework's magic number for XML
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);

    MorvClipAudioProcessor p;
    restore (p, out.getMemoryBlock());
    expectValues (p, everyParameter(), "repeated attributes");
    EXPECT_EQ (p.getCurrentProgram(), 9);

    MorvClipAudioProcessor again;
    restore (again, saved (p));
    expectValues (again, everyParameter(), "repeated attributes, saved again");
    EXPECT_EQ (again.getCurrentProgram(), 9);
}

//==============================================================================
// Size and repetition: a real state is a few kilobytes. Data beyond 1 MiB is
// refused unread (a 100 MB state of unknown elements once took 2 GB to load), and
// whatever repeats inside the limit costs linear time and restores as the first
// occurrence (see bench/ for the time it takes).
namespace
{
juce::String goldenText (const char* name)
{
    const auto data = load (name);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, (int) data.getSize() - 9);
}

juce::MemoryBlock wrapped (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356); // the framework's magic number for XML
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Built as std::string: appending to a juce::String measures it every time.
juce::String repeated (const juce::String& s, int times)
{
    const auto one = s.toStdString();
    std::string r;
    r.reserve (one.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        r += one;
    return juce::String::fromUTF8 (r.data(), (int) r.size());
}
} // namespace

TEST (StateDamage, StatesFarLargerThanAnyRealOneAreRefused)
{
    const auto text = goldenText ("every-parameter.state");
    ASSERT_TRUE (text.contains ("</MorvCLIP>"));
    const auto withJunk = [&text] (int elements)
    {
        return text.replace ("</MorvCLIP>", repeated ("<Junk/>", elements) + "</MorvCLIP>");
    };

    juce::String manyAttributes ("<PARAM id=\"drive\" value=\"7.25\"");
    for (int i = 0; i < MorvClipAudioProcessor::maxStoredAttributes; ++i)
        manyAttributes << " a" << i << "=\"\"";

    const std::vector<std::pair<const char*, juce::String>> refused {
        { "unknown elements beyond 1 MiB", withJunk (MorvClipAudioProcessor::maxStoredStateBytes / 7 + 1) },
        { "65 attributes on a tag", text.replace ("<PARAM id=\"drive\" value=\"7.25\"", manyAttributes) },
    };
    for (const auto& [what, body] : refused)
    {
        MorvClipAudioProcessor p;
        restore (p, load ("program-03.state"));
        restore (p, wrapped (body));
        expectValues (p, program (3), what);
        EXPECT_EQ (p.getCurrentProgram(), 3) << what;
    }

    // Just inside the limit, the same junk is kept for whoever wrote it.
    MorvClipAudioProcessor p;
    const auto body = withJunk ((MorvClipAudioProcessor::maxStoredStateBytes - text.getNumBytesAsUTF8() - 16) / 7);
    restore (p, wrapped (body));
    expectValues (p, everyParameter(), "just inside the limit");
    EXPECT_EQ (p.getCurrentProgram(), 9);
}

TEST (StateDamage, ThousandsOfRepeatsRestoreAsTheFirst)
{
    const auto text = goldenText ("every-parameter.state");
    const juce::String drive ("<PARAM id=\"drive\" value=\"7.25\"");
    ASSERT_TRUE (text.contains (drive));
    constexpr int times = 80000; // about what the 1 MiB limit leaves room for

    const std::vector<std::pair<const char*, juce::String>> cases {
        { "an attribute repeated", text.replace (drive, drive + repeated (" value=\"-11\"", times)) },
        { "the program repeated", text.replace ("<MorvCLIP program=\"9\"", "<MorvCLIP program=\"9\"" + repeated (" program=\"2\"", times)) },
        { "a parameter child repeated", text.replace (drive + "/>", drive + "/>" + repeated ("<PARAM id=\"drive\" value=\"-3\"/>", times / 4)) },
    };
    for (const auto& [what, body] : cases)
    {
        ASSERT_LT (body.getNumBytesAsUTF8(), (size_t) MorvClipAudioProcessor::maxStoredStateBytes) << what;
        MorvClipAudioProcessor p;
        restore (p, wrapped (body));
        expectValues (p, everyParameter(), what);
        EXPECT_EQ (p.getCurrentProgram(), 9) << what;

        MorvClipAudioProcessor again;
        restore (again, saved (p));
        expectValues (again, everyParameter(), std::string (what) + ", saved again");
    }
}
