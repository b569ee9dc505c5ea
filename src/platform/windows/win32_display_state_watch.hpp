#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "platform/display_control.hpp"

namespace quorvia::platform {

// The display state a GUID_CONSOLE_DISPLAY_STATE notification carries: 0 off, 1 on, 2 dimmed
// (any other value counts as on). Nullopt when its data is not one 32-bit value.
std::optional<DisplayState> display_state_of(const POWERBROADCAST_SETTING& setting);

// Registers the window for display-state notifications and puts a procedure in front of its own
// that reports each one (true: the display shows something) and hands every message, that one
// included, to the previous procedure. The watch lives as long as the window; installing it a
// second time on one window does nothing. False when the window cannot be subclassed.
bool install_display_state_watch(HWND window, std::function<void(bool on)> report);

}  // namespace quorvia::platform
