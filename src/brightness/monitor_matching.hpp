#pragma once

#include <cstddef>
#include <vector>

#include "common/bytes.hpp"

namespace quorvia::brightness {

// The EDID block that identifies a monitor: its first 128 bytes.
inline constexpr std::size_t kEdidBlockSize = 128;

// Which of the monitors reachable over DDC/CI (given by their EDIDs) show the window, given the
// EDIDs of the video outputs the window is on. When those are unknown (empty), a single DDC/CI
// monitor is taken to be the one showing the window; with several, none is chosen rather than
// dimming a screen the window is not on.
std::vector<std::size_t> monitors_showing_window(const std::vector<Bytes>& window_edids,
                                                 const std::vector<Bytes>& ddc_edids);

}  // namespace quorvia::brightness
