#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/window.hpp"

namespace quorvia::platform {

// The values a monitor accepts for its brightness, both ends included.
struct BrightnessRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// One physical monitor reached over its control channel (DDC/CI). Calls may block for seconds.
class PhysicalMonitor {
 public:
  virtual ~PhysicalMonitor() = default;
  // nullopt when the monitor does not answer.
  virtual std::optional<BrightnessRange> brightness_range() = 0;
  // True when the monitor accepted the value.
  virtual bool set_brightness(std::uint32_t value) = 0;
};

using MonitorList = std::vector<std::unique_ptr<PhysicalMonitor>>;

// Opens the monitors it was made for. Runs on a worker thread and may block; it holds
// everything it needs, so it may outlive whatever created it.
using MonitorOpener = std::function<MonitorList()>;

// Finds the physical monitors that show a window.
class MonitorFinder {
 public:
  virtual ~MonitorFinder() = default;
  // Called on the thread that handles commands, where the window may be asked where it is; only
  // the returned opener talks to the monitors.
  virtual MonitorOpener monitors_showing(Window& window) = 0;
};

}  // namespace quorvia::platform
