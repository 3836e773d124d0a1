/*
 * Chooses the window that should get the keyboard focus and passes it on through a table of
 * replaceable calls. The one-argument form supplies the platform's table, whose functions are
 * empty outside Windows, so the first check ends the work there.
 */
#include "FocusReturn.h"

#if defined(_WIN32)
 #define WIN32_LEAN_AND_MEAN
 #define NOMINMAX
 #include <windows.h>
#endif

namespace morv
{
const WindowCalls& platformWindowCalls()
{
#if defined(_WIN32)
    static const WindowCalls calls {
        [] (void* w) -> void* { return GetAncestor ((HWND) w, GA_ROOTOWNER); },
        [] (void* w) -> void* { return GetParent ((HWND) w); },
        [] (void* w) { return IsWindowEnabled ((HWND) w) != FALSE; },
        [] (void* w) { SetFocus ((HWND) w); }
    };
#else
    static const WindowCalls calls {};
#endif
    return calls;
}

void returnFocusToHost (void* handle, const WindowCalls& calls)
{
    // Calling an empty std::function throws, so the whole table is checked before its first use.
    if (handle == nullptr || ! calls.rootOwner || ! calls.parent || ! calls.isEnabled || ! calls.setFocus)
        return;

    void* host = calls.rootOwner (handle);
    if (host == nullptr || host == handle)
        host = calls.parent (handle);

    if (host != nullptr && host != handle && calls.isEnabled (host))
        calls.setFocus (host);
}

void returnFocusToHost (void* handle)
{
    returnFocusToHost (handle, platformWindowCalls());
}
} // namespace morv
