#pragma once

#include <memory>

#include "platform/monitors.hpp"

namespace quorvia::platform {

// The monitors showing the player's window, reached over DDC/CI with libddcutil. The window's
// video outputs are found through GDK and XRandR on the calling thread (their EDIDs name the
// monitors); libddcutil runs only inside the opener, on the worker thread.
class DdcMonitorFinder final : public MonitorFinder {
 public:
  struct Bus;

  DdcMonitorFinder();
  MonitorOpener monitors_showing(Window& window) override;

 private:
  // A late worker still talking to a monitor must not overlap the next one. Shared with the
  // openers, which may outlive the finder.
  std::shared_ptr<Bus> bus_;
};

}  // namespace quorvia::platform
