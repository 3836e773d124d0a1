// The language store against settings files it cannot use as they are: values
// far outside the language range or not numbers at all, other storage formats,
// very large files, and a settings folder that cannot be written. Whatever the
// file holds, the first use yields one of the six languages, choosing another
// language works for the session, and nothing crashes. The store reads the file
// once per process, so each case needs a process of its own (ctest runs every
// discovered case separately). Folder-in-place and corrupt XML cases live with
// the other first-use cases in tests/i18n.

#include "I18nTestSupport.h"
#include "i18n/I18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace i18n = morv::i18n;
using namespace morv::i18n::test;

namespace
{
enum class Kind
{
    languageValue, // a well-formed XML settings file whose "language" value is `content`
    wholeFile,     // `content` is the whole file
    binaryFormat,  // the framework's binary settings format, `content` as the language value
    largeFile,     // many other values around a language value of `content`
    unwritable     // the settings folder cannot be created or written
};

struct SettingsCase
{
    const char* name;
    Kind kind;
    std::string content;
    int expected;
    bool rewritten; // choosing a language afterwards saves it into the file (else the file stays as it was)
};

void PrintTo (const SettingsCase& c, std::ostream* os) { *os << c.name; }

// The framework's binary settings format: "PROP", a count, then key/value strings.
juce::MemoryBlock binarySettings (const std::string& value, int claimedCount)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
    out.writeInt (claimedCount);
    out.writeString ("language");
    out.writeString (juce::String (value));
    return out.getMemoryBlock();
}

std::string largeSettings (const std::string& value)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (int i = 0; i < 3000; ++i)
    {
        text += "  <VALUE name=\"other" + std::to_string (i) + "\" val=\"" + std::string (20, (char) ('a' + i % 26)) + "\"/>\n";
        if (i == 2345)
            text += "  <VALUE name=\"language\" val=\"" + value + "\"/>\n";
    }
    return text + "</PROPERTIES>\n";
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() == 0)
        return {};
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

std::string nested (int depth)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    return text + "<VALUE name=\"language\" val=\"4\"/></PROPERTIES>";
}

class SettingsFile : public ::testing::TestWithParam<SettingsCase>
{
};
} // namespace

TEST_P (SettingsFile, FirstUseYieldsALanguageAndTheSessionCanChangeIt)
{
    beginFirstUseCase();
    ASSERT_FALSE (HasFatalFailure());
    const auto& c = GetParam();

    // No system language: English unless the file says otherwise.
    ::setenv ("LC_ALL", "C", 1);

    switch (c.kind)
    {
        case Kind::languageValue: writeSettingsFile (settingsWithLanguage (c.content)); break;
        case Kind::wholeFile:
            ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile().replaceWithData (c.content.data(), c.content.size()));
            break;
        case Kind::largeFile: writeSettingsFile (largeSettings (c.content)); break;
        case Kind::binaryFormat:
        {
            const auto data = binarySettings (c.content, 0x7fffffff);
            ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile().replaceWithData (data.getData(), data.getSize()));
            break;
        }
        case Kind::unwritable:
            // A home inside /proc: no folder can be made there, not even by root.
            ::setenv ("HOME", "/proc/self/fennik-no-home", 1);
            ASSERT_FALSE (settingsFile().getParentDirectory().createDirectory());
            break;
    }
    ASSERT_FALSE (HasFatalFailure());
    const auto file = settingsFile();
    const auto before = bytesOf (file);

    // First use: one of the six languages, and texts in it.
    EXPECT_EQ (i18n::current(), c.expected);
    EXPECT_EQ (i18n::tr ("ab.after").toStdString(), afterLabel (c.expected));

    // Nothing is written at first use.
    EXPECT_EQ (bytesOf (file), before);

    // Another language holds for the session, saved or not.
    for (int other : { (c.expected + 3) % i18n::numLanguages, (c.expected + 1) % i18n::numLanguages })
    {
        i18n::setCurrent (other);
        EXPECT_EQ (i18n::current(), other);
        EXPECT_EQ (i18n::tr ("ab.after").toStdString(), afterLabel (other));
    }
    deliverPostedMessages();

    const int last = (c.expected + 1) % i18n::numLanguages;
    if (c.rewritten)
        EXPECT_EQ (storedLanguage (file), juce::String (last));
    else
        EXPECT_EQ (bytesOf (file), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, SettingsFile, ::testing::Values (
    // Numbers beyond any language clamp to the nearest end of the six, however large.
    SettingsCase { "HugePositive",          Kind::languageValue, "99999999999999999999", 5, true },
    SettingsCase { "HugeNegative",          Kind::languageValue, "-99999999999999999999", 0, true },
    SettingsCase { "JustAboveIntRange",     Kind::languageValue, "2147483648", 5, true },
    SettingsCase { "WrapsToOneIn32Bits",    Kind::languageValue, "4294967297", 5, true },
    SettingsCase { "WrapsToOneIn64Bits",    Kind::languageValue, "18446744073709551617", 5, true },
    SettingsCase { "MostNegativeInt",       Kind::languageValue, "-2147483648", 0, true },
    SettingsCase { "MostNegativeInt64",     Kind::languageValue, "-9223372036854775808", 0, true },
    SettingsCase { "ThousandDigits",        Kind::languageValue, std::string (1000, '9'), 5, true },
    // The integer the value starts with counts; the rest is ignored.
    SettingsCase { "Fraction",              Kind::languageValue, "2.5", 2, true },
    SettingsCase { "FractionBelowOne",      Kind::languageValue, "4.99", 4, true },
    SettingsCase { "NegativeExponent",      Kind::languageValue, "-1e30", 0, true },
    SettingsCase { "PositiveExponent",      Kind::languageValue, "3e30", 3, true },
    SettingsCase { "Spaces",                Kind::languageValue, "   3  ", 3, true },
    SettingsCase { "PlusSign",              Kind::languageValue, "+4", 4, true },
    SettingsCase { "Hexadecimal",           Kind::languageValue, "0x5", 0, true },
    // A value that starts with no number reads as 0, as the framework reads it.
    SettingsCase { "Empty",                 Kind::languageValue, "", 0, true },
    SettingsCase { "Word",                  Kind::languageValue, "Deutsch", 0, true },
    SettingsCase { "NotANumber",            Kind::languageValue, "nan", 0, true },
    // Other shapes of the file.
    SettingsCase { "LastOfTwoValuesWins",   Kind::wholeFile,
                   "<PROPERTIES><VALUE name=\"language\" val=\"2\"/><VALUE name=\"language\" val=\"4\"/></PROPERTIES>", 4, true },
    SettingsCase { "KeyInOtherCase",        Kind::wholeFile,
                   "<PROPERTIES><VALUE name=\"Language\" val=\"2\"/></PROPERTIES>", 1, true },
    SettingsCase { "ElementAsValue",        Kind::wholeFile,
                   "<PROPERTIES><VALUE name=\"language\"><lang code=\"de\"/></VALUE></PROPERTIES>", 0, true },
    SettingsCase { "ManyOpenTags",          Kind::wholeFile,
                   "<PROPERTIES>" + std::string (20000, '<') + "</PROPERTIES>", 1, true },
    SettingsCase { "DeeplyNested",          Kind::wholeFile, nested (100000), 1, true },
    // Text the framework's XML reader cannot read safely is not read: the system
    // language, and the next choice replaces the file.
    SettingsCase { "ProcessingInstructionInText", Kind::wholeFile,
                   "<PROPERTIES>x<?damaged?>y<VALUE name=\"language\" val=\"4\"/></PROPERTIES>", 1, true },
    SettingsCase { "TruncatedUtf8AtTheEnd", Kind::wholeFile,
                   "<PROPERTIES><VALUE name=\"language\" val=\"4\"/></PROPERTIES>\xf0", 1, true },
    SettingsCase { "TruncatedUtf8InAValue", Kind::wholeFile,
                   "<PROPERTIES><VALUE name=\"language\" val=\"4\xe3\"/></PROPERTIES>", 1, true },
    // The framework's binary formats are never written here: not read either.
    SettingsCase { "CompressedGarbage",     Kind::wholeFile, "CPRP\x1f\x8b\x08 not really gzip", 1, true },
    SettingsCase { "BinaryFormatOverlong",  Kind::binaryFormat, "4", 1, true },
    SettingsCase { "BinaryFormatHuge",      Kind::binaryFormat, "99999999999999999999", 1, true },
    SettingsCase { "LargeFile",             Kind::largeFile, "3", 3, true },
    // Nowhere to keep the settings: the session still changes language.
    SettingsCase { "UnwritableFolder",      Kind::unwritable, "", 1, false }),
    [] (const ::testing::TestParamInfo<SettingsCase>& param) { return std::string (param.param.name); });
// clang-format on
