// The manual states ranges, defaults, targets, presets and styles in six
// languages; these tests hold every such figure against the processor's own
// tables, so the page cannot drift from the code.
#include "BinaryData.h"
#include "dsp/ClipMath.h"
#include "editor/Manual.h"
#include "i18n/I18n.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace
{
// The order carries meaning: GradeStepsMatchTheClipMathAndTheInterfaceNames indexes this array
// with the interface language number, so codes[2] has to stay "de" while language 2 is German. The
// first entry also serves as the reference for the tests that compare languages with each other.
const char* const codes[] = { "nl", "en", "de", "fr", "it", "es" };

std::string embeddedPage() { return std::string (BinaryData::Handleiding_html, (size_t) BinaryData::Handleiding_htmlSize); }

// The text of the section of one language.
std::string section (const std::string& page, const std::string& code)
{
    // The closing quote after the code makes the match exact, while the tag may still carry more
    // attributes behind it. An unknown code gives an empty string, which callers see as a section
    // without rows.
    const auto start = page.find ("<section class=\"lang\" data-lang=\"" + code + "\"");
    if (start == std::string::npos)
        return {};
    // The text ends at the first closing tag, so a section nested inside a language section would
    // cut it short. With no closing tag at all the count becomes huge and substr stops at the end
    // of the page.
    return page.substr (start, page.find ("</section>", start) - start);
}

std::string withoutTags (std::string s)
{
    // Tags vanish without leaving a space, but a numeric entity becomes one. So "20&#160;kHz"
    // turns into "20 kHz", which numbers() can read as 20000. Named entities stay as they are
    // written.
    s = std::regex_replace (s, std::regex ("<[^>]*>"), "");
    return std::regex_replace (s, std::regex ("&#[0-9]+;"), " ");
}

// Cell texts of the row carrying attr="key" (rows are written on one line each).
std::vector<std::string> row (const std::string& sec, const std::string& attr, const std::string& key)
{
    std::smatch m;
    // The dot does not match a line break, so the greedy group stays on the row's own line and
    // ends at the last closing tag there. The attribute has to come first in the tag, and the
    // quote after the key keeps "1" from matching "10". The key goes into the pattern unescaped,
    // so it must hold no regex characters.
    if (! std::regex_search (sec, m, std::regex ("<tr " + attr + "=\"" + key + "\"[^>]*>(.*)</tr>")))
        return {};
    std::vector<std::string> cells;
    // The iterator below keeps pointing into the string it searches, so the captured text needs a
    // named copy that outlives the loop.
    const std::string body = m[1];
    // The lazy group stops at the nearest closing tag, which keeps neighbouring cells apart. Cells
    // whose tag has attributes are not collected, so they would lower the count that the callers
    // assert.
    const std::regex cell ("<td>(.*?)</td>");
    for (auto it = std::sregex_iterator (body.begin(), body.end(), cell); it != std::sregex_iterator(); ++it)
        cells.push_back (withoutTags ((*it)[1]));
    return cells;
}

// The numbers written in a text ("-0,5 dB" and "-0.5 dB" alike; "20 kHz" is 20000).
std::vector<double> numbers (const std::string& text)
{
    std::vector<double> out;
    // A sign directly before a digit belongs to the number: "1-5" yields 1 and -5, so a range
    // needs a space or another dash between its ends. There is no support for thousands
    // separators; "20.000" is read as 20.
    const std::regex num ("([+-]?[0-9]+(?:[.,][0-9]+)?)(\\s*kHz)?");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), num); it != std::sregex_iterator(); ++it)
    {
        auto s = (*it)[1].str();
        // Both decimal signs become a dot before std::stod, which would otherwise stop at the
        // comma and turn "-0,5" into -0.
        std::replace (s.begin(), s.end(), ',', '.');
        out.push_back (std::stod (s) * ((*it)[2].matched ? 1000.0 : 1.0));
    }
    return out;
}

bool contains (const std::string& text, const juce::String& what) { return text.find (what.toStdString()) != std::string::npos; }

// GoogleTest builds a new fixture for each test, so each one starts with a fresh processor and the
// programs loaded by the preset test do not reach the others.
class ManualContent : public ::testing::Test
{
protected:
    MorvClipAudioProcessor processor;
    const std::string page = embeddedPage();

    // The pointer is dereferenced unchecked, so the id must be one that the processor registers.
    juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }
    // The parameter reports its default on the 0 to 1 scale; converting it gives the unit the
    // manual prints, such as dB or Hz.
    float defaultOf (const char* id) { auto& p = param (id); return p.convertFrom0to1 (p.getDefaultValue()); }
    float valueOf (const char* id) { auto& p = param (id); return p.convertFrom0to1 (p.getValue()); }
    juce::String choiceDefault (const char* id)
    {
        // Works for choice parameters only. Their converted value is the index of the choice held
        // in a float, hence the rounding before it is used as a subscript.
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (&param (id));
        return c->choices[juce::roundToInt (defaultOf (id))];
    }
};
} // namespace

TEST_F (ManualContent, PageHoldsTheLanguagePlaceholderOnceAndLoadsNothing)
{
    size_t count = 0;
    for (auto at = page.find ("%%LANG%%"); at != std::string::npos; at = page.find ("%%LANG%%", at + 1))
        ++count;
    EXPECT_EQ (count, 1u);
    EXPECT_TRUE (contains (morv::ui::manualPage (2).toStdString(), "var start = \"de\";"));

    // Self-contained: no scripts, styles, fonts or images from anywhere, and the
    // build filled in every address.
    for (const char* external : { " src=", "<link", "@import", "url(", "@FENNIK_" })
        EXPECT_EQ (page.find (external), std::string::npos) << external;
}

TEST_F (ManualContent, ControlRangesAndDefaultsMatchTheParameters)
{
    // hasDefault is false for p1_freq because each band has its own default frequency; those are
    // compared in the band table by StyleListAndParametricBandDefaultsMatch.
    struct Row { const char* id; bool hasDefault; };
    const Row numeric[] = { { "drive", true }, { "ceiling", true }, { "knee", true }, { "mix", true },
                            { "output", true }, { "grade", true }, { "p1_freq", false }, { "p1_gain", true },
                            { "p1_q", true }, { "g1", true } };

    for (const auto* code : codes)
    {
        const auto sec = section (page, code);
        ASSERT_FALSE (sec.empty()) << code;
        for (const auto& r : numeric)
        {
            SCOPED_TRACE (std::string (code) + " " + r.id);
            const auto cells = row (sec, "data-param", r.id);
            ASSERT_EQ (cells.size(), 3u);
            std::smatch m;
            // The text starts inside the row's opening tag, and the anchored pattern below cannot
            // pass the next ">". A scale that belongs to a later row is therefore never picked up.
            const std::string tr = sec.substr (sec.find (std::string ("data-param=\"") + r.id));
            // A row may state its figures in another unit than the parameter uses. With
            // data-scale="100" a parameter value of 0.5 has to be printed as 50; without the
            // attribute the factor is 1.
            const double scale = std::regex_search (tr, m, std::regex ("^[^>]*data-scale=\"([0-9]+)\"")) ? std::stod (m[1]) : 1.0;

            const auto range = param (r.id).getNormalisableRange();
            // The range cell must hold exactly two numbers, the lower limit first. Any further
            // figure in that cell fails the count.
            const auto stated = numbers (cells[1]);
            ASSERT_EQ (stated.size(), 2u) << cells[1];
            EXPECT_NEAR (stated[0], range.start * scale, 1e-4);
            EXPECT_NEAR (stated[1], range.end * scale, 1e-4);
            if (r.hasDefault)
            {
                const auto def = numbers (cells[2]);
                ASSERT_EQ (def.size(), 1u) << cells[2];
                EXPECT_NEAR (def[0], defaultOf (r.id) * scale, 1e-4);
            }
        }

        const auto os = row (sec, "data-param", "oversampling");
        ASSERT_EQ (os.size(), 3u) << code;
        // Every choice has to appear somewhere in the cell, and words around the choices are
        // allowed. For style and target below the cell gives only how many choices there are,
        // while the default must match to the letter.
        for (const auto& choice : dynamic_cast<juce::AudioParameterChoice&> (param ("oversampling")).choices)
            EXPECT_TRUE (contains (os[1], choice)) << code << " " << choice;
        EXPECT_TRUE (contains (os[2], choiceDefault ("oversampling"))) << code;

        for (const char* id : { "style", "target" })
        {
            const auto cells = row (sec, "data-param", id);
            ASSERT_EQ (cells.size(), 3u) << code << " " << id;
            const auto& choices = dynamic_cast<juce::AudioParameterChoice&> (param (id)).choices;
            EXPECT_EQ (numbers (cells[1]), std::vector<double> { (double) choices.size() }) << code << " " << id;
            EXPECT_EQ (cells[2], choiceDefault (id).toStdString()) << code << " " << id;
        }
    }
}

TEST_F (ManualContent, GradeStepsMatchTheClipMathAndTheInterfaceNames)
{
    // The interface language is state outside the fixture, so the value found here is put back at
    // the end for the tests that follow.
    const int saved = morv::i18n::current();
    // The same number selects the interface language and the entry of codes, so numLanguages may
    // not exceed the length of that array.
    for (int lang = 0; lang < morv::i18n::numLanguages; ++lang)
    {
        morv::i18n::setCurrent (lang);
        const auto sec = section (page, codes[lang]);
        for (int g = 1; g <= 5; ++g)
        {
            SCOPED_TRACE (std::string (codes[lang]) + " grade " + std::to_string (g));
            const auto cells = row (sec, "data-grade", std::to_string (g));
            ASSERT_EQ (cells.size(), 3u);
            EXPECT_EQ (cells[1], morv::i18n::tr (("grade." + std::to_string (g)).c_str()).toStdString());
            const auto extra = numbers (cells[2]);
            ASSERT_EQ (extra.size(), 1u);
            // With a drive of 0 dB the effective drive consists of the grade's own share alone,
            // which is the figure in the third cell.
            EXPECT_NEAR (extra[0], morv::ClipMath::effectiveDriveDb (0.0f, g), 1e-4);
        }
        std::smatch m;
        ASSERT_TRUE (std::regex_search (sec, m, std::regex ("data-fact=\"grade-step\">([^<]*)<")));
        // One step is the difference between grade 2 and grade 1. This comparison is exact, unlike
        // the one with a tolerance in the loop above.
        EXPECT_EQ (numbers (m[1]), std::vector<double> { morv::ClipMath::effectiveDriveDb (0.0f, 2) - morv::ClipMath::effectiveDriveDb (0.0f, 1) });
    }
    morv::i18n::setCurrent (saved);
}

TEST_F (ManualContent, PlatformTableMatchesThePlatformTargets)
{
    const auto& platforms = MorvClipAudioProcessor::platforms();
    for (const auto* code : codes)
    {
        const auto sec = section (page, code);
        // Rows are numbered from 0, so the key equal to the number of platforms is the first one
        // that must not exist. With five platforms the rows are 0 to 4 and a row 5 is an error.
        EXPECT_EQ (row (sec, "data-platform", std::to_string (platforms.size())).size(), 0u) << code << ": extra row";
        for (size_t i = 0; i < platforms.size(); ++i)
        {
            SCOPED_TRACE (std::string (code) + " " + platforms[i].name);
            const auto cells = row (sec, "data-platform", std::to_string (i));
            ASSERT_EQ (cells.size(), 3u);
            EXPECT_EQ (cells[0], platforms[i].name);
            EXPECT_EQ (numbers (cells[1]), std::vector<double> { platforms[i].lufs });
            ASSERT_EQ (numbers (cells[2]).size(), 1u);
            EXPECT_NEAR (numbers (cells[2])[0], platforms[i].tp, 1e-5);
        }
    }
}

TEST_F (ManualContent, PresetTableMatchesWhatEachProgramSets)
{
    // The count is fixed here and again as key "15" at the end of this test; a new program means
    // changing both, besides adding a row in every language.
    ASSERT_EQ (processor.getNumPrograms(), 15);
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        // Loading the program writes its values into the parameters, and valueOf reads them back
        // below. Each program is loaded once and then compared with all languages.
        processor.setCurrentProgram (i);
        for (const auto* code : codes)
        {
            SCOPED_TRACE (std::string (code) + " preset " + std::to_string (i));
            // #, name, drive, ceiling, knee %, grade, style, oversampling
            const auto cells = row (section (page, code), "data-preset", std::to_string (i));
            // After this check the cell subscripts are valid. Further down, at(0) throws if a cell
            // holds no number, instead of reading past the end.
            ASSERT_EQ (cells.size(), 8u);
            EXPECT_EQ (cells[1], processor.getProgramName (i).toStdString());
            EXPECT_NEAR (numbers (cells[2]).at (0), valueOf ("drive"), 1e-4);
            EXPECT_NEAR (numbers (cells[3]).at (0), valueOf ("ceiling"), 1e-4);
            // The parameter is a fraction and the table shows whole percents, so 0.35 has to be
            // printed as 35.
            EXPECT_NEAR (numbers (cells[4]).at (0), std::round (valueOf ("knee") * 100.0f), 1e-4);
            EXPECT_NEAR (numbers (cells[5]).at (0), valueOf ("grade"), 1e-4);
            EXPECT_EQ (cells[6], MorvClipAudioProcessor::styleNames()[juce::roundToInt (valueOf ("style"))].toStdString());
            EXPECT_EQ (cells[7], param ("oversampling").getCurrentValueAsText().toStdString());
        }
    }
    for (const auto* code : codes)
        EXPECT_TRUE (row (section (page, code), "data-preset", "15").empty()) << code << ": extra preset";
}

TEST_F (ManualContent, StyleListAndParametricBandDefaultsMatch)
{
    const auto& styles = MorvClipAudioProcessor::styleNames();
    for (const auto* code : codes)
    {
        const auto sec = section (page, code);
        std::vector<std::string> listed;
        const std::regex li ("<li data-style=\"([0-9]+)\">([^<]*)</li>");
        for (auto it = std::sregex_iterator (sec.begin(), sec.end(), li); it != std::sregex_iterator(); ++it)
            listed.push_back ((*it)[2]);
        std::vector<std::string> expected;
        for (const auto& s : styles)
            expected.push_back (s.toStdString());
        // Comparing whole lists also catches a missing, extra or swapped style. The order of the
        // items counts, not the number in data-style.
        EXPECT_EQ (listed, expected) << code;

        // Band n: type and frequency as defaults; all "on" bands share one word, "off" bands another.
        std::string onWord, offWord;
        for (int n = 1; n <= 8; ++n)
        {
            SCOPED_TRACE (std::string (code) + " band " + std::to_string (n));
            const auto id = (juce::String ("p") + juce::String (n)).toStdString();
            const auto cells = row (sec, "data-band", std::to_string (n));
            ASSERT_EQ (cells.size(), 4u);
            EXPECT_EQ (cells[1], choiceDefault ((id + "_type").c_str()).toStdString());
            EXPECT_EQ (numbers (cells[2]), std::vector<double> { defaultOf ((id + "_freq").c_str()) });
            // The first band in each state supplies the word and later bands in that state must
            // repeat it, so the test needs no translations of its own.
            auto& word = defaultOf ((id + "_on").c_str()) > 0.5f ? onWord : offWord;
            if (word.empty())
                word = cells[3];
            EXPECT_EQ (cells[3], word);
        }
        EXPECT_NE (onWord, offWord) << code;
    }
}

TEST_F (ManualContent, PeakToLoudnessExamplesFollowThePlatformTargets)
{
    // A master right on a target's loudness and true-peak ceiling has the largest
    // PLR that target allows: ceiling minus loudness. Each example sits in the same
    // paragraph as the platform it names.
    const auto& platforms = MorvClipAudioProcessor::platforms();
    const std::regex fact ("<span data-fact=\"plr-([0-9]+)\">([^<]*)</span>");
    std::vector<std::string> firstIndices;
    for (const auto* code : codes)
    {
        const auto sec = section (page, code);
        std::vector<std::string> indices;
        for (auto it = std::sregex_iterator (sec.begin(), sec.end(), fact); it != std::sregex_iterator(); ++it)
        {
            const auto index = (size_t) std::stoul ((*it)[1]);
            SCOPED_TRACE (std::string (code) + " plr-" + (*it)[1].str());
            // Must come before the lookups below, since the index is taken from the page.
            ASSERT_LT (index, platforms.size());
            const auto stated = numbers ((*it)[2]);
            ASSERT_EQ (stated.size(), 1u);
            // A target of -14 LUFS with a ceiling of -1 dBTP gives -1 - (-14) = 13.
            EXPECT_NEAR (stated[0], platforms[index].tp - platforms[index].lufs, 1e-4);

            const auto before = sec.substr (0, (size_t) it->position());
            // A tag that is not found counts as position 0. Left as npos, the largest possible
            // value, it would win the std::max below and make substr throw.
            const auto opening = [&before] (const char* tag) { const auto at = before.rfind (tag); return at == std::string::npos ? 0 : at; };
            // The later of the two openings is the element that holds the example. Only text
            // before the example is searched, so the platform has to be named ahead of its figure.
            const auto paragraph = before.substr (std::max (opening ("<p"), opening ("<li")));
            EXPECT_TRUE (contains (paragraph, platforms[index].name)) << paragraph;
            indices.push_back ((*it)[1]);
        }
        EXPECT_FALSE (indices.empty()) << code;
        if (firstIndices.empty())
            firstIndices = indices;
        // The examples must name the same platforms in the same order in each language; the first
        // language sets the list.
        EXPECT_EQ (indices, firstIndices) << code;
    }
}

TEST_F (ManualContent, CommandsOptionsAndFileNamesAreTheSameInEveryLanguage)
{
    // What the reader types or sees printed (commands, options, JSON keys, statuses,
    // paths) is never translated: every section quotes the same texts in the same order.
    const std::regex quoted ("<(code|pre)>([\\s\\S]*?)</\\1>");
    std::vector<std::string> dutch;
    for (const auto* code : codes)
    {
        const auto sec = section (page, code);
        std::vector<std::string> texts;
        // The pattern uses [\s\S] so that a block may run over several lines, and the
        // back-reference closes it with the tag that opened it.
        for (auto it = std::sregex_iterator (sec.begin(), sec.end(), quoted); it != std::sregex_iterator(); ++it)
            texts.push_back ((*it)[2]);
        if (dutch.empty())
        {
            // codes starts with "nl", so the first pass fills the reference. Were it empty, the
            // next language would take its place, which is why that is reported at once.
            dutch = texts;
            EXPECT_FALSE (dutch.empty());
            continue;
        }
        EXPECT_EQ (texts, dutch) << code;
    }
}
