#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "app/page_hang_detector.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace quorvia::platform {

// Tells when the page's web process has stopped answering, for the shell to replace it.
// WebKitGTK updates "is-web-process-responsive" only while it waits for the process to take an
// input event, so on a screen nobody touches it never turns false. The watchdog therefore also
// runs a trivial script in a world of its own every round: a probe still unanswered at the next
// round is an unresponsive report, as is the property when false. app::PageHangDetector decides
// when the reports make a hang.
class WebProcessWatchdog {
 public:
  static constexpr unsigned kRoundSeconds = 2;

  // `hang` runs once per hang, on the main loop; the watchdog goes on watching.
  WebProcessWatchdog(WebKitWebView* view, std::function<void()> hang);
  ~WebProcessWatchdog();
  WebProcessWatchdog(const WebProcessWatchdog&) = delete;
  WebProcessWatchdog& operator=(const WebProcessWatchdog&) = delete;

  // A new document committed (the web process spoke) or a new web process took the page over:
  // what was owed before is forgotten.
  void start_afresh();

 private:
  void round();
  void report_unresponsive();
  void send_probe();
  void probe_answered();
  void responsiveness_changed();

  GObjectPtr<WebKitWebView> view_;
  std::function<void()> hang_;
  app::PageHangDetector detector_;
  // Cancelled when the probes in flight no longer count; their answers then touch nothing.
  GObjectPtr<GCancellable> probes_;
  bool probe_in_flight_ = false;
  gulong responsiveness_handler_ = 0;
  guint timer_ = 0;
};

}  // namespace quorvia::platform
