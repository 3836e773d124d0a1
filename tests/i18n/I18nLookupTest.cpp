/*
 * Checks the language store through its public calls: it picks a language, reads texts by key,
 * fills placeholders, and watches what a change leaves on disk and tells its listeners. The
 * current language is shared by the whole process, so the tests set it themselves before reading a
 * text. The plain lookup tests look at returned strings, while those built on the fixture first go
 * through startIn, which clears pending messages, the call count and the settings file. Change
 * notifications are posted to the message queue, so a count means something only after
 * deliverPostedMessages has run.
 */
#include "I18nTestSupport.h"
#include "i18n/I18n.h"
#include "i18n/I18nTable.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace i18n = morv::i18n;
using namespace morv::i18n::test;

namespace
{

// Gives the text as UTF-8 bytes, so it can be compared directly with the table's strings and with
// literals in this source.
std::string tr (const char* key) { return i18n::tr (key).toStdString(); }

// Reads the table directly, without going through the lookup under test, so the expected value
// does not depend on it. A key that is not there records a failure but lets the caller carry on
// with an empty string.
std::string rowText (const std::string& key, int language)
{
    for (std::size_t i = 0; i < i18n::tableSize; ++i)
        if (key == i18n::table[i].key)
            return i18n::table[i].text[language];
    ADD_FAILURE() << "no row " << key;
    return {};
}

std::string trf (const char* key, std::initializer_list<std::pair<const char*, juce::String>> values)
{
    return i18n::trf (key, values).toStdString();
}

// Counts the change notifications that reach a listener of changes().
class CountingListener : public juce::ChangeListener
{
public:
    // The broadcaster holds a plain pointer to this object, so the destructor must take it off the
    // list again before the object goes away.
    CountingListener() { i18n::changes().addChangeListener (this); }
    ~CountingListener() override { i18n::changes().removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        ++calls;
        lastSource = source;
    }

    int calls = 0;
    juce::ChangeBroadcaster* lastSource = nullptr;
};

// Starts each test from a known language with no notification pending and no
// settings file on disk, so that any write or notification is the test's own.
class I18nLanguage : public ::testing::Test
{
protected:
    // The order matters: the language change may itself write the file and post a notification, so
    // both are cleared only after it. Once this is done, a file on disk or a call counted comes
    // from the test.
    void startIn (int language)
    {
        i18n::setCurrent (language);
        ASSERT_EQ (i18n::current(), language);
        // Must come before the counter is reset; a notification still queued would otherwise
        // arrive during the test and be counted there.
        deliverPostedMessages();
        listener.calls = 0;
        settingsFile().deleteFile();
        ASSERT_FALSE (settingsFile().exists());
    }

    CountingListener listener;
};

} // namespace

TEST (I18nTestSetup, SettingsLiveInAFreshTemporaryHome)
{
    const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_TRUE (testHome().isAChildOf (tempFolder)) << testHome().getFullPathName();
    EXPECT_TRUE (settingsFile().isAChildOf (testHome())) << settingsFile().getFullPathName();
    EXPECT_EQ (settingsFile().getFileName(), "FennikCLIPPER.settings");
    EXPECT_EQ (settingsFile().getParentDirectory().getFileName(), "Rolvex");

    // The user database gives the real home folder even though HOME has been pointed elsewhere, so
    // the two can be compared.
    if (const auto* user = ::getpwuid (::getuid()); user != nullptr && user->pw_dir != nullptr)
    {
        EXPECT_FALSE (settingsFile().isAChildOf (juce::File (juce::String::fromUTF8 (user->pw_dir))))
            << "the real user's settings must stay untouched";
    }
}

TEST (I18nLookup, LanguageCodesAndLabelsClampTheirIndex)
{
    struct Case { int index; const char* code; const char* label; };
    // Valid indexes run from 0 to 5. Anything below gives the first language and anything above
    // the last, so -100 reads as 0 (nl) and 1000 as 5 (es).
    const std::vector<Case> cases = {
        { -100, "nl", "Nederlands" }, { -1, "nl", "Nederlands" }, { 0, "nl", "Nederlands" },
        { 1, "en", "English" }, { 2, "de", "Deutsch" }, { 3, "fr", "Français" },
        { 4, "it", "Italiano" }, { 5, "es", "Español" }, { 6, "es", "Español" }, { 1000, "es", "Español" },
    };

    for (const auto& c : cases)
    {
        EXPECT_STREQ (i18n::langCode (c.index), c.code) << c.index;
        EXPECT_STREQ (i18n::langLabel (c.index), c.label) << c.index;
    }
}

TEST (I18nLookup, TextsFollowTheCurrentLanguageAndDecodeUtf8)
{
    struct Case { int language; const char* key; const char* text; };
    const std::vector<Case> cases = {
        { 0, "ab.after", "WORDT" },       { 1, "ab.after", "AFTER" },
        { 2, "am.undo", "ZURÜCK" },       { 3, "ab.after", "APRÈS" },
        { 4, "grade.5", "BRUTALE" },      { 5, "ab.after", "DESPUÉS" },
        { 2, "loud.adjusts", "PLATTFORM ÄNDERT" },
        { 5, "insta.follow", "SÍGUEME" }, { 3, "loud.integrated", "INTÉGRÉ" },
        { 4, "am.button", "AUTO MASTER" },
    };

    for (const auto& c : cases)
    {
        i18n::setCurrent (c.language);
        // ZURÜCK shows why the length is checked too: it has six letters but takes seven bytes in
        // UTF-8, so a text built from single bytes would be seven characters long.
        const auto text = i18n::tr (c.key);
        EXPECT_EQ (text.toStdString(), c.text) << c.key << " in " << i18n::langCode (c.language);
        // decoded, not byte-for-byte: one character per letter
        EXPECT_EQ (text.length(), juce::String::fromUTF8 (c.text).length());
    }
}

TEST (I18nLookup, EveryKeyGivesItsRowInEveryLanguage)
{
    for (int lang = 0; lang < i18n::numLanguages; ++lang)
    {
        i18n::setCurrent (lang);
        for (std::size_t i = 0; i < i18n::tableSize; ++i)
            EXPECT_EQ (tr (i18n::table[i].key), i18n::table[i].text[lang])
                << i18n::table[i].key << " in " << i18n::langCode (lang);
    }
}

TEST (I18nLookup, UnknownKeysComeBackUnchangedInEveryLanguage)
{
    // Near misses of real keys: other case, a space before or after, a bare prefix, a number
    // outside 1 to 5, and an existing key with a part added. They show that a key must match
    // exactly.
    const std::vector<std::string> unknown = {
        "no.such.key", "AM.BUTTON", "Am.button", "am.button ", " am.button", "am", "am.", "grade.6", "grade.0", "",
        "tip.grade.1",
    };

    for (int lang = 0; lang < i18n::numLanguages; ++lang)
    {
        i18n::setCurrent (lang);
        for (const auto& key : unknown)
            EXPECT_EQ (tr (key.c_str()), key) << '"' << key << "\" in " << i18n::langCode (lang);

        // A null key has no text to hand back, so the result is an empty string.
        EXPECT_TRUE (i18n::tr (nullptr).isEmpty());
    }
}

TEST (I18nLookup, FillsPlaceholdersPairByPairInListOrder)
{
    struct Case
    {
        int language;
        const char* key;
        std::vector<std::pair<const char*, juce::String>> values;
        std::string expected;
    };

    // Pairs are applied one after the other to the whole text. With in = {out} the text first
    // becomes "{out} LUFS -> {out} LUFS", and the next pair, out = -9, then fills both places.
    // When a name is given twice, the first pair uses up the placeholder and the second finds
    // nothing.
    const std::vector<Case> cases = {
        { 1, "am.refining", { { "n", "2" } }, "Fine-tuning to target (pass 2)..." },
        { 0, "am.refining", { { "n", "2" } }, "Finetunen naar doel (ronde 2)..." },
        { 1, "am.listening", { { "s", "7" } }, "Listening to your track... 7 s" },
        { 1, "am.done", { { "in", "-14.2" }, { "out", "-8.0" }, { "p", "Spotify" }, { "t", "-14" } },
          "Done: -14.2 LUFS -> -8.0 LUFS (target Spotify -14)" },
        { 3, "am.done", { { "t", "-14" }, { "p", "Spotify" }, { "out", "-8.0" }, { "in", "-14.2" } },
          "Terminé : -14.2 LUFS -> -8.0 LUFS (cible Spotify -14)" },
        // a value holding a later pair's placeholder is filled by that pair...
        { 1, "am.done", { { "in", "{out}" }, { "out", "-9" } }, "Done: -9 LUFS -> -9 LUFS (target {p} {t})" },
        // ...but one holding an earlier pair's placeholder stays as it is
        { 1, "am.done", { { "in", "A" }, { "out", "{in}" } }, "Done: A LUFS -> {in} LUFS (target {p} {t})" },
        // names that the text does not hold change nothing; names are case-sensitive
        { 1, "am.refining", { { "x", "9" } }, "Fine-tuning to target (pass {n})..." },
        { 1, "am.refining", { { "N", "9" }, { "", "9" } }, "Fine-tuning to target (pass {n})..." },
        { 1, "am.refining", {}, "Fine-tuning to target (pass {n})..." },
        { 1, "insta.on", { { "p", "Beatport" }, { "p", "Spotify" } }, "Fennik on Beatport" },
        { 5, "insta.on", { { "p", "SoundCloud" } }, "Fennik en SoundCloud" },
        { 1, "insta.on", { { "p", "" } }, "Fennik on " },
        // an unknown key is filled like any other text
        { 2, "no.{n}.key", { { "n", "3" } }, "no.3.key" },
    };

    for (const auto& c : cases)
    {
        i18n::setCurrent (c.language);
        std::string got;
        // An initializer_list cannot be built from a vector at run time, so each number of pairs
        // has its own call. A new row with another number of pairs, such as three, needs its own
        // case here or it ends the test with a failure.
        switch (c.values.size())
        {
            case 0: got = trf (c.key, {}); break;
            case 1: got = trf (c.key, { c.values[0] }); break;
            case 2: got = trf (c.key, { c.values[0], c.values[1] }); break;
            case 4: got = trf (c.key, { c.values[0], c.values[1], c.values[2], c.values[3] }); break;
            default: FAIL() << "no call for " << c.values.size() << " pairs";
        }
        EXPECT_EQ (got, c.expected) << c.key << " in " << i18n::langCode (c.language);
    }
}

TEST (I18nLookup, FillsNonAsciiValuesIntoNonAsciiTexts)
{
    // French has an accented letter in the text itself and the value brings another. The value
    // goes through fromUTF8 because a juce::String made from a plain char pointer expects ASCII.
    i18n::setCurrent (3);
    EXPECT_EQ (trf ("am.done", { { "in", "-12" }, { "out", "-7" }, { "p", juce::String::fromUTF8 ("Radio Éire") }, { "t", "-14" } }),
               "Terminé : -12 LUFS -> -7 LUFS (cible Radio Éire -14)");
}

TEST_F (I18nLanguage, ChoosingANewLanguageSavesItAndTellsTheListenersLater)
{
    struct Case { int from; int requested; int chosen; };
    // Requests out of range are clamped before they are stored: 9 is saved as 5 and -2 as 0.
    const std::vector<Case> cases = {
        { 1, 3, 3 }, { 3, 0, 0 }, { 0, 5, 5 }, { 2, 9, 5 }, { 4, -2, 0 }, { 5, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.from) + " to " + std::to_string (c.requested));
        startIn (c.from);

        i18n::setCurrent (c.requested);
        EXPECT_EQ (i18n::current(), c.chosen);
        EXPECT_EQ (tr ("am.refining"), rowText ("am.refining", c.chosen));
        // Both this and the file check come before the queue is drained, which shows that saving
        // does not wait for the message loop while the notification does.
        EXPECT_EQ (listener.calls, 0) << "listeners are told asynchronously";
        EXPECT_EQ (storedLanguage (settingsFile()), juce::String (c.chosen)) << "saved at once";

        deliverPostedMessages();
        EXPECT_EQ (listener.calls, 1);
        EXPECT_EQ (listener.lastSource, &i18n::changes());
    }
}

TEST_F (I18nLanguage, ChoosingTheCurrentLanguageAgainDoesNothing)
{
    struct Case { int current; int requested; };
    // The request is compared after clamping: in language 5, asking for 9 means asking for 5
    // again, so it counts as no change.
    const std::vector<Case> cases = {
        { 5, 5 }, { 5, 9 }, { 5, 6 }, { 5, 1000 }, { 0, 0 }, { 0, -1 }, { 0, -3 }, { 2, 2 }, { 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("in " + std::to_string (c.current) + ", asking for " + std::to_string (c.requested));
        startIn (c.current);

        i18n::setCurrent (c.requested);
        // Drained before the checks, since a notification posted by mistake would otherwise still
        // be waiting and the count of 0 would prove nothing.
        deliverPostedMessages();

        EXPECT_EQ (i18n::current(), c.current);
        EXPECT_FALSE (settingsFile().exists()) << "nothing is written";
        EXPECT_EQ (listener.calls, 0) << "no listener is told";
    }
}

TEST_F (I18nLanguage, EveryListenerHearsOfAChange)
{
    startIn (1);
    // Made after startIn, which resets only the fixture's own listener, so this one starts at zero
    // with nothing pending.
    CountingListener second;

    i18n::setCurrent (4);
    deliverPostedMessages();

    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (storedLanguage (settingsFile()), juce::String (4));
}
