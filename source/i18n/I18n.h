#pragma once

#include <juce_events/juce_events.h>

#include <initializer_list>
#include <utility>

// Interface texts in six languages, looked up by dotted keys ("am.button").
// Language indices: 0 nl, 1 en, 2 de, 3 fr, 4 it, 5 es. English is the fallback.
namespace morv::i18n
{

constexpr int numLanguages = 6;
constexpr int english = 1;

inline const char* langCode (int index) noexcept
{
    static constexpr const char* codes[numLanguages] = { "nl", "en", "de", "fr", "it", "es" };
    return codes[index < 0 ? 0 : (index >= numLanguages ? numLanguages - 1 : index)];
}

inline const char* langLabel (int index) noexcept
{
    static constexpr const char* labels[numLanguages] = {
        "Nederlands", "English", "Deutsch", "Fran\xc3\xa7" "ais", "Italiano", "Espa\xc3\xb1ol"
    };
    return labels[index < 0 ? 0 : (index >= numLanguages ? numLanguages - 1 : index)];
}

// Current interface language (0..5).
int current();

// Chooses the interface language, saves it per user and tells the listeners of changes().
void setCurrent (int index);

// Broadcasts (asynchronously, on the message thread) after each language change.
juce::ChangeBroadcaster& changes();

// Text of key in the current language; an unknown key is returned unchanged.
juce::String tr (const char* key);

// tr(key) with every "{name}" replaced by its value, pair by pair in list order.
juce::String trf (const char* key, std::initializer_list<std::pair<const char*, juce::String>> values);

} // namespace morv::i18n
