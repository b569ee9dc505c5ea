#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/page_recovery.hpp"
#include "app/ui_thread_queue.hpp"
#include "platform/linux/engine_memory_watch.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_player_window.hpp"
#include "platform/linux/web_process_watchdog.hpp"
#include "platform/shell.hpp"

namespace quorvia::platform {

// The web-view shell on Linux: a GTK 3 window with a WebKitGTK view. The page is served from
// the built-in resources under a URI scheme of its own (app::kWebKitPageOrigin) with the content
// security policy; the same scheme's media host (app::kWebKitMediaOrigin) answers the cached
// media files from the disk. The page protocol's messages arrive through a script message handler
// with replies; texts for the page are handed to the injected script's receiver by running a call
// in the page. A page whose web process hangs, dies or holds too much memory is loaded again in a
// new one, its address saying why (app::recovery_address).
class GtkShell final : public Shell, private PageTransport {
 public:
  GtkShell() = default;
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<void> run(const ShellConfig& config, PageEndpoint& page, SetupStep setup) override;
  Window* window(std::string_view label) override;

 private:
  std::string connect_script() const override;
  void run_at_document_start(const std::string& script) override;
  void deliver_to_page(const std::string& text) override;
  std::shared_ptr<UiThread> ui_thread() override { return ui_thread_; }

  Result<void> create_main_window(const WindowRecord& record);
  void serve(WebKitURISchemeRequest* request);
  void serve_media(WebKitURISchemeRequest* request, const char* address);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  GtkWidget* open_link(WebKitNavigationAction* action);
  void watch_the_engine();
  void stop_watching_the_engine();
  // Ends the page's web process; the page loads again in a new one (web_process_ended).
  void recover(app::PageRecovery reason);
  void web_process_ended(WebKitWebProcessTerminationReason reason);
  void memory_high(std::uint64_t used, std::uint64_t ceiling);

  static void run_in_main_loop(std::shared_ptr<app::UiThreadQueue> queue);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  const ShellConfig* config_ = nullptr;
  PageEndpoint* page_ = nullptr;  // while run() runs
  std::string page_path_;         // the main window's page resource
  // Why this shell ended the web process itself, until the engine says it has ended.
  std::optional<app::PageRecovery> recovering_;
  // Work from other threads, run by the GLib main loop.
  std::shared_ptr<app::UiThreadQueue> ui_thread_ = app::UiThreadQueue::make(
      [](std::shared_ptr<app::UiThreadQueue> queue) { run_in_main_loop(std::move(queue)); });

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWidget* window_widget_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;       // owned by the window
  std::optional<GtkPlayerWindow> main_window_;
  std::optional<WebProcessWatchdog> watchdog_;
  std::optional<EngineMemoryWatch> memory_watch_;
};

}  // namespace quorvia::platform
