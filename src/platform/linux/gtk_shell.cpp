#include "platform/linux/gtk_shell.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/link_opener.hpp"
#include "app/media_response.hpp"
#include "app/page_origin.hpp"
#include "app/page_response.hpp"
#include "platform/linux/media_body_stream.hpp"

namespace quorvia::platform {
namespace {

constexpr const char* kMessageHandler = "quorviaIpc";
// One handler of the page's scheme answers both origins, told apart by host.
static_assert(app::kWebKitMediaOrigin.scheme == app::kWebKitPageOrigin.scheme);

// The page's end of this shell's channel: texts go out as script messages, whose promise
// settles with the answer; texts come in through a function the shell calls by name.
constexpr const char* kConnectScript = R"js((receive) => {
  Object.defineProperty(window, "__QUORVIA_IPC_RECEIVE__", { value: receive });
  const handler = window.webkit.messageHandlers.quorviaIpc;
  return (text) => handler.postMessage(text);
})js";

// One script message's reply, kept until the page protocol answers it.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() { webkit_script_message_reply_unref(reply_); }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  // The page's promise resolves with the answer's text, or rejects with an Error whose message
  // is the error text.
  void settle(const Result<std::string>& answer) {
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
      return;
    }
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), answer.value().c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// A signage screen is black: no white flash before the page paints.
void paint_black(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window { background-color: #000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GObjectPtr<WebKitSettings> page_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Software rendering without compositing: on machines without a GPU it spends about half the
  // CPU on looping video and starts faster (see bench/).
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // As WebView2's kiosk settings: no swipe navigation (the default, said outright).
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // Site isolation stays off: in 2.50 the "SiteIsolation" feature alone leaves cross-site frames
  // in the page's process, and with "SiteIsolationSharedProcess" a web widget's process crashes.
#ifdef QUORVIA_AUTOMATION
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  return settings;
}

// Large media reach the page as 1 MiB texts that are dead once decoded. JavaScriptCore's
// generational collector promotes the ones a concurrent young collection catches in flight, and
// frees those only at a full collection, which a heap holding a few large arrays seldom gets: a
// 100 MiB load left about its own size of dead texts resident. The page's heap of objects is
// small, so full collections stay cheap. The engine reads its options from the environment of
// each process it starts; this runs before any of them, and leaves a value already set alone.
void collect_script_garbage_in_full() { g_setenv("JSC_useGenerationalGC", "false", FALSE); }

// `item` added to a list held by an environment variable, unless it is there already.
void add_to_environment_list(const char* variable, const std::string& item, char separator,
                             bool first) {
  const char* current = g_getenv(variable);
  std::string list = current != nullptr ? current : "";
  const std::string bounded = separator + list + separator;
  if (bounded.find(separator + item + separator) != std::string::npos) return;
  if (list.empty()) {
    list = item;
  } else {
    list = first ? item + separator + list : list + separator + item;
  }
  g_setenv(variable, list.c_str(), TRUE);
}

// WebKit hands the address of a <video> or <audio> to GStreamer as it is, only for the schemes it
// is told of, and the engine's own source takes http, https and blob: the media origin is read by
// the player's own plugin (media_source_element.cpp), beside the executable in a build and in its
// library folder once installed. The engine's processes inherit this, so it runs before any.
void let_media_elements_read_the_media_origin(const ShellConfig& config) {
  constexpr const char* kPlugin = "libgstquorviamedia.so";
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  std::optional<std::filesystem::path> found;
  for (const std::filesystem::path& folder :
       {program.parent_path() / "gstreamer-1.0",
        program.parent_path().parent_path() / "lib" / "quorvia" / "gstreamer-1.0"}) {
    std::error_code unreadable;  // a folder that cannot be looked into holds no plugin
    if (!error && std::filesystem::is_regular_file(folder / kPlugin, unreadable)) {
      found = folder;
      break;
    }
  }
  if (!found) {
    report(config, log::Level::error,
           std::string(kPlugin) + " was not found beside " + program.string() +
               ": cached videos and sounds cannot play");
    return;
  }
  // GStreamer reads the versioned name when it is set, the plain one otherwise.
  if (g_getenv("GST_PLUGIN_PATH_1_0") == nullptr && g_getenv("GST_PLUGIN_PATH") != nullptr) {
    g_setenv("GST_PLUGIN_PATH_1_0", g_getenv("GST_PLUGIN_PATH"), TRUE);
  }
  add_to_environment_list("GST_PLUGIN_PATH_1_0", found->string(), G_SEARCHPATH_SEPARATOR, true);
  add_to_environment_list("WEBKIT_GST_ALLOWED_URI_PROTOCOLS",
                          std::string(app::kWebKitMediaOrigin.scheme), ',', false);
}

}  // namespace

GtkShell::~GtkShell() {
  ui_thread_->close();
  stop_watching_the_engine();
  if (window_widget_ != nullptr) gtk_widget_destroy(window_widget_);
}

// An idle source of the default main context, which gtk_main() runs; it holds the queue until
// it has run (or forever, once the loop has ended). g_idle_add never calls back at once, even on
// the loop's own thread, where the queue's lock is held.
void GtkShell::run_in_main_loop(std::shared_ptr<app::UiThreadQueue> queue) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer held) -> gboolean {
        (*static_cast<std::shared_ptr<app::UiThreadQueue>*>(held))->run_posted();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<app::UiThreadQueue>(std::move(queue)),
      +[](gpointer held) { delete static_cast<std::shared_ptr<app::UiThreadQueue>*>(held); });
}

Result<void> GtkShell::run(const ShellConfig& config, PageEndpoint& page, SetupStep setup) {
  config_ = &config;
  page_ = &page;
  // The page protocol uses this shell only while it runs.
  struct Detach {
    GtkShell& shell;
    ~Detach() {
      shell.page_->detach();
      shell.page_ = nullptr;
    }
  } detach{*this};
  collect_script_garbage_in_full();
  let_media_elements_read_the_media_origin(config);
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error{"Failed to setup app: cannot open the display"};
  }
  g_set_prgname("quorvia");
  g_set_application_name(config.product_name.c_str());

  const WindowRecord* main = nullptr;
  for (const auto& record : config.windows) {
    if (record.label == "main") main = &record;
  }
  if (main == nullptr) return Error{"Failed to setup app: no window \"main\" is configured"};
  if (auto created = create_main_window(*main); !created) {
    return Error{"Failed to setup app: " + created.error()};
  }

  setup(*this);
  watch_the_engine();
  gtk_main();
  ui_thread_->close();
  stop_watching_the_engine();
  return {};
}

Result<void> GtkShell::create_main_window(const WindowRecord& record) {
  context_.reset(webkit_web_context_new());
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page's origin and the media origin: one scheme, no standing with the security manager
  // (fetch, images, frames and CORS work as they are; "local" would stop the page's module).
  webkit_web_context_register_uri_scheme(context_.get(),
                                         std::string(app::kWebKitPageOrigin.scheme).c_str(),
                                         &GtkShell::on_scheme_request, this, nullptr);
  bool automation = false;
#ifdef QUORVIA_AUTOMATION
  automation = true;
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started",
                   G_CALLBACK(&GtkShell::on_automation_started), this);
#endif

  content_manager_.reset(webkit_user_content_manager_new());
  g_signal_connect(content_manager_.get(),
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_.get(), kMessageHandler, nullptr)) {
    return Error{"the command bridge could not be registered"};
  }
  page_->attach(*this);

  GObjectPtr<WebKitSettings> settings = page_settings();
  // An unattended screen plays media with sound: the settings' user-gesture flag alone leaves
  // the autoplay rule refusing play() with sound.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
      content_manager_.get(), "settings", settings.get(), "website-policies", policies.get(),
      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&GtkShell::on_web_process_terminated), this);
  // A kiosk offers no engine menu (reload, back, inspect): the signal handled, none shows.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  window_widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_widget_);
  gtk_window_set_title(window, record.title.c_str());
  gtk_window_set_default_size(window, record.width, record.height);
  gtk_window_set_resizable(window, record.resizable);
  gtk_window_set_decorated(window, record.decorations);
  gtk_window_set_keep_above(window, record.always_on_top);
  gtk_window_set_accept_focus(window, record.focused);
  paint_black(window_widget_, view_);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  // Closing the window ends the event loop, and the process with status 0.
  g_signal_connect(window_widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->stop_watching_the_engine();
                     shell->window_widget_ = nullptr;
                     shell->main_window_.reset();
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (shell->window_widget_ != nullptr)
                       gtk_widget_destroy(shell->window_widget_);
                   }),
                   this);
  main_window_.emplace(window);

  if (record.maximized) gtk_window_maximize(window);
  if (record.fullscreen) gtk_window_fullscreen(window);
  if (record.visible) gtk_widget_show_all(window_widget_);
  page_path_ = record.address;
  webkit_web_view_load_uri(view_, app::kWebKitPageOrigin.address(record.address).c_str());
  return {};
}

Window* GtkShell::window(std::string_view label) {
  return label == "main" && main_window_ ? &*main_window_ : nullptr;
}

std::string GtkShell::connect_script() const { return kConnectScript; }

void GtkShell::run_at_document_start(const std::string& script) {
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_.get(), user_script);
  webkit_user_script_unref(user_script);
}

void GtkShell::deliver_to_page(const std::string& text) {
  if (view_ == nullptr) return;
  const std::string literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string call = "window.__QUORVIA_IPC_RECEIVE__(" + literal + ");";
  webkit_web_view_evaluate_javascript(view_, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* address = webkit_uri_scheme_request_get_uri(request);
  if (address != nullptr && app::kWebKitMediaOrigin.path_of(address)) {
    serve_media(request, address);
    return;
  }
  app::PageResponse answer =
      app::page_response(*config_, webkit_uri_scheme_request_get_path(request));
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::serve_media(WebKitURISchemeRequest* request, const char* address) {
  if (!config_->answer_media) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no media here");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
  app::MediaResponse answer = config_->answer_media(
      {.media_origin = app::kWebKitMediaOrigin,
       .page_origin = app::kWebKitPageOrigin,
       .method = method != nullptr ? method : "GET",
       .address = address,
       .range = range != nullptr ? std::optional<std::string_view>(range) : std::nullopt});

  const std::uint64_t length = answer.body ? answer.body->length() : 0;
  GObjectPtr<GInputStream> stream = answer.body
                                        ? media_body_stream(std::move(answer.body))
                                        : GObjectPtr<GInputStream>(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The injected script sends text. Anything else (a message forged by other script) is handed
// over as its JSON text, so that it gets the protocol's answer too.
void GtkShell::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message)
                                             : jsc_value_to_json(message, 0));
  auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  page_->message_arrived(text ? std::string_view(text.get()) : std::string_view(),
                         main_window_ ? &*main_window_ : nullptr,
                         [pending](const Result<std::string>& answer) { pending->settle(answer); });
}

// Links to another window (a target=_blank click, window.open) go to the system's handler when
// the user started them and their scheme is allowed; the player's window never navigates away
// and no second window opens.
GtkWidget* GtkShell::open_link(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr &&
      app::opens_new_window_in_system_handler(
          config_->permissions,
          {.address = uri,
           .user_initiated = webkit_navigation_action_is_user_gesture(action) == TRUE})) {
    // Finding and starting the handler may take its time: never on the loop that plays.
    try {
      std::thread([address = std::string(uri)] {
        GError* error = nullptr;
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
        g_clear_error(&error);  // no handler installed: nothing to open it with
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the link stays unopened.
    }
  }
  return nullptr;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve(request);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->page_ == nullptr) return FALSE;  // not answered: the page's promise rejects
  shell->receive(message, reply);
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  return static_cast<GtkShell*>(self)->open_link(action);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document starts without subscriptions; events raised meanwhile wait for it.
  if (shell->page_ != nullptr) shell->page_->document_replaced();
  if (shell->watchdog_) shell->watchdog_->start_afresh();
  if (shell->memory_watch_) shell->memory_watch_->page_loaded();
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  static_cast<GtkShell*>(self)->web_process_ended(reason);
}

void GtkShell::watch_the_engine() {
  watchdog_.emplace(view_, [this] { recover(app::PageRecovery::hang); });
  memory_watch_.emplace(
      engine_memory_ceiling_bytes(*config_),
      [this](std::uint64_t used, std::uint64_t ceiling) { memory_high(used, ceiling); },
      [this](std::uint64_t used, std::uint64_t ceiling) {
        const bool far_above = used > ceiling + ceiling / 2;
        report(*config_, log::Level::warn,
               "The web engine holds " + std::to_string(used / app::EngineMemoryCeiling::kMiB) +
                   " MiB, " +
                   (far_above ? "more than half as much again as"
                              : "still above, since the page was told,") +
                   " its ceiling of " + std::to_string(ceiling / app::EngineMemoryCeiling::kMiB) +
                   " MiB: the page's web process is ended and the page loaded again");
        recover(app::PageRecovery::memory);
      },
      [this](std::string_view line) { report(*config_, log::Level::warn, line); });
}

void GtkShell::stop_watching_the_engine() {
  watchdog_.reset();
  memory_watch_.reset();
}

void GtkShell::recover(app::PageRecovery reason) {
  if (reason == app::PageRecovery::hang) {
    report(*config_, log::Level::warn,
           "The page has not responded for " +
               std::to_string(app::PageHangDetector::kHangAfter.count()) +
               " s: its web process is ended and the page loaded again");
  }
  recovering_ = reason;
  webkit_web_view_terminate_web_process(view_);
}

// An unattended screen must not stay black after the page's process died: the page loads again
// in a new one, told why.
void GtkShell::web_process_ended(WebKitWebProcessTerminationReason reason) {
  app::PageRecovery why = app::PageRecovery::crash;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && recovering_) {
    why = *recovering_;
  } else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    report(*config_, log::Level::warn,
           "The page's web process went past the engine's own memory limit: the page is loaded "
           "again");
  } else {
    report(*config_, log::Level::warn,
           "The page's web process ended unexpectedly: the page is loaded again");
  }
  recovering_.reset();
  if (watchdog_) watchdog_->start_afresh();
  webkit_web_view_load_uri(view_,
                           app::recovery_address(app::kWebKitPageOrigin, page_path_, why).c_str());
}

// The page reloads itself where an entry ends and resumes there.
void GtkShell::memory_high(std::uint64_t used, std::uint64_t ceiling) {
  const auto used_mib = used / app::EngineMemoryCeiling::kMiB;
  const auto ceiling_mib = ceiling / app::EngineMemoryCeiling::kMiB;
  report(*config_, log::Level::warn,
         "The web engine holds " + std::to_string(used_mib) + " MiB, above its ceiling of " +
             std::to_string(ceiling_mib) + " MiB: the page is told");
  if (config_->events != nullptr) {
    config_->events->emit("engine-memory-high",
                          {{"usedMiB", used_mib}, {"ceilingMiB", ceiling_mib}});
  }
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                     return static_cast<GtkShell*>(self)->view_;
                   }),
                   shell);
}

// Here rather than beside make_host_platform(): programs without a window then link no web engine.
std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

app::PageOrigin shell_media_origin() { return app::kWebKitMediaOrigin; }

}  // namespace quorvia::platform
