#pragma once

#include <cstdint>

#include "platform/window.hpp"

namespace quorvia::brightness {

// Sets the brightness of the monitors showing the window; true when any monitor took it.
bool set_brightness(platform::Window& window, std::uint32_t nivel);

}  // namespace quorvia::brightness
