// Writing the manual for the MANUAL button: the page lands, with the interface
// language filled in, in a private per-user folder inside the temporary folder,
// and any unsafe or unwritable place is refused without opening anything.
#include "editor/Manual.h"
#include "views/Browser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr uid_t otherUid = 65534; // "nobody"

// Points TMPDIR at a folder of its own and swaps the browser launcher for one that records
// addresses, so no test starts a browser. Both are process-wide and are put back in TearDown.
class ManualFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the folder is made on the next line. This has
        // to happen before TMPDIR changes, so that root lies in the real temporary folder.
        root = juce::File::createTempFile ("manual-test");
        ASSERT_TRUE (root.createDirectory());
        tmp = root.getChildFile ("tmp");
        elsewhere = root.getChildFile ("elsewhere");
        ASSERT_TRUE (tmp.createDirectory());
        ASSERT_TRUE (elsewhere.createDirectory());
        ::chmod (root.getFullPathName().toRawUTF8(), 0755);
        ::chmod (tmp.getFullPathName().toRawUTF8(), 01777); // like /tmp

        // The value is copied before setenv, which may invalidate the pointer. The flag keeps an
        // unset variable apart from an empty one, so TearDown can restore either.
        const char* old = std::getenv ("TMPDIR");
        oldTmpDir = old != nullptr ? old : "";
        hadTmpDir = old != nullptr;
        ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
        morv::ui::setBrowserLauncher ([this] (const juce::String& a) { opened.add (a); });
    }

    void TearDown() override
    {
        // The recorder captures this fixture, so it has to be removed before the fixture is
        // destroyed.
        morv::ui::setBrowserLauncher ({});
        if (hadTmpDir)
            ::setenv ("TMPDIR", oldTmpDir.c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
        root.deleteRecursively();
    }

    // Has to mirror the folder name used by the code under test: for user id 1000 it ends in
    // "-1000".
    juce::File privateFolder() const { return tmp.getChildFile ("FennikCLIPPER-" + juce::String ((int) ::geteuid())); }
    juce::File page() const { return privateFolder().getChildFile ("FennikCLIPPER-Handleiding.html"); }

    juce::File root, tmp, elsewhere;
    juce::StringArray opened;
    std::string oldTmpDir;
    bool hadTmpDir = false;
};

// Runs f in a child process under another user id (we may be root, who can write
// anywhere); returns the child's exit status.
int runAsOtherUser (const std::function<int()>& f)
{
    // The child works on a copy of the memory. Changes it makes, such as another launcher, stay
    // there, and only the exit status comes back.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The group goes first, because a process that has given up root may no longer change it.
        // When not started as root, the child simply keeps its user. Status 99 reports a failed
        // switch.
        if (::geteuid() == 0 && (::setgid (otherUid) != 0 || ::setuid (otherUid) != 0))
            ::_exit (99);
        ::_exit (f());
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    // 98 stands for a child that did not exit normally, for example one ended by a signal. Like 99
    // it differs from the 0 that the caller expects.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 98;
}
} // namespace

TEST_F (ManualFile, OpensThePageInTheCurrentLanguageAndReplacesItOnTheNextOpening)
{
    ASSERT_TRUE (morv::ui::openManualInBrowser (2)); // German interface
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], juce::URL (page()).toString (false));
    EXPECT_TRUE (page().loadFileAsString().contains ("var start = \"de\";"));
    EXPECT_FALSE (page().loadFileAsString().contains ("%%LANG%%"));

    struct stat st {};
    // lstat describes the entry itself and does not follow a link, so S_ISDIR proves that a real
    // folder was made.
    ASSERT_EQ (::lstat (privateFolder().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    ASSERT_TRUE (morv::ui::openManualInBrowser (4)); // the language changed to Italian meanwhile
    ASSERT_EQ (opened.size(), 2);
    EXPECT_EQ (opened[1], opened[0]);
    EXPECT_TRUE (page().loadFileAsString().contains ("var start = \"it\";"));
    // Only the page is left: the temporary file of the replacement is gone.
    EXPECT_EQ (privateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts hidden entries too, so a leftover whose name starts with a dot would also show up.
    EXPECT_EQ (privateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (ManualFile, LinkPlantedAsThePageIsReplacedNotFollowed)
{
    // The folder gets the mode that is accepted, which leaves the link inside it as the only
    // unusual thing.
    ASSERT_TRUE (privateFolder().createDirectory());
    ::chmod (privateFolder().getFullPathName().toRawUTF8(), 0700);
    const auto victim = elsewhere.getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep"));
    // The link leads to an existing file, so writing through it would overwrite "keep", and the
    // last check would notice.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), page().getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (morv::ui::openManualInBrowser (1));
    EXPECT_FALSE (page().isSymbolicLink());
    EXPECT_TRUE (page().loadFileAsString().contains ("var start = \"en\";"));
    EXPECT_EQ (victim.loadFileAsString(), "keep");
}

TEST_F (ManualFile, UnsafePrivateFoldersAreRefusedAndNothingOpens)
{
    struct Case
    {
        const char* name;
        // Returns void because ASSERT macros contain a plain return. A failed one leaves only this
        // function, and the loop below carries on.
        std::function<void (const juce::File& dir, const juce::File& elsewhere)> plant;
    };
    const Case cases[] = {
        { "a symbolic link to another folder",
          [] (const juce::File& dir, const juce::File& other) { ASSERT_EQ (::symlink (other.getFullPathName().toRawUTF8(), dir.getFullPathName().toRawUTF8()), 0); } },
        { "a folder owned by someone else",
          [] (const juce::File& dir, const juce::File&)
          {
              ASSERT_TRUE (dir.createDirectory());
              ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
              // Giving a folder to another user takes root rights, so this case can only be set up
              // when the tests run as root.
              ASSERT_EQ (::chown (dir.getFullPathName().toRawUTF8(), otherUid, otherUid), 0);
          } },
        { "a folder others may enter",
          [] (const juce::File& dir, const juce::File&)
          {
              ASSERT_TRUE (dir.createDirectory());
              ::chmod (dir.getFullPathName().toRawUTF8(), 0777);
          } },
        { "a plain file",
          [] (const juce::File& dir, const juce::File&) { ASSERT_TRUE (dir.replaceWithText ("x")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.plant (privateFolder(), elsewhere);
        EXPECT_FALSE (morv::ui::openManualInBrowser (2));
        EXPECT_TRUE (opened.isEmpty());
        // Catches a write through the planted link, which would land in this folder.
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // only what was planted
        // isDirectory follows links, so the second condition keeps the link case out; its target
        // was already checked above.
        if (privateFolder().isDirectory() && ! privateFolder().isSymbolicLink())
        {
            EXPECT_EQ (privateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        }

        ::lchown (privateFolder().getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
        ::unlink (privateFolder().getFullPathName().toRawUTF8());
        // By now a planted link or plain file has been unlinked and a foreign folder taken back,
        // so at most a folder is left to remove before the next case plants its own.
        privateFolder().deleteRecursively();
    }
}

TEST_F (ManualFile, UnwritableTemporaryFolderOpensNothing)
{
    // A temporary folder that this user cannot write into.
    ::chmod (tmp.getFullPathName().toRawUTF8(), 0555);
    // Root ignores the mode bits, so the refusal can only be seen from an ordinary user. The child
    // installs its own launcher, as additions to the fixture's list would not reach the parent.
    const int status = runAsOtherUser ([]
    {
        bool launched = false;
        morv::ui::setBrowserLauncher ([&] (const juce::String&) { launched = true; });
        const bool ok = morv::ui::openManualInBrowser (2);
        return (ok || launched) ? 1 : 0;
    });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    // A temporary folder that does not exist at all.
    ::setenv ("TMPDIR", root.getChildFile ("missing").getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (morv::ui::openManualInBrowser (2));
    EXPECT_TRUE (opened.isEmpty());
    // The missing folder must not be created on the way either.
    EXPECT_FALSE (root.getChildFile ("missing").exists());
}
