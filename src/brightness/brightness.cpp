#include "brightness/brightness.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvia::brightness {

std::uint32_t brightness_target(platform::BrightnessRange range, std::uint32_t nivel) {
  const std::uint32_t level = std::min<std::uint32_t>(nivel, 100);
  // Unsigned 32-bit arithmetic, truncating: monitors report 16-bit values, so nothing wraps.
  return range.min + ((range.max - range.min) * level) / 100;
}

bool apply_brightness(platform::MonitorList& monitors, std::uint32_t nivel) {
  bool accepted = false;
  for (const auto& monitor : monitors) {
    const auto range = monitor->brightness_range();
    if (!range || range->max <= range->min) continue;
    if (monitor->set_brightness(brightness_target(*range, nivel))) accepted = true;
  }
  return accepted;
}

bool start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool set_brightness(platform::MonitorFinder& finder, platform::Window& window, std::uint32_t nivel,
                    std::chrono::milliseconds limit, const StartDetached& start) {
  return set_brightness(finder.monitors_showing(window), nivel, limit, start);
}

bool set_brightness(const platform::MonitorOpener& open, std::uint32_t nivel,
                    std::chrono::milliseconds limit, const StartDetached& start) {
  // The promise travels with the worker: a late answer lands in a state nobody reads any more,
  // and a worker that ends without answering breaks the promise.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  const bool started = start([answer = std::move(answer), open, nivel]() mutable {
    try {
      platform::MonitorList monitors = open();
      answer->set_value(apply_brightness(monitors, nivel));
    } catch (...) {
      // Nothing to report to: the command answers false for a broken promise.
    }
    answer.reset();
  });
  if (!started) return false;
  if (result.wait_for(limit) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace quorvia::brightness
