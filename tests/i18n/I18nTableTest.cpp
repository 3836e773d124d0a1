/*
 * Compares the translation table with copies of its content kept here and with rules that hold for
 * all rows. One group of tests pins exact values: the keys in order with their English text, and a
 * chosen set of rows in all six languages. The other group walks the whole table and measures each
 * translation against the English text of the same row, for placeholders, line breaks, spacing,
 * kept terms and texts left untranslated. A change to a pinned text or to the list of keys
 * therefore has to be made both in the table and here.
 */
#include "i18n/I18nTable.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

using morv::i18n::Entry;
using morv::i18n::table;
using morv::i18n::tableSize;

namespace
{

// Column of the English text, which serves as the reference for the other languages.
constexpr int en = 1;
// In the column order of the table; used only to name the language in failure messages.
constexpr const char* languageCodes[6] = { "nl", "en", "de", "fr", "it", "es" };

// Every key with its English text, in table order.
struct KeyText
{
    const char* key;
    const char* english;
};

// Compared with the table by position, so a new key has to go in at the same place in both. The
// texts are copies on purpose: reading them from the table would make the comparison prove
// nothing.
const std::vector<KeyText> expectedKeys = {
    { "cap.preset", "PRESET" },
    { "cap.os", "OVERSAMPLING" },
    { "cap.style", "STYLE" },
    { "cap.lang", "LANGUAGE" },
    { "tip.preset", "Presets for house, techno, hard techno, hardstyle, raw, hardcore and uptempo" },
    { "tip.os", "Oversampling: higher = cleaner clipping, less aliasing (more CPU)" },
    { "tip.style", "Style: sets the tonal balance AUTO MASTER works towards" },
    { "tip.lang", "Language of the plugin and the manual" },
    { "grade", "GRADE" },
    { "grade.1", "SOFT" },
    { "grade.2", "WARM" },
    { "grade.3", "PUNCH" },
    { "grade.4", "HARD" },
    { "grade.5", "BRUTAL" },
    { "tip.grade", "Grade: how hard FennikCLIPPER grabs the signal.\n1 = soft and transparent ... 5 = brutal (more drive, harder knee)" },
    { "am.button", "AUTO MASTER" },
    { "am.stop", "STOP" },
    { "tip.am", "Listens to your track for 12 seconds, sets EQ, drive, grade and ceiling,\nthen fine-tunes until the target platform is reached" },
    { "tip.target", "Target for AUTO MASTER" },
    { "ab.now", "BEFORE" },
    { "ab.after", "AFTER" },
    { "tip.now", "How it is now (original)" },
    { "tip.after", "How it becomes (with FennikCLIPPER)" },
    { "ab.match", "MATCH" },
    { "tip.match", "Level match: AFTER is played as loud as BEFORE,\nso you compare the sound, not the volume.\nSwitch off to hear the real loudness (meters always show the real value)." },
    { "am.undo", "UNDO" },
    { "tip.undo", "Puts everything back to how it was before AUTO MASTER" },
    { "am.idle", "Play the busiest part of your track and click AUTO MASTER" },
    { "am.listening", "Listening to your track... {s} s" },
    { "am.analysing", "Analysing..." },
    { "am.refining", "Fine-tuning to target (pass {n})..." },
    { "am.adjusting", "Adjusting..." },
    { "am.done", "Done: {in} LUFS -> {out} LUFS (target {p} {t})" },
    { "am.nosignal", "No signal measured - play audio first" },
    { "am.cancelled", "Cancelled" },
    { "am.undone", "Back to how it was" },
    { "view.scope", "SCOPE" },
    { "view.3d", "3D SPECTRUM" },
    { "tip.scope", "Waveform: see what gets clipped off" },
    { "tip.3d", "3D spectrum of your audio with the LUFS history next to it" },
    { "3d.hint", "drag = rotate  .  scroll = zoom  .  double-click = reset" },
    { "3d.target", "target" },
    { "hint.knobs", "Graph: round dot = drive + ceiling\ndiamond = knee, red blocks = ceiling\nShift = fine, double-click = reset" },
    { "tip.tp", "True-peak safe: keeps inter-sample peaks under the ceiling" },
    { "tip.delta", "Delta: hear only what gets clipped off" },
    { "tip.reset", "Measure integrated and true peak again" },
    { "loud.integrated", "INTEGRATED" },
    { "loud.platforms", "PLATFORMS" },
    { "loud.target", "TARGET" },
    { "loud.adjusts", "PLATFORM SETS" },
    { "loud.legend", "Orange = platform turns you down. Click = target for AUTO MASTER." },
    { "eq.tab.p", "8-BAND PARAMETRIC" },
    { "eq.tab.g", "20-BAND GRAPHIC" },
    { "eq.on.p", "8-BAND ON" },
    { "eq.on.g", "20-BAND ON" },
    { "tip.eqon.p", "8-band parametric EQ on/off" },
    { "tip.eqon.g", "20-band graphic EQ on/off" },
    { "eq.off.p", "8-BAND EQ OFF" },
    { "eq.off.g", "20-BAND EQ OFF" },
    { "eq.hint", "Drag points  |  scroll = Q  |  double-click = on/off  |  right-click = type" },
    { "eq.bandoff", "Band off" },
    { "eq.bandon", "Band on" },
    { "eq.reset", "Reset band" },
    { "eq.offmark", "(OFF)" },
    { "insta.follow", "FOLLOW ME" },
    { "insta.on", "Fennik on {p}" },
    { "insta.tip", "Follow @fennik_techno on Instagram" },
    { "btn.manual", "MANUAL" },
    { "tip.manual", "Open the manual in your browser" },
};

// Texts that are fixed in every language.
struct FixedRow
{
    const char* key;
    // A row given fewer than six texts still compiles, with null pointers in the remaining places;
    // the comparison with the table then fails for those languages.
    std::array<const char*, 6> texts; // nl, en, de, fr, it, es
};

// Rows are found by key, so their order here is free and the list need not cover the whole table.
const std::vector<FixedRow> fixedRows = {
    // the same in all six languages
    { "cap.preset", { "PRESET", "PRESET", "PRESET", "PRESET", "PRESET", "PRESET" } },
    { "cap.os", { "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING" } },
    { "am.button", { "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER" } },
    { "ab.match", { "MATCH", "MATCH", "MATCH", "MATCH", "MATCH", "MATCH" } },
    { "view.scope", { "SCOPE", "SCOPE", "SCOPE", "SCOPE", "SCOPE", "SCOPE" } },
    { "grade.3", { "PUNCH", "PUNCH", "PUNCH", "PUNCH", "PUNCH", "PUNCH" } },
    // labels and texts with placeholders
    { "cap.style", { "STIJL", "STYLE", "STIL", "STYLE", "STILE", "ESTILO" } },
    { "grade", { "GRADE", "GRADE", "GRADE", "NIVEAU", "GRADO", "GRADO" } },
    { "grade.1", { "ZACHT", "SOFT", "SANFT", "DOUX", "MORBIDO", "SUAVE" } },
    { "grade.2", { "WARM", "WARM", "WARM", "CHAUD", "CALDO", "CÁLIDO" } },
    { "grade.4", { "HARD", "HARD", "HART", "DUR", "DURO", "DURO" } },
    { "grade.5", { "BRUUT", "BRUTAL", "BRUTAL", "BRUTAL", "BRUTALE", "BRUTAL" } },
    { "am.stop", { "STOP", "STOP", "STOPP", "STOP", "STOP", "PARAR" } },
    { "ab.now", { "NU", "BEFORE", "VORHER", "AVANT", "PRIMA", "ANTES" } },
    { "ab.after", { "WORDT", "AFTER", "NACHHER", "APRÈS", "DOPO", "DESPUÉS" } },
    { "am.undo", { "ONGEDAAN", "UNDO", "ZURÜCK", "ANNULER", "ANNULLA", "DESHACER" } },
    { "am.listening", { "Luisteren naar je track... {s} s", "Listening to your track... {s} s", "Höre deinen Track... {s} s",
                        "Écoute de ton morceau... {s} s", "Ascolto della traccia... {s} s", "Escuchando tu tema... {s} s" } },
    { "am.refining", { "Finetunen naar doel (ronde {n})...", "Fine-tuning to target (pass {n})...",
                       "Feinabstimmung aufs Ziel (Runde {n})...", "Réglage fin vers la cible (passe {n})...",
                       "Rifinitura verso l'obiettivo (passaggio {n})...", "Ajuste fino al objetivo (pasada {n})..." } },
    { "am.done", { "Klaar: {in} LUFS -> {out} LUFS (doel {p} {t})", "Done: {in} LUFS -> {out} LUFS (target {p} {t})",
                   "Fertig: {in} LUFS -> {out} LUFS (Ziel {p} {t})", "Terminé : {in} LUFS -> {out} LUFS (cible {p} {t})",
                   "Fatto: {in} LUFS -> {out} LUFS (obiettivo {p} {t})", "Listo: {in} LUFS -> {out} LUFS (objetivo {p} {t})" } },
    { "view.3d", { "3D SPECTRUM", "3D SPECTRUM", "3D-SPEKTRUM", "SPECTRE 3D", "SPETTRO 3D", "ESPECTRO 3D" } },
    { "3d.target", { "doel", "target", "Ziel", "cible", "obiettivo", "objetivo" } },
    { "loud.integrated", { "INTEGRATED", "INTEGRATED", "INTEGRIERT", "INTÉGRÉ", "INTEGRATO", "INTEGRADO" } },
    { "loud.platforms", { "PLATFORMEN", "PLATFORMS", "PLATTFORMEN", "PLATEFORMES", "PIATTAFORME", "PLATAFORMAS" } },
    { "loud.target", { "DOEL", "TARGET", "ZIEL", "CIBLE", "TARGET", "OBJETIVO" } },
    { "loud.adjusts", { "PLATFORM ZET", "PLATFORM SETS", "PLATTFORM ÄNDERT", "AJUSTEMENT", "REGOLAZIONE", "AJUSTE" } },
    { "eq.tab.p", { "8-BAND PARAMETRISCH", "8-BAND PARAMETRIC", "8-BAND PARAMETRISCH", "8 BANDES PARAMÉTRIQUE", "8 BANDE PARAMETRICO", "8 BANDAS PARAMÉTRICO" } },
    { "eq.tab.g", { "20-BAND GRAFISCH", "20-BAND GRAPHIC", "20-BAND GRAFISCH", "20 BANDES GRAPHIQUE", "20 BANDE GRAFICO", "20 BANDAS GRÁFICO" } },
    { "eq.on.p", { "8-BAND AAN", "8-BAND ON", "8-BAND AN", "8 BANDES ON", "8 BANDE ON", "8 BANDAS ON" } },
    { "eq.on.g", { "20-BAND AAN", "20-BAND ON", "20-BAND AN", "20 BANDES ON", "20 BANDE ON", "20 BANDAS ON" } },
    { "eq.off.p", { "8-BAND EQ UIT", "8-BAND EQ OFF", "8-BAND EQ AUS", "EQ 8 BANDES OFF", "EQ 8 BANDE OFF", "EQ 8 BANDAS OFF" } },
    { "eq.off.g", { "20-BAND EQ UIT", "20-BAND EQ OFF", "20-BAND EQ AUS", "EQ 20 BANDES OFF", "EQ 20 BANDE OFF", "EQ 20 BANDAS OFF" } },
    { "eq.bandoff", { "Band uit", "Band off", "Band aus", "Bande off", "Banda off", "Banda off" } },
    { "eq.bandon", { "Band aan", "Band on", "Band an", "Bande on", "Banda on", "Banda on" } },
    { "eq.reset", { "Reset band", "Reset band", "Band zurücksetzen", "Réinitialiser la bande", "Reset banda", "Restablecer banda" } },
    { "eq.offmark", { "(UIT)", "(OFF)", "(AUS)", "(OFF)", "(OFF)", "(OFF)" } },
    { "insta.follow", { "VOLG MIJ", "FOLLOW ME", "FOLGE MIR", "SUIS-MOI", "SEGUIMI", "SÍGUEME" } },
    { "insta.on", { "Fennik op {p}", "Fennik on {p}", "Fennik auf {p}", "Fennik sur {p}", "Fennik su {p}", "Fennik en {p}" } },
    { "btn.manual", { "HANDLEIDING", "MANUAL", "ANLEITUNG", "MANUEL", "MANUALE", "MANUAL" } },
};

// Names and terms that every language keeps where the English text has them.
const std::vector<std::string> keptTerms = { "FennikCLIPPER", "AUTO MASTER", "LUFS", "EQ", "@fennik_techno", "Instagram" };

// Returns a pointer into the table itself, or null when no row has the key. Callers check for null
// before they use the row.
const Entry* findEntry (const std::string& key)
{
    // The key is a std::string, so this compares the characters and not the addresses.
    for (std::size_t i = 0; i < tableSize; ++i)
        if (key == table[i].key)
            return &table[i];
    return nullptr;
}

// Collects the names between braces, without the braces. The multiset ignores order, since a
// translation may need its placeholders in another order, but keeps repeats, so a name used twice
// differs from one used once. The English am.done gives in, out, p and t.
std::multiset<std::string> placeholders (const std::string& text)
{
    std::multiset<std::string> names;
    // Neither brace may occur inside a name, so a match ends at the nearest closing brace and an
    // unclosed brace gives no match. Being static, the pattern is compiled once.
    static const std::regex pattern (R"(\{([^{}]*)\})");
    // A default-constructed iterator marks the end. The iterators point into text, which stays
    // alive for the whole loop because the caller holds it.
    for (auto it = std::sregex_iterator (text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        names.insert ((*it)[1].str());
    return names;
}

// Counts matches that do not overlap, because each search resumes behind the last match: three
// spaces in a row hold one pair, four hold two. The part must not be empty, or the search would
// never move on.
std::size_t countOf (const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto pos = text.find (part); pos != std::string::npos; pos = text.find (part, pos + part.size()))
        ++n;
    return n;
}

// Names a text in failure messages, for example "am.done [fr]" for language 3. The language must
// be from 0 to 5.
std::string where (const Entry& e, int lang)
{
    return std::string (e.key) + " [" + languageCodes[lang] + "]";
}

} // namespace

TEST (I18nTable, HoldsEveryKeyInOrderWithItsEnglishText)
{
    // Has to stop the test on a mismatch, because the loop below uses the table's index to read
    // expectedKeys as well and would run past the end of a shorter list.
    ASSERT_EQ (tableSize, expectedKeys.size());
    // The fixed number also catches a row that was removed from the table and from the list above
    // together.
    ASSERT_EQ (tableSize, 69u);

    for (std::size_t i = 0; i < tableSize; ++i)
    {
        SCOPED_TRACE ("row " + std::to_string (i + 1));
        ASSERT_NE (table[i].key, nullptr);
        EXPECT_STREQ (table[i].key, expectedKeys[i].key);
        ASSERT_NE (table[i].text[en], nullptr);
        EXPECT_STREQ (table[i].text[en], expectedKeys[i].english);
    }
}

TEST (I18nTable, KeysAreUniqueDottedLowerCase)
{
    // Groups of lower-case letters and digits joined by single dots. The whole key must match:
    // "3d.hint" and "grade" pass, while "am." and "Am.button" do not.
    static const std::regex keyShape ("[a-z0-9]+(\\.[a-z0-9]+)*");
    std::set<std::string> seen;

    for (std::size_t i = 0; i < tableSize; ++i)
    {
        const std::string key = table[i].key;
        EXPECT_TRUE (std::regex_match (key, keyShape)) << '"' << key << '"';
        // insert reports false in second when the key is already in the set.
        EXPECT_TRUE (seen.insert (key).second) << "repeated key " << key;
    }
}

TEST (I18nTable, EveryEntryHasSixWellFormedUtf8Texts)
{
    for (std::size_t i = 0; i < tableSize; ++i)
    {
        const auto& e = table[i];
        for (int lang = 0; lang < 6; ++lang)
        {
            SCOPED_TRACE (where (e, lang));
            // Ends the test on a null pointer, since building a std::string from one is undefined.
            ASSERT_NE (e.text[lang], nullptr);
            const std::string text = e.text[lang];
            EXPECT_FALSE (text.empty());
            // The length passed is in bytes, which is what size() gives, not the number of
            // characters.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.c_str(), (int) text.size()));
            EXPECT_NE (text.front(), ' ');
            EXPECT_NE (text.back(), ' ');
            // Lines are broken with a line feed alone, so a carriage return would be a stray
            // character in the text.
            EXPECT_EQ (text.find ('\r'), std::string::npos);
            EXPECT_EQ (text.find ('\t'), std::string::npos);
        }
    }
}

// Placeholders are filled by name, line breaks lay out tooltips and hints, and
// runs of two spaces separate the parts of the on-screen hints: every language
// must carry exactly what the English text carries.
TEST (I18nTable, TranslationsKeepPlaceholdersLineBreaksAndSpacing)
{
    // English is compared with itself as well, which cannot fail for the counts but does put it
    // under the check for three spaces.
    for (std::size_t i = 0; i < tableSize; ++i)
    {
        const auto& e = table[i];
        const std::string english = e.text[en];

        for (int lang = 0; lang < 6; ++lang)
        {
            SCOPED_TRACE (where (e, lang));
            const std::string text = e.text[lang];
            EXPECT_EQ (placeholders (text), placeholders (english));
            // Single braces are counted too, because the pattern sees only complete pairs: "{n"
            // without its end yields no placeholder, yet still adds one opening brace.
            EXPECT_EQ (countOf (text, "{"), countOf (english, "{"));
            EXPECT_EQ (countOf (text, "}"), countOf (english, "}"));
            EXPECT_EQ (countOf (text, "\n"), countOf (english, "\n"));
            // The English eq.hint has three bars with two spaces on either side, so each
            // translation must have six such pairs.
            EXPECT_EQ (countOf (text, "  "), countOf (english, "  "));
            // Three spaces count as one pair, so the count above would let them through.
            EXPECT_EQ (text.find ("   "), std::string::npos);
        }
    }
}

TEST (I18nTable, MultiLineTextsKeepTheirLineBreaks)
{
    // The expected number of breaks is written out here, because comparing with English cannot
    // notice a break that was lost in all languages at once. Two breaks make three lines.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        { "tip.match", 2 }, { "hint.knobs", 2 }, { "tip.grade", 1 }, { "tip.am", 1 },
    };

    for (const auto& [key, breaks] : cases)
    {
        const auto* e = findEntry (key);
        // The row is used in the loop below, so a missing key has to end the test here.
        ASSERT_NE (e, nullptr) << key;
        for (int lang = 0; lang < 6; ++lang)
        {
            SCOPED_TRACE (where (*e, lang));
            const std::string text = e->text[lang];
            EXPECT_EQ (countOf (text, "\n"), breaks);
            // No two breaks in a row and none at the end, so the right number of breaks cannot
            // come from empty lines in those places.
            EXPECT_EQ (text.find ("\n\n"), std::string::npos);
            EXPECT_NE (text.back(), '\n');
        }
    }
}

TEST (I18nTable, TranslationsKeepNamesAndTechnicalTerms)
{
    for (std::size_t i = 0; i < tableSize; ++i)
    {
        const auto& e = table[i];
        const std::string english = e.text[en];

        for (const auto& term : keptTerms)
        {
            // A term is demanded only where the English text has it. The English tip.am mentions
            // EQ, so all six texts of that row must contain "EQ"; a translation that has a term
            // English lacks is not reported. The search is case-sensitive.
            if (english.find (term) == std::string::npos)
                continue;

            for (int lang = 0; lang < 6; ++lang)
                EXPECT_NE (std::string (e.text[lang]).find (term), std::string::npos)
                    << where (e, lang) << " lost \"" << term << '"';
        }
    }
}

TEST (I18nTable, FixedTextsAreExactInEveryLanguage)
{
    for (const auto& row : fixedRows)
    {
        const auto* e = findEntry (row.key);
        // Stops at the first key the table does not have, because the row is read right after.
        ASSERT_NE (e, nullptr) << row.key;

        for (int lang = 0; lang < 6; ++lang)
        {
            SCOPED_TRACE (where (*e, lang));
            ASSERT_NE (e->text[lang], nullptr);
            // Compares the characters, accents included, byte for byte. The cast is there because
            // std::array takes an unsigned index.
            EXPECT_STREQ (e->text[lang], row.texts[(std::size_t) lang]);
        }
    }
}

// A text left in English by mistake is easy to miss by eye; outside the texts
// that are meant to read the same everywhere, only a few short labels coincide.
TEST (I18nTable, TranslatedTextsDifferFromEnglish)
{
    for (std::size_t i = 0; i < tableSize; ++i)
    {
        const auto& e = table[i];
        const std::string english = e.text[en];
        // The English texts are plain ASCII, so this size is also the number of characters.
        // "8-BAND PARAMETRIC" has 17 and is skipped; "Target for AUTO MASTER" has 22 and is
        // checked.
        if (english.size() < 20) // short labels ("WARM", "Reset band") may well be the same word
            continue;

        for (int lang = 0; lang < 6; ++lang)
        {
            // The English column would always equal itself.
            if (lang != en)
            {
                EXPECT_NE (std::string (e.text[lang]), english) << where (e, lang);
            }
        }
    }
}
