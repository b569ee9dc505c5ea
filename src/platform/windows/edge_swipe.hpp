#pragma once

#include <windows.h>
// windows.h first: propsys.h builds on it.
#include <propsys.h>

namespace quorvia::platform {

// The current user's policy value that switches the edge swipes of touch screens off
// ("AllowEdgeSwipe" = 0). Only an account that may write the user's policy key succeeds.
bool write_edge_swipe_policy();

// Switches the edge swipes off while the window is full screen, through the window's property
// store; this needs no rights beyond owning the window.
bool disable_edge_swipe_on(HWND window);

// The same on a given property store: sets System.EdgeGesture.DisableTouchWhenFullscreen to
// true and commits.
bool disable_edge_swipe_in(IPropertyStore& store);

}  // namespace quorvia::platform
