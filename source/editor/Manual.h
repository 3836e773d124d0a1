#pragma once

#include <juce_core/juce_core.h>

namespace morv::ui
{
// Writes the manual, with the interface language filled in, and opens it in the
// browser. Returns false (and opens nothing) when the file cannot be written.
bool openManualInBrowser (int languageIndex);

// The page as embedded, with the language code of languageIndex (clamped to 0..5)
// in place of its placeholder.
juce::String manualPage (int languageIndex);

// Writes manualPage(languageIndex) as "FennikCLIPPER-Handleiding.html" into this
// user's private folder inside tempFolder and returns the file, or an invalid
// File (nothing written) when the folder is unsafe or the write fails.
//
// The private folder "FennikCLIPPER-<uid>" is created with owner-only rights; an
// existing one is used only when it is a real folder (no symbolic link), owned by
// this user and closed to everyone else. The page goes to a fresh temporary file
// in that folder first and is then renamed over the old copy, so a reader never
// sees half a page and nobody else can plant or redirect the file.
juce::File writeManual (const juce::File& tempFolder, int languageIndex);
} // namespace morv::ui
