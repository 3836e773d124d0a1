#include "I18n.h"
#include "I18nTable.h"
#include "XmlTextCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace morv::i18n
{
namespace
{

const std::map<juce::String, const Entry*>& index()
{
    static const std::map<juce::String, const Entry*> map = []
    {
        std::map<juce::String, const Entry*> m;
        for (std::size_t i = 0; i < tableSize; ++i)
            m[juce::String (table[i].key)] = &table[i]; // a repeated key: the later row wins
        return m;
    }();
    return map;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "FennikCLIPPER";
    o.folderName = "Rolvex";
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    return o;
}

// The framework's Linux query switches the whole process to the user's locale
// (setlocale with "") and leaves it there, which would change number formatting
// for the host and everything else in the process. This puts the locale back.
class KeepProcessLocale
{
public:
    KeepProcessLocale()
    {
        if (const char* name = std::setlocale (LC_ALL, nullptr))
            saved = name;
    }

    ~KeepProcessLocale()
    {
        if (! saved.empty())
            std::setlocale (LC_ALL, saved.c_str());
    }

private:
    std::string saved;
};

juce::String userLanguage()
{
    const KeepProcessLocale keep;
    return juce::SystemStats::getUserLanguage();
}

// Windows and macOS report an ISO 639 code ("de", possibly with a region: "de-AT");
// Linux reports the locale's English language name ("German", "European Spanish",
// "Flemish"). A code counts only as a whole word, so "estonian" is not "es".
int languageFromSystem()
{
    struct Language { const char* code; const char* names[2]; };
    static constexpr Language languages[numLanguages] = {
        { "nl", { "dutch", "flemish" } },
        { "en", { "english", nullptr } },
        { "de", { "german", nullptr } },
        { "fr", { "french", nullptr } },
        { "it", { "italian", nullptr } },
        { "es", { "spanish", nullptr } },
    };

    const auto lang = userLanguage().trim().toLowerCase();
    const auto lastWord = lang.fromLastOccurrenceOf (" ", false, false);

    for (int i = 0; i < numLanguages; ++i)
    {
        if (i == english)
            continue;

        const auto& l = languages[i];
        if (lang.startsWith (l.code) && ! juce::CharacterFunctions::isLetter (lang[2]))
            return i;

        for (const char* name : l.names)
            if (name != nullptr && lastWord == name)
                return i;
    }
    return english;
}

// The stored "language" value, read as the framework reads an integer (leading
// spaces, an optional sign, the digits that follow), but saturating: the
// framework's conversion (atoi) wraps numbers beyond the int range, which would
// turn a huge stored value into an arbitrary language instead of clamping it.
int storedLanguage (const juce::PropertiesFile& settings, int fallback)
{
    if (! settings.containsKey ("language"))
        return fallback;

    const auto text = settings.getValue ("language");
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    constexpr int limit = 1000; // far beyond the six languages
    int value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = std::min (limit, value * 10 + (int) (c - '0'));
    return negative ? -value : value;
}

// Whether the settings file may be read. Only the framework's XML format is
// ever written there; other content (its binary formats included) and XML text
// that its reader cannot read safely (see XmlTextCheck.h) count as damaged.
bool readableSettings (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return true; // nothing to read, or nothing the reader would get to
    const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return text.compare (0, 4, "PROP") != 0 && text.compare (0, 4, "CPRP") != 0 && isSafeForXmlReader (text);
}

// The one language store of this module: the per-user settings file and the
// current language, broadcasting every change.
class Store : public juce::ChangeBroadcaster
{
public:
    Store()
    {
        // A damaged file is not read: the system language holds until the user
        // chooses one, and that choice replaces the file.
        const auto options = settingsOptions();
        const auto file = options.getDefaultFile();
        if (! readableSettings (file))
            damagedFile = file;
        settings = std::make_unique<juce::PropertiesFile> (damagedFile == juce::File() ? file : juce::File(), options);

        const int stored = storedLanguage (*settings, languageFromSystem());
        language.store (juce::jlimit (0, numLanguages - 1, stored));
    }

    int current() const noexcept { return language.load(); }

    void setCurrent (int index)
    {
        index = juce::jlimit (0, numLanguages - 1, index);
        if (index == language.load())
            return;

        language.exchange (index);
        if (damagedFile.existsAsFile() && damagedFile.deleteFile())
            settings = std::make_unique<juce::PropertiesFile> (damagedFile, settingsOptions());
        damagedFile = juce::File();
        settings->setValue ("language", index);
        settings->saveIfNeeded(); // a file that cannot be written leaves the choice for this session
        sendChangeMessage();
    }

private:
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::File damagedFile; // the settings file when it was not read, until it is replaced
    std::atomic<int> language { english };
};

Store& store()
{
    static Store instance;
    return instance;
}

} // namespace

int current() { return store().current(); }
void setCurrent (int index) { store().setCurrent (index); }
juce::ChangeBroadcaster& changes() { return store(); }

juce::String tr (const char* key)
{
    if (key == nullptr)
        return {};

    const auto& map = index();
    const auto it = map.find (juce::String (key));
    if (it == map.end())
        return juce::String (key);

    const Entry& e = *it->second;
    const char* text = e.text[current()];
    if (text == nullptr)
        text = e.text[english];
    return juce::String::fromUTF8 (text != nullptr ? text : key);
}

juce::String trf (const char* key, std::initializer_list<std::pair<const char*, juce::String>> values)
{
    auto text = tr (key);
    for (const auto& [name, value] : values)
        text = text.replace ("{" + juce::String (name) + "}", value);
    return text;
}

} // namespace morv::i18n
