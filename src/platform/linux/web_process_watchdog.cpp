#include "platform/linux/web_process_watchdog.hpp"

#include <utility>

namespace quorvia::platform {
namespace {

// Kept apart from the page's own scripts, which can neither see nor break it.
constexpr const char* kProbeWorld = "quorvia-watchdog";

}  // namespace

WebProcessWatchdog::WebProcessWatchdog(WebKitWebView* view, std::function<void()> hang)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      hang_(std::move(hang)),
      probes_(g_cancellable_new()) {
  responsiveness_handler_ =
      g_signal_connect(view, "notify::is-web-process-responsive",
                       G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer self) {
                         static_cast<WebProcessWatchdog*>(self)->responsiveness_changed();
                       }),
                       this);
  // Whole seconds let GLib wake the player for this together with its other timers.
  timer_ = g_timeout_add_seconds(
      kRoundSeconds,
      +[](gpointer self) -> gboolean {
        static_cast<WebProcessWatchdog*>(self)->round();
        return G_SOURCE_CONTINUE;
      },
      this);
}

WebProcessWatchdog::~WebProcessWatchdog() {
  g_source_remove(timer_);
  g_signal_handler_disconnect(view_.get(), responsiveness_handler_);
  g_cancellable_cancel(probes_.get());
}

void WebProcessWatchdog::start_afresh() {
  g_cancellable_cancel(probes_.get());
  probes_.reset(g_cancellable_new());
  probe_in_flight_ = false;
  detector_.responsive();
}

void WebProcessWatchdog::round() {
  if (probe_in_flight_ || !webkit_web_view_get_is_web_process_responsive(view_.get())) {
    report_unresponsive();
    return;
  }
  send_probe();
}

void WebProcessWatchdog::report_unresponsive() {
  if (detector_.unresponsive(app::PageHangDetector::Clock::now())) hang_();
}

void WebProcessWatchdog::send_probe() {
  probe_in_flight_ = true;
  webkit_web_view_evaluate_javascript(
      view_.get(), "0", -1, kProbeWorld, nullptr, probes_.get(),
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // A cancelled probe's watchdog may be gone.
        if (!cancelled) static_cast<WebProcessWatchdog*>(self)->probe_answered();
      },
      this);
}

// Any answer counts, an error too (a document being replaced): the process took the message.
void WebProcessWatchdog::probe_answered() {
  probe_in_flight_ = false;
  if (webkit_web_view_get_is_web_process_responsive(view_.get())) detector_.responsive();
}

void WebProcessWatchdog::responsiveness_changed() {
  if (!webkit_web_view_get_is_web_process_responsive(view_.get())) {
    report_unresponsive();
  } else if (!probe_in_flight_) {
    detector_.responsive();
  }
}

}  // namespace quorvia::platform
