/*
 * Gives the language tests a settings file they can find, fill and read back, a way to clean up at
 * exit, and a way to run the message queue by hand. The paths all derive from HOME, so the checks
 * that they lie in the temporary folder come before anything is registered for removal.
 */
#include "I18nTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace juce
{
// The framework's own step of its message loop (Linux and Windows). The public
// run-until variant is compiled out in this build (no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace morv::i18n::test
{

juce::File testHome()
{
    const char* home = std::getenv ("HOME");
    return home != nullptr ? juce::File (juce::String::fromUTF8 (home)) : juce::File();
}

juce::File settingsFile()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "FennikCLIPPER";
    o.folderName = "Rolvex";
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    return o.getDefaultFile();
}

std::optional<juce::String> storedLanguage (const juce::File& file)
{
    const auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES");
    if (xml == nullptr)
        return std::nullopt;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "language")
            return value->getStringAttribute ("val");

    return std::nullopt;
}

void writeSettingsFile (const juce::String& text)
{
    const auto file = settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The two flags ask for UTF-8 and no byte order mark.
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
}

namespace
{
// Constructed before the exit handler is registered, so it is destroyed only after the handler has
// used it.
std::string homeToRemove;

void removeHome()
{
    // With an error code the removal reports failure without throwing; an exception leaving an
    // exit handler would end the program abnormally.
    std::error_code ignored;
    std::filesystem::remove_all (homeToRemove, ignored);
}
} // namespace

void removeTestHomeAfterTheStore()
{
    const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The removal takes the whole folder tree, so it is registered only for a home inside the
    // temporary folder.
    ASSERT_TRUE (testHome().isAChildOf (tempFolder)) << testHome().getFullPathName();
    homeToRemove = testHome().getFullPathName().toStdString();
    std::atexit (removeHome); // runs after the destructors of statics made later
}

void beginFirstUseCase()
{
    static bool storeAlreadyUsed = false;
    ASSERT_FALSE (storeAlreadyUsed) << "run one case per process (ctest does): the language is chosen once per process";
    storeAlreadyUsed = true;

    ASSERT_TRUE (settingsFile().isAChildOf (testHome())) << settingsFile().getFullPathName();
    removeTestHomeAfterTheStore();
}

std::string settingsWithLanguage (const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"language\" val=\""
         + value + "\"/>\n</PROPERTIES>\n";
}

std::string afterLabel (int language)
{
    static const char* const labels[] = { "WORDT", "AFTER", "NACHHER", "APRÈS", "DOPO", "DESPUÉS" };
    return labels[language];
}

void deliverPostedMessages()
{
    // Shared with the callback, which may still be queued when this function gives up and returns.
    auto markerRan = std::make_shared<bool> (false);
    ASSERT_TRUE (juce::MessageManager::callAsync ([markerRan] { *markerRan = true; }));

    // The limit keeps a stuck queue from hanging the test; passing true returns at once when
    // nothing is waiting.
    for (int i = 0; i < 100000 && ! *markerRan; ++i)
        juce::dispatchNextMessageOnSystemQueue (true);

    ASSERT_TRUE (*markerRan) << "the message queue was not drained";
}

} // namespace morv::i18n::test
