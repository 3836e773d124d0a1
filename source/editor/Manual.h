#pragma once

#include <juce_core/juce_core.h>

namespace morv::ui
{
// Writes the manual, with the interface language filled in, and opens it in the
// browser. Returns false (and opens nothing) when the file cannot be written.
bool openManualInBrowser (int languageIndex);
} // namespace morv::ui
