#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/event_hub.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_player_window.hpp"
#include "platform/shell.hpp"

namespace quorvia::platform {

// The web-view shell on Linux: a GTK 3 window with a WebKitGTK view. The page is served from
// the built-in resources under quorvia://localhost with its content security policy; the
// command bridge is a script message handler with replies; host events reach the page through
// the injected bridge script.
class GtkShell final : public Shell {
 public:
  static constexpr const char* kScheme = "quorvia";
  static constexpr const char* kOrigin = "quorvia://localhost";

  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<void> run(const ShellConfig& config, CommandHandler commands, SetupStep setup) override;
  Window* window(std::string_view label) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;

 private:
  Result<void> create_main_window(const WindowRecord& record);
  void serve(WebKitURISchemeRequest* request);
  void answer(JSCValue* message, WebKitScriptMessageReply* reply);
  Result<nlohmann::json> answer_message(const nlohmann::json& message);
  GtkWidget* open_link(WebKitNavigationAction* action);
  void deliver(const std::string& event, const nlohmann::json& payload);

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
  CommandHandler commands_;
  std::string token_;  // proves a bridge message comes from the injected script
  bridge::EventHub events_;

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWidget* window_widget_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;       // owned by the window
  std::optional<GtkPlayerWindow> main_window_;
};

}  // namespace quorvia::platform
