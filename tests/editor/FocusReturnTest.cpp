/*
 * Runs morv::returnFocusToHost on a made-up window tree, so no real windows are needed.
 * FakeWindows supplies the platform calls as lambdas over its own maps, and each handle that is
 * given the focus is appended to a list. The tests compare that list with the one expected window,
 * or require it to be empty.
 */
#include <gtest/gtest.h>

#include "editor/FocusReturn.h"

#include <map>
#include <set>
#include <vector>

namespace
{
// A window tree: each window's root owner and parent, which ones are disabled,
// and where the focus went.
struct FakeWindows
{
    // A window with no entry has no root owner or parent: the lookups in calls() then answer null.
    std::map<void*, void*> rootOwner, parent;
    std::set<void*> disabled;
    std::vector<void*> focused;

    // The lambdas capture this, so the FakeWindows must outlive the table it returns.
    morv::WindowCalls calls()
    {
        return { [this] (void* w) { return rootOwner.count (w) ? rootOwner[w] : nullptr; },
                 [this] (void* w) { return parent.count (w) ? parent[w] : nullptr; },
                 [this] (void* w) { return disabled.count (w) == 0; },
                 [this] (void* w) { focused.push_back (w); } };
    }
};

// Handles are distinct map keys, 0x1000 for n = 1, and point to no real object.
void* window (int n) { return reinterpret_cast<void*> ((std::uintptr_t) (0x1000 * n)); }

TEST (FocusReturn, GivesTheFocusToTheRootOwnerOrElseTheParent)
{
    void* const plugin = window (1);
    void* const host = window (2);
    void* const frame = window (3);
    const struct
    {
        const char* name;
        void* rootOwner;
        void* parent;
        bool hostDisabled;
        void* expected;
    } cases[] = {
        { "root owner", host, frame, false, host },
        { "no root owner: the parent", nullptr, frame, false, frame },
        { "root owner is the window itself: the parent", plugin, frame, false, frame },
        { "neither", nullptr, nullptr, false, nullptr },
        { "parent is the window itself", plugin, plugin, false, nullptr },
        { "disabled host window", host, frame, true, nullptr },
    };
    for (const auto& c : cases)
    {
        FakeWindows w;
        if (c.rootOwner != nullptr)
            w.rootOwner[plugin] = c.rootOwner;
        if (c.parent != nullptr)
            w.parent[plugin] = c.parent;
        // Only host is disabled and frame stays enabled, so the last case also shows that a
        // disabled root owner does not make the parent the target.
        if (c.hostDisabled)
            w.disabled.insert (host);
        morv::returnFocusToHost (plugin, w.calls());
        if (c.expected == nullptr)
            EXPECT_TRUE (w.focused.empty()) << c.name;
        else
            EXPECT_EQ (w.focused, std::vector<void*> { c.expected }) << c.name;
    }
}

TEST (FocusReturn, NullHandleAndMissingPlatformCallsDoNothing)
{
    FakeWindows w;
    // With this entry a lookup of the null handle would find a window, so the empty list below
    // does not come from a missing owner.
    w.rootOwner[nullptr] = window (2);
    morv::returnFocusToHost (nullptr, w.calls());
    EXPECT_TRUE (w.focused.empty());

    // An incomplete table of calls is a no-op, never a crash.
    morv::returnFocusToHost (window (1), morv::WindowCalls {});
}
} // namespace
