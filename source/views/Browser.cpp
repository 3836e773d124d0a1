/*
 * Passes an address to the launcher held in one shared static slot, or to the system browser while
 * that slot is empty; an empty address is dropped.
 */
#include "Browser.h"

namespace morv::ui
{
namespace
{
std::function<void (const juce::String&)>& launcherOverride()
{
    static std::function<void (const juce::String&)> f;
    return f;
}
} // namespace

void openInBrowser (const juce::String& address)
{
    if (address.isEmpty())
        return;
    if (auto& f = launcherOverride())
        f (address);
    else
        juce::URL (address).launchInDefaultBrowser();
}

void setBrowserLauncher (std::function<void (const juce::String&)> launcher)
{
    launcherOverride() = std::move (launcher);
}
} // namespace morv::ui
