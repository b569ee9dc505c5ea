#pragma once

#include <windows.h>
// windows.h first: the monitor configuration headers build on it.
#include <physicalmonitorenumerationapi.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/monitors.hpp"

namespace quorvia::platform {

// The DXVA2 monitor-configuration calls the finder makes, one method each, so that tests can
// stand in for them (Wine only stubs them). Called on the brightness worker thread.
class MonitorConfiguration {
 public:
  virtual ~MonitorConfiguration() = default;
  // GetNumberOfPhysicalMonitorsFromHMONITOR + GetPhysicalMonitorsFromHMONITOR; empty on failure.
  virtual std::vector<PHYSICAL_MONITOR> physical_monitors(HMONITOR display) = 0;
  // GetMonitorBrightness: the minimum and maximum; nullopt when the monitor does not answer.
  virtual std::optional<BrightnessRange> brightness_range(HANDLE monitor) = 0;
  // SetMonitorBrightness.
  virtual bool set_brightness(HANDLE monitor, DWORD value) = 0;
  // DestroyPhysicalMonitor.
  virtual void release(HANDLE monitor) = 0;
};

std::shared_ptr<MonitorConfiguration> dxva2_monitor_configuration();

// The physical monitors behind the display monitor that holds the window (the nearest one),
// over DDC/CI. Each monitor is released when the list that holds it goes.
class Dxva2MonitorFinder final : public MonitorFinder {
 public:
  explicit Dxva2MonitorFinder(
      std::shared_ptr<MonitorConfiguration> calls = dxva2_monitor_configuration());

  MonitorOpener monitors_showing(Window& window) override;
  // The same for a native window handle.
  MonitorOpener monitors_showing(HWND window);

 private:
  std::shared_ptr<MonitorConfiguration> calls_;
};

}  // namespace quorvia::platform
