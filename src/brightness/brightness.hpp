#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/monitors.hpp"
#include "platform/window.hpp"

namespace quorvia::brightness {

// How long the command waits for the monitors before answering false.
inline constexpr std::chrono::milliseconds kTimeLimit{3000};

// The monitor value for a level in percent (at most 100) of the monitor's range.
std::uint32_t brightness_target(platform::BrightnessRange range, std::uint32_t nivel);

// Sets every monitor that reports a usable range; true when at least one accepted its value.
bool apply_brightness(platform::MonitorList& monitors, std::uint32_t nivel);

// Runs work on a new thread that nobody joins; false when no thread could be started.
using StartDetached = std::function<bool(std::function<void()> work)>;
bool start_detached_thread(std::function<void()> work);

// Sets the brightness of the monitors that `open` opens. The monitor work runs on a thread of
// its own; the answer is false when it takes longer than `limit`, and a late result is dropped
// (the level may still be applied). Blocks for up to `limit`: call it away from the UI thread.
bool set_brightness(const platform::MonitorOpener& open, std::uint32_t nivel,
                    std::chrono::milliseconds limit = kTimeLimit,
                    const StartDetached& start = start_detached_thread);

// Sets the brightness of the monitors showing the window. The monitor work runs on its own
// thread; the answer is false when it takes longer than `limit`, and a late result is dropped
// (the level may still be applied).
bool set_brightness(platform::MonitorFinder& finder, platform::Window& window, std::uint32_t nivel,
                    std::chrono::milliseconds limit = kTimeLimit,
                    const StartDetached& start = start_detached_thread);

}  // namespace quorvia::brightness
