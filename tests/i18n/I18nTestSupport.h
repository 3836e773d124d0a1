#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string>

// Test support for the language store, which keeps its settings under the user's
// home folder. The common test main points HOME at a fresh temporary folder.
namespace morv::i18n::test
{

// The home folder of this test process (HOME).
juce::File testHome();

// Where the language store keeps its settings: the framework's default file for
// the store's options, written out here on their own so that a wrong option in
// the store shows up as a file the tests do not find.
juce::File settingsFile();

// The "language" value held by a settings file, or nullopt when the file is
// missing, is not the framework's XML settings format, or has no such value.
std::optional<juce::String> storedLanguage (const juce::File& file);

// Writes text as the whole content of the settings file, creating its folder.
void writeSettingsFile (const juce::String& text);

// The store saves once more when it is destroyed at exit if a save failed, which
// happens after main() has removed the test home and would create it again.
// Called before the store's first use, this removes the home once more after that.
void removeTestHomeAfterTheStore();

// Starts a first-use case: checks that this process has not used the store yet
// (it chooses the language once per process, so ctest runs each case alone) and
// that the settings file lies in the test home, which is removed at exit.
void beginFirstUseCase();

// A well-formed settings file whose "language" value is `value`, as the store writes it.
std::string settingsWithLanguage (const std::string& value);

// "AFTER" in the given language: a text that differs in all six.
std::string afterLabel (int language);

// Delivers every message posted to the message queue so far. A marker is posted
// last and the queue is drained until it has run, so every message posted before
// the call has been handled when this returns.
void deliverPostedMessages();

} // namespace morv::i18n::test
