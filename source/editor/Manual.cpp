/*
 * Fills the interface language into the embedded manual, writes the page below the temporary
 * folder and opens it in the browser. openManualInBrowser relies on writeManual, which gets its
 * text from manualPage and reports failure as an empty File, so that no browser is opened. Outside
 * Windows the folder is checked before the page is written, and the page gets its final name only
 * by a rename.
 */
#include "Manual.h"

#include "BinaryData.h"
#include "i18n/I18n.h"
#include "views/Browser.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace morv::ui
{
namespace
{
const char* const pageFileName = "FennikCLIPPER-Handleiding.html";

#if ! JUCE_WINDOWS
// The private folder exists (or was just made) as a real folder of this user
// that nobody else can enter.
bool privateFolderIsSafe (const juce::File& dir)
{
    const auto path = dir.getFullPathName().toRawUTF8();
    // A folder left by an earlier run gives EEXIST and goes on to the checks below.
    if (::mkdir (path, 0700) != 0 && errno != EEXIST)
        return false;

    struct stat st {};
    // lstat describes a symbolic link itself instead of following it, so a link fails the folder
    // test.
    if (::lstat (path, &st) != 0)
        return false;
    // The mask 077 keeps the rights of group and others: mode 0700 passes, while 0750 leaves 050
    // and is refused.
    return S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool writeAll (int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked, so the loop moves on by what was accepted; a signal
    // (EINTR) just repeats the call.
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// A fresh file next to the target (never an existing name, never through a
// link), filled and flushed, then renamed over the target.
bool replaceAtomically (const juce::File& dir, const juce::File& target, const juce::String& text)
{
    auto tmpPath = dir.getChildFile (".Handleiding-XXXXXX").getFullPathName().toStdString();
    // mkstemp fills in the X characters in place, which is why the path is a modifiable string.
    const int fd = ::mkstemp (tmpPath.data());
    if (fd < 0)
        return false;

    const auto* utf8 = text.toRawUTF8();
    // The data is flushed before the rename, so the final name does not get to point at content
    // still waiting to be stored.
    const bool written = writeAll (fd, utf8, std::strlen (utf8)) && ::fsync (fd) == 0;
    // Closing happens even after a failed write, so the descriptor is not leaked, and its result
    // counts because a write error can surface this late.
    const bool closed = ::close (fd) == 0;
    if (! (written && closed) || ::rename (tmpPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (tmpPath.c_str());
        return false;
    }
    return true;
}
#endif
} // namespace

juce::String manualPage (int languageIndex)
{
    auto page = juce::String::fromUTF8 (BinaryData::Handleiding_html, BinaryData::Handleiding_htmlSize);
    return page.replace ("%%LANG%%", morv::i18n::langCode (languageIndex));
}

juce::File writeManual (const juce::File& tempFolder, int languageIndex)
{
    if (tempFolder == juce::File() || ! tempFolder.isDirectory())
        return {};

    const auto page = manualPage (languageIndex);

   #if JUCE_WINDOWS
    // The temporary folder is already the user's own on Windows.
    const auto dir = tempFolder.getChildFile ("FennikCLIPPER");
    const auto target = dir.getChildFile (pageFileName);
    if (! dir.createDirectory() || ! target.replaceWithText (page, false, false, "\n"))
        return {};
    return target;
   #else
    const auto dir = tempFolder.getChildFile ("FennikCLIPPER-" + juce::String ((int) ::geteuid()));
    const auto target = dir.getChildFile (pageFileName);
    if (! privateFolderIsSafe (dir) || ! replaceAtomically (dir, target, page))
        return {};
    return target;
   #endif
}

bool openManualInBrowser (int languageIndex)
{
    const auto file = writeManual (juce::File::getSpecialLocation (juce::File::tempDirectory), languageIndex);
    if (file == juce::File())
        return false;
    openInBrowser (juce::URL (file).toString (false));
    return true;
}
} // namespace morv::ui
