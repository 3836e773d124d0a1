#include "I18n.h"
#include "I18nTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <clocale>
#include <map>
#include <memory>
#include <string>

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

// The one language store of this module: the per-user settings file and the
// current language, broadcasting every change.
class Store : public juce::ChangeBroadcaster
{
public:
    Store() : settings (std::make_unique<juce::PropertiesFile> (settingsOptions()))
    {
        const int stored = settings->getIntValue ("language", languageFromSystem());
        language.store (juce::jlimit (0, numLanguages - 1, stored));
    }

    int current() const noexcept { return language.load(); }

    void setCurrent (int index)
    {
        index = juce::jlimit (0, numLanguages - 1, index);
        if (index == language.load())
            return;

        language.exchange (index);
        settings->setValue ("language", index);
        settings->saveIfNeeded(); // a file that cannot be written leaves the choice for this session
        sendChangeMessage();
    }

private:
    std::unique_ptr<juce::PropertiesFile> settings;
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
