#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace morv::ui
{
// Opens an address in the system browser. Every link of the interface goes through
// here, so that tests can record the address instead of starting a browser.
void openInBrowser (const juce::String& address);

// Replaces the browser launch (tests); an empty function restores the real one.
void setBrowserLauncher (std::function<void (const juce::String&)> launcher);
} // namespace morv::ui
