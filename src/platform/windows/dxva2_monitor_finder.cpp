/*
 * Resolves a window to its display monitor and gives back an opener that later turns that display
 * into owned physical monitors. The window is looked up at once; enumerating the monitors waits
 * until the opener runs, which may be on another thread. The opener and the monitors it makes
 * share ownership of the call interface, so it stays alive for the final release even when the
 * finder has gone.
 */
#include "platform/windows/dxva2_monitor_finder.hpp"

#include <highlevelmonitorconfigurationapi.h>

#include <utility>

namespace quorvia::platform {
namespace {

class Dxva2Calls final : public MonitorConfiguration {
 public:
  std::vector<PHYSICAL_MONITOR> physical_monitors(HMONITOR display) override {
    // The count sizes the array that the second call fills. A failure of either call gives an
    // empty list, like a count of zero.
    DWORD count = 0;
    if (!GetNumberOfPhysicalMonitorsFromHMONITOR(display, &count) || count == 0) return {};
    std::vector<PHYSICAL_MONITOR> monitors(count);  // zero-filled
    if (!GetPhysicalMonitorsFromHMONITOR(display, count, monitors.data())) return {};
    return monitors;
  }
  std::optional<BrightnessRange> brightness_range(HANDLE monitor) override {
    DWORD minimum = 0;
    DWORD current = 0;
    DWORD maximum = 0;
    if (!GetMonitorBrightness(monitor, &minimum, &current, &maximum)) return std::nullopt;
    return BrightnessRange{.min = minimum, .max = maximum};
  }
  bool set_brightness(HANDLE monitor, DWORD value) override {
    return SetMonitorBrightness(monitor, value) != FALSE;
  }
  void release(HANDLE monitor) override { DestroyPhysicalMonitor(monitor); }
};

// One physical monitor; released when it goes.
class Dxva2Monitor final : public PhysicalMonitor {
 public:
  Dxva2Monitor(std::shared_ptr<MonitorConfiguration> calls, HANDLE handle)
      : calls_(std::move(calls)), handle_(handle) {}
  // A copy would release the same handle twice. Deleting the copies also rules out moves, so the
  // list holds these through pointers.
  Dxva2Monitor(const Dxva2Monitor&) = delete;
  Dxva2Monitor& operator=(const Dxva2Monitor&) = delete;
  ~Dxva2Monitor() override { calls_->release(handle_); }

  std::optional<BrightnessRange> brightness_range() override {
    return calls_->brightness_range(handle_);
  }
  bool set_brightness(std::uint32_t value) override {
    return calls_->set_brightness(handle_, value);
  }

 private:
  std::shared_ptr<MonitorConfiguration> calls_;
  HANDLE handle_;
};

}  // namespace

std::shared_ptr<MonitorConfiguration> dxva2_monitor_configuration() {
  return std::make_shared<Dxva2Calls>();
}

Dxva2MonitorFinder::Dxva2MonitorFinder(std::shared_ptr<MonitorConfiguration> calls)
    : calls_(std::move(calls)) {}

MonitorOpener Dxva2MonitorFinder::monitors_showing(Window& window) {
  return monitors_showing(static_cast<HWND>(window.native_handle()));
}

MonitorOpener Dxva2MonitorFinder::monitors_showing(HWND window) {
  // Without a window there is no monitor to choose: none rather than the primary one.
  HMONITOR display =
      window != nullptr ? MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST) : nullptr;
  // Captures the shared calls and the display by value, not the finder or the window, so neither
  // has to outlive the opener.
  return [calls = calls_, display] {
    MonitorList monitors;
    if (display == nullptr) return monitors;
    for (const PHYSICAL_MONITOR& monitor : calls->physical_monitors(display)) {
      monitors.push_back(std::make_unique<Dxva2Monitor>(calls, monitor.hPhysicalMonitor));
    }
    return monitors;
  };
}

}  // namespace quorvia::platform
