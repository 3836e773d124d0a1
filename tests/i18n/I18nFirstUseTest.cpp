#include "I18nTestSupport.h"
#include "i18n/I18n.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

// The language chosen when the store is first used: from the settings file when
// it holds one, otherwise from the system language. The store reads the file once
// per process, so each case needs a process of its own (ctest runs every
// discovered case separately).

namespace i18n = morv::i18n;
using namespace morv::i18n::test;

namespace
{

enum class System
{
    none,        // the plain C locale: no language at all
    glibcLocale, // a real locale, named like "de_DE" (the framework reports "German")
    isoCode      // a locale that reports an ISO 639 code, as Windows and macOS do ("de")
};

enum class Settings
{
    missing,
    text,        // the settings file holds `content`
    directory,   // a folder stands where the settings file belongs
    folderIsFile // a plain file stands where the settings folder belongs
};

struct FirstUseCase
{
    const char* name;
    System system;
    const char* locale;   // locale name or ISO code
    const char* reported; // what the framework reports as the user language
    Settings settings;
    const char* content;
    int expected;
};

void PrintTo (const FirstUseCase& c, std::ostream* os) { *os << c.name; }

std::string shellQuoted (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

// Compiles a locale into a folder of the temporary home and makes it the
// environment's locale for this process.
void useSystemLocale (System system, const std::string& locale)
{
    if (system == System::none)
    {
        ::setenv ("LC_ALL", "C", 1);
        return;
    }

    const auto sources = std::string ("/usr/share/i18n/locales/");
    ASSERT_TRUE (juce::File (sources + "C").existsAsFile())
        << "the locale sources of Debian's locales package are needed (" << sources << ")";

    const auto folder = testHome().getChildFile ("locales");
    ASSERT_TRUE (folder.createDirectory());

    std::string input = sources + locale;
    std::string name = locale + ".UTF-8";

    if (system == System::isoCode)
    {
        // The C locale, reporting the given code as its language.
        auto text = juce::File (sources + "C").loadFileAsString();
        const auto original = text;
        text = text.replace ("language   \"\"", "language   \"" + juce::String (locale) + "\"");
        ASSERT_NE (text, original) << "unexpected layout of the C locale source";

        input = folder.getChildFile ("code-" + locale).getFullPathName().toStdString();
        name = "code-" + locale + ".UTF-8";
        ASSERT_TRUE (juce::File (juce::String (input)).replaceWithText (text, false, false, "\n"));
    }

    const auto command = "localedef -i " + shellQuoted (input) + " -f UTF-8 "
                       + shellQuoted (folder.getChildFile (name).getFullPathName().toStdString()) + " >/dev/null 2>&1";
    ASSERT_EQ (std::system (command.c_str()), 0) << command;

    ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("LC_ALL", name.c_str(), 1);
}

void prepareSettings (Settings settings, const char* content)
{
    const auto file = settingsFile();
    switch (settings)
    {
        case Settings::missing: break;
        case Settings::text: writeSettingsFile (content); break;
        case Settings::directory: ASSERT_TRUE (file.createDirectory()); break;
        case Settings::folderIsFile: ASSERT_TRUE (file.getParentDirectory().replaceWithText ("not a folder")); break;
    }
}

std::string processLocale()
{
    const char* name = std::setlocale (LC_ALL, nullptr);
    return name != nullptr ? name : "";
}

std::string formatted (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", value);
    return text;
}

const std::string stored7 = settingsWithLanguage ("7");
const std::string storedMinus3 = settingsWithLanguage ("-3");
const std::string stored4 = settingsWithLanguage ("4");
const std::string stored0 = settingsWithLanguage ("0");

class I18nFirstUse : public ::testing::TestWithParam<FirstUseCase>
{
};

} // namespace

TEST_P (I18nFirstUse, PicksTheStartingLanguage)
{
    beginFirstUseCase();
    ASSERT_FALSE (HasFatalFailure());
    const auto& c = GetParam();

    useSystemLocale (c.system, c.locale);
    prepareSettings (c.settings, c.content);
    ASSERT_FALSE (HasFatalFailure());

    const auto file = settingsFile();
    const auto folderBefore = file.getParentDirectory().loadFileAsString();
    const auto localeBefore = processLocale();

    // First use.
    EXPECT_EQ (i18n::current(), c.expected);
    EXPECT_EQ (i18n::tr ("ab.after").toStdString(), afterLabel (c.expected));

    // The process keeps its locale (number formatting included).
    EXPECT_EQ (processLocale(), localeBefore);
    EXPECT_EQ (formatted (0.5), "0.5");

    // Nothing is written at first use.
    switch (c.settings)
    {
        case Settings::missing: EXPECT_FALSE (file.exists()); break;
        case Settings::text: EXPECT_EQ (file.loadFileAsString().toStdString(), c.content); break;
        case Settings::directory: EXPECT_TRUE (file.isDirectory()); break;
        case Settings::folderIsFile: EXPECT_EQ (file.getParentDirectory().loadFileAsString(), folderBefore); break;
    }

    // The system locale is what the case says it is (checked last: the framework's
    // query changes the process locale).
    EXPECT_EQ (juce::SystemStats::getUserLanguage().toStdString(), c.reported);

    // A new choice holds for the session whether or not the file can be written.
    const int other = c.expected == 3 ? 4 : 3;
    i18n::setCurrent (other);
    EXPECT_EQ (i18n::current(), other);
    EXPECT_EQ (i18n::tr ("ab.after").toStdString(), afterLabel (other));
    deliverPostedMessages();

    switch (c.settings)
    {
        case Settings::missing:
        case Settings::text: EXPECT_EQ (storedLanguage (file), juce::String (other)); break;
        case Settings::directory: EXPECT_TRUE (file.isDirectory()); break;
        case Settings::folderIsFile:
            EXPECT_TRUE (file.getParentDirectory().existsAsFile());
            EXPECT_EQ (file.getParentDirectory().loadFileAsString(), folderBefore);
            break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, I18nFirstUse, ::testing::Values (
    // No settings file: the system language decides.
    FirstUseCase { "SystemDutch",          System::glibcLocale, "nl_NL", "Dutch",               Settings::missing, nullptr, 0 },
    FirstUseCase { "SystemFlemish",        System::glibcLocale, "nl_BE", "Flemish",             Settings::missing, nullptr, 0 },
    FirstUseCase { "SystemGerman",         System::glibcLocale, "de_DE", "German",              Settings::missing, nullptr, 2 },
    FirstUseCase { "SystemAustrianGerman", System::glibcLocale, "de_AT", "Austrian German",     Settings::missing, nullptr, 2 },
    FirstUseCase { "SystemFrench",         System::glibcLocale, "fr_FR", "French",              Settings::missing, nullptr, 3 },
    FirstUseCase { "SystemItalian",        System::glibcLocale, "it_IT", "Italian",             Settings::missing, nullptr, 4 },
    FirstUseCase { "SystemSpanish",        System::glibcLocale, "es_ES", "European Spanish",    Settings::missing, nullptr, 5 },
    FirstUseCase { "SystemMexicanSpanish", System::glibcLocale, "es_MX", "Mexican Spanish",     Settings::missing, nullptr, 5 },
    FirstUseCase { "SystemPortuguese",     System::glibcLocale, "pt_PT", "European Portuguese", Settings::missing, nullptr, 1 },
    FirstUseCase { "SystemEstonian",       System::glibcLocale, "et_EE", "Estonian",            Settings::missing, nullptr, 1 },
    FirstUseCase { "CodeDutch",            System::isoCode,     "nl",    "nl",                  Settings::missing, nullptr, 0 },
    FirstUseCase { "CodeGerman",           System::isoCode,     "de",    "de",                  Settings::missing, nullptr, 2 },
    FirstUseCase { "CodeSpanish",          System::isoCode,     "es",    "es",                  Settings::missing, nullptr, 5 },
    FirstUseCase { "CodePortuguese",       System::isoCode,     "pt",    "pt",                  Settings::missing, nullptr, 1 },
    FirstUseCase { "NoSystemLanguage",     System::none,        "",      "",                    Settings::missing, nullptr, 1 },
    // A stored choice wins and is clamped to the six languages.
    FirstUseCase { "StoredSeven",          System::none,        "",      "",                    Settings::text, stored7.c_str(), 5 },
    FirstUseCase { "StoredMinusThree",     System::none,        "",      "",                    Settings::text, storedMinus3.c_str(), 0 },
    FirstUseCase { "StoredItalian",        System::none,        "",      "",                    Settings::text, stored4.c_str(), 4 },
    FirstUseCase { "StoredBeatsSystem",    System::isoCode,     "de",    "de",                  Settings::text, stored0.c_str(), 0 },
    // A settings file that cannot be read or written: the system language, and the
    // session still changes language.
    FirstUseCase { "CorruptFile",          System::isoCode,     "de",    "de",                  Settings::text,
                   "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"language\" val=\"4\"", 2 },
    FirstUseCase { "BinaryGarbage",        System::isoCode,     "de",    "de",                  Settings::text, "\x01\x02 not settings", 2 },
    FirstUseCase { "DirectoryInPlace",     System::isoCode,     "de",    "de",                  Settings::directory, nullptr, 2 },
    FirstUseCase { "FolderIsAFile",        System::isoCode,     "de",    "de",                  Settings::folderIsFile, nullptr, 2 }),
    [] (const ::testing::TestParamInfo<FirstUseCase>& param) { return std::string (param.param.name); });
// clang-format on
