#pragma once

#include "common/result.hpp"
#include "platform/window.hpp"

namespace quorvia::kiosk {

// Borderless full screen for the player's window. Calling it again changes nothing; a failed
// step stops the command and leaves the window as far as it got.
Result<void> enter_kiosk(platform::Window& window);

}  // namespace quorvia::kiosk
