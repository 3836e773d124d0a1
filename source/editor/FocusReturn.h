#pragma once

#include <functional>

namespace morv
{
// The four window-management calls the focus return needs, as replaceable
// functions so that the logic can be exercised against a fake window tree.
struct WindowCalls
{
    std::function<void* (void*)> rootOwner; // GetAncestor (window, GA_ROOTOWNER)
    std::function<void* (void*)> parent;    // GetParent (window)
    std::function<bool (void*)> isEnabled;  // IsWindowEnabled (window)
    std::function<void (void*)> setFocus;   // SetFocus (window)
};

// The platform's own calls: the real ones on Windows; elsewhere empty (nothing happens).
const WindowCalls& platformWindowCalls();

// Gives the keyboard focus to the host window that owns the plug-in window
// `nativeHandle`: its root owner, or its parent when the root owner is missing or
// the window itself; a missing, disabled or identical window is left alone.
void returnFocusToHost (void* nativeHandle, const WindowCalls& calls);

// The same with the platform's calls (does nothing on Linux).
void returnFocusToHost (void* nativeHandle);
} // namespace morv
