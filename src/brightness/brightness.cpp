#include "brightness/brightness.hpp"

namespace quorvia::brightness {

// DDC/CI brightness is not built yet on this platform: no monitor takes the value, so the page
// falls back to software dimming.
bool set_brightness(platform::Window& /*window*/, std::uint32_t /*nivel*/) { return false; }

}  // namespace quorvia::brightness
