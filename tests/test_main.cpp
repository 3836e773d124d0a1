#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// Every test program runs with a fresh, empty home folder, so nothing a test
// does can read or write the real user's settings. A test that prepares its
// own home passes it in FENNIK_TEST_HOME.
struct TemporaryHome
{
    TemporaryHome()
    {
        if (const char* given = std::getenv ("FENNIK_TEST_HOME"))
        {
            setenv ("HOME", given, 1);
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "fennik-home-XXXXXX").string();
        if (mkdtemp (pattern.data()) != nullptr)
        {
            path = pattern;
            setenv ("HOME", path.c_str(), 1);
        }
    }

    ~TemporaryHome()
    {
        std::error_code ec;
        if (! path.empty())
            std::filesystem::remove_all (path, ec);
    }

    std::string path;
};

// Namespace scope: built before main and removed only after the function-local
// statics (such as the language store, which may save at exit) are gone.
TemporaryHome home;
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
