#include "platform/windows/webview2/webview2_shell.hpp"

#include <windows.h>
// windows.h first: the shell headers build on it.
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/engine_memory_ceiling_override.hpp"
#include "app/failure_report.hpp"
#include "app/link_opener.hpp"
#include "app/media_response.hpp"
#include "app/page_origin.hpp"
#include "app/page_response.hpp"
#include "app/web_view_data_folder.hpp"
#include "platform/windows/co_task_memory.hpp"
#include "platform/windows/com_reference.hpp"
#include "platform/windows/known_folder_user_folders.hpp"
#include "platform/windows/process_memory.hpp"
#include "platform/windows/standard_error.hpp"
#include "platform/windows/webview2/com_handler.hpp"
#include "platform/windows/webview2/environment_options.hpp"
#include "platform/windows/webview2/kiosk_settings.hpp"
#include "platform/windows/webview2/media_body_stream.hpp"
#include "platform/windows/webview2/page_channel_script.hpp"
#include "platform/windows/webview2/webview2_errors.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_error.hpp"

namespace quorvia::platform::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// The timer of the next attempt to start the engine.
constexpr UINT_PTR kRetryTimer = 1;
// The timer of the readings of the engine's memory.
constexpr UINT_PTR kMemoryTimer = 2;

// The message-only window that brings work from other threads to the loop's.
constexpr const wchar_t* kMessageWindowClass = L"QuorviaPlayerMessages";
constexpr UINT kRunPosted = WM_APP + 1;

constexpr const wchar_t* kRuntimeMissingMessage =
    L"Quorvia needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
    L"computer.\n\nGet the Evergreen Bootstrapper from "
    L"https://developer.microsoft.com/microsoft-edge/webview2/, install it and start Quorvia "
    L"again.";

// A kiosk plays media with sound without anyone touching the screen first. The page is https
// (https://quorvia.localhost) where the Linux page is not: http widgets (frames), fetches and
// storage sources load as they do on Linux, images and media too (not upgraded to https, which
// an http-only server cannot answer), and sources on the local network or loopback are not
// refused as Chromium's local network access checks would (WebKitGTK has none). Each sandboxed
// frame (an HTML item, a web widget) runs in a renderer of its own document: one whose script
// spins stops neither the page nor the next item of its site, which would otherwise go to the
// same hung renderer and never load, and its renderer ends when the page moves on. Cross-site
// frames are apart anyway (site isolation). WebView2 merges these features with its own.
constexpr const wchar_t* kBrowserArguments =
    L"--autoplay-policy=no-user-gesture-required --allow-running-insecure-content "
    L"--enable-features=IsolateSandboxedIframes:grouping/per-document "
    L"--disable-features=AutoupgradeMixedContent,LocalNetworkAccessChecks";

// The system's handler may take seconds to start (or to time out): never on the loop that plays.
// Without a handler for the scheme nothing opens, and no error box covers the screen.
void open_in_system_handler(const wchar_t* uri) {
  try {
    std::thread([address = std::wstring(uri)] {
      // The shell's handlers may use COM; the reference asks for a single-threaded apartment.
      const HRESULT com =
          CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      SHELLEXECUTEINFOW open{};
      open.cbSize = sizeof open;
      open.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
      open.lpVerb = L"open";
      open.lpFile = address.c_str();
      open.nShow = SW_SHOWNORMAL;
      ShellExecuteExW(&open);
      if (SUCCEEDED(com)) CoUninitialize();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the link stays unopened.
  }
}

// Texts that WebView2 hands over are the caller's to free.
std::optional<std::string> take_text(wchar_t* raw) {
  const CoTaskText owned(raw);
  if (raw == nullptr) return std::nullopt;
  return narrow(raw);
}

std::uint64_t mib(std::uint64_t bytes) { return bytes / app::EngineMemoryCeiling::kMiB; }

// 800 by 600 logical pixels are more device pixels on a screen scaled above 100 %.
SIZE outer_size(const WindowRecord& record, DWORD style) {
  const UINT dpi = GetDpiForSystem();
  RECT area{0, 0, MulDiv(record.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(record.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectEx(&area, style, FALSE, 0);
  return {area.right - area.left, area.bottom - area.top};
}

}  // namespace

WebView2Shell::~WebView2Shell() {
  release_engine();
  if (ui_thread_) ui_thread_->close();
  if (window_ != nullptr) DestroyWindow(window_);
  if (message_window_ != nullptr) DestroyWindow(message_window_);
}

Result<void> WebView2Shell::run(const ShellConfig& config, PageEndpoint& page, SetupStep setup) {
  config_ = &config;
  page_ = &page;
  setup_ = std::move(setup);
  // The page protocol uses this shell only while it runs.
  struct Detach {
    WebView2Shell& shell;
    ~Detach() {
      shell.page_->detach();
      shell.page_ = nullptr;
    }
  } detach{*this};

  com_.emplace();
  if (FAILED(com_->result())) return Error{"Failed to setup app: " + hresult_text(com_->result())};
  // Sharp text on scaled screens: the web view follows each monitor's scale itself.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  for (const auto& record : config.windows) {
    if (record.label == "main") record_ = &record;
  }
  if (record_ == nullptr) return Error{"Failed to setup app: no window \"main\" is configured"};

  if (auto created = create_message_window(); !created) {
    return Error{"Failed to setup app: " + created.error()};
  }
  page_->attach(*this);
  if (auto prepared = prepare_engine(); !prepared) {
    return Error{"Failed to setup app: " + prepared.error()};
  }
  set_memory_ceiling();
  schedule_.emplace(app::EngineRetrySchedule::Clock::now());
  start_environment();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  release_engine();
  ui_thread_->close();
  if (failure_) return Error{"Failed to setup app: " + *failure_};
  return {};
}

Result<void> WebView2Shell::create_message_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebView2Shell::message_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kMessageWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"the window class could not be registered: " + os_error_text(GetLastError())};
  }
  message_window_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, window_class.hInstance, nullptr);
  if (message_window_ == nullptr) {
    return Error{"the window could not be created: " + os_error_text(GetLastError())};
  }
  ui_thread_ = app::UiThreadQueue::make([window = message_window_](auto) {
    PostMessageW(window, kRunPosted, 0, 0);  // fails only once the window is gone: nothing to run
  });
  SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ui_thread_.get()));
  return {};
}

LRESULT CALLBACK WebView2Shell::message_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  if (message == kRunPosted) {
    auto* queue = reinterpret_cast<app::UiThreadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (queue != nullptr) queue->run_posted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

Window* WebView2Shell::window(std::string_view label) {
  return label == "main" && main_window_ ? &*main_window_ : nullptr;
}

// The loader and the engine's data folder, once.
Result<void> WebView2Shell::prepare_engine() {
  auto loaded = WebView2Loader::load();
  if (!loaded) return Error{loaded.error()};
  loader_.emplace(std::move(loaded).value());
  auto folder = app::web_view_data_folder(KnownFolderUserFolders::local_application_data(),
                                          config_->identifier);
  if (!folder) return Error{folder.error()};
  std::error_code ignored;  // the engine reports a folder it cannot use
  std::filesystem::create_directories(folder.value(), ignored);
  data_folder_ = folder.value().wstring();
  // No white frame before the page paints: the engine's views start black.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF000000");
  return {};
}

// The engine first, the window once a runtime answers: without one no window flashes up and goes.
void WebView2Shell::start_environment() {
  release_engine();
  const std::uint64_t attempt = ++attempt_;
  auto options = EnvironmentOptions::make(kBrowserArguments, QUORVIA_WEBVIEW2_TARGET_VERSION);
  const HRESULT started = loader_->create_environment(
      data_folder_.c_str(), options.Get(),
      EnvironmentCreated::make([this, attempt](HRESULT result,
                                               ICoreWebView2Environment* environment) {
        on_environment(attempt, result, environment);
        return S_OK;
      }).Get());
  if (FAILED(started) && current(attempt))
    engine_failed(started, environment_failure_text(started));
}

void WebView2Shell::on_environment(std::uint64_t attempt, HRESULT result,
                                   ICoreWebView2Environment* environment) {
  if (!current(attempt)) return;
  if (FAILED(result) || environment == nullptr) {
    const HRESULT failure = FAILED(result) ? result : E_FAIL;
    engine_failed(failure, environment_failure_text(failure));
    return;
  }
  environment_ = environment;
  if (window_ == nullptr) {
    if (auto created = create_window(*record_); !created) {
      give_up(created.error());
      return;
    }
  }
  start_controller();
}

void WebView2Shell::start_controller() {
  release_controller();
  const std::uint64_t attempt = ++attempt_;
  const HRESULT asked = environment_->CreateCoreWebView2Controller(
      window_,
      ControllerCreated::make([this, attempt](HRESULT result, ICoreWebView2Controller* controller) {
        on_controller(attempt, result, controller);
        return S_OK;
      }).Get());
  if (FAILED(asked) && current(attempt)) {
    engine_failed(asked, "the web view could not be created: " + hresult_text(asked));
  }
}

Result<void> WebView2Shell::create_window(const WindowRecord& record) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &WebView2Shell::window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A signage screen is black from the window's first frame on.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"the window class could not be registered: " + os_error_text(GetLastError())};
  }

  DWORD style = record.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  if (!record.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const SIZE size = outer_size(record, style);
  const std::wstring title = widen(record.title);
  // The system places the window (no position given); `this` reaches the window procedure.
  window_ = CreateWindowExW(record.always_on_top ? WS_EX_TOPMOST : 0, kWindowClass, title.c_str(),
                            style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr) {
    return Error{"the window could not be created: " + os_error_text(GetLastError())};
  }
  main_window_.emplace(window_);
  if (memory_ceiling_) {
    SetTimer(
        window_, kMemoryTimer,
        static_cast<UINT>(std::chrono::milliseconds(app::EngineMemoryCeiling::kReadEvery).count()),
        nullptr);
  }
  if (record.visible) {
    ShowWindow(window_, record.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (record.focused) SetForegroundWindow(window_);
  }
  if (record.fullscreen) {
    (void)main_window_->remove_decorations();
    (void)main_window_->fullscreen_on_current_monitor();
  }
  return {};
}

void WebView2Shell::on_controller(std::uint64_t attempt, HRESULT result,
                                  ICoreWebView2Controller* controller) {
  if (!current(attempt)) {
    // Too late: a newer attempt replaced this one.
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    const HRESULT failure = FAILED(result) ? result : E_FAIL;
    engine_failed(failure, "the web view could not be created: " + hresult_text(failure));
    return;
  }
  controller_ = controller;
  hang_detector_.responsive();
  if (const HRESULT shown = show_page(attempt); FAILED(shown)) {
    engine_failed(shown, "the web view could not be set up: " + hresult_text(shown));
  }
}

HRESULT WebView2Shell::show_page(std::uint64_t attempt) {
  // Interface ids are named: mingw's headers attach none to the interfaces (no __uuidof).
  ComPtr<ICoreWebView2Controller2> painted;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(painted.GetAddressOf())))) {
    painted->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0, 0, 0});
  }
  // A file dropped onto the window would replace the player's page with the file.
  ComPtr<ICoreWebView2Controller4> dropping;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller4,
                                            reinterpret_cast<void**>(dropping.GetAddressOf())))) {
    dropping->put_AllowExternalDrop(FALSE);
  }
  RECT bounds;
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
  HRESULT result = controller_->get_CoreWebView2(&view_);
  if (FAILED(result)) return result;

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(&settings))) {
    apply_kiosk_settings(settings.Get(), record_->zoom_hotkeys);
  }

  for (const auto& origin : {app::kWebView2PageOrigin, app::kWebView2MediaOrigin}) {
    result = add_filter(origin);
    if (FAILED(result)) return result;
  }
  EventRegistrationToken token;
  view_->add_WebResourceRequested(
      WebResourceRequested::make([this](ICoreWebView2*,
                                        ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      }).Get(),
      &token);
  view_->add_WebMessageReceived(
      WebMessageReceived::make([this](ICoreWebView2*,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) {
        receive(args);
        return S_OK;
      }).Get(),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequested::make([this](ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs* args) {
        open_new_window(args);
        return S_OK;
      }).Get(),
      &token);
  // A new document starts without subscriptions; events raised meanwhile wait for it.
  view_->add_ContentLoading(
      ContentLoading::make([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        if (page_ != nullptr) page_->document_replaced();
        if (memory_ceiling_) memory_ceiling_->page_loaded();
        return S_OK;
      }).Get(),
      &token);
  view_->add_ProcessFailed(
      ProcessFailed::make([this, attempt](ICoreWebView2*,
                                          ICoreWebView2ProcessFailedEventArgs* args) {
        if (current(attempt)) recover(args);
        return S_OK;
      }).Get(),
      &token);

  // The page loads once its bridge script is in place: it must run before any page script.
  scripts_pending_ = document_scripts_.size();
  for (const auto& script : document_scripts_) {
    result = view_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(),
        ScriptAdded::make([this, attempt](HRESULT added, LPCWSTR) {
          if (!current(attempt)) return S_OK;
          if (FAILED(added)) {
            engine_failed(added, "the page's bridge could not be added: " + hresult_text(added));
          } else if (--scripts_pending_ == 0) {
            navigate();
          }
          return S_OK;
        }).Get());
    if (FAILED(result)) return result;
  }
  if (document_scripts_.empty()) navigate();
  return S_OK;
}

// Requests for an origin the shell answers, from the page, its frames and its workers: the old
// call misses those of workers and out-of-process frames, which would then go to the network.
HRESULT WebView2Shell::add_filter(const app::PageOrigin& origin) {
  const std::wstring requests = widen(origin.text() + "/*");
  ComPtr<ICoreWebView2_22> kinds;
  if (SUCCEEDED(view_->QueryInterface(IID_ICoreWebView2_22,
                                      reinterpret_cast<void**>(kinds.GetAddressOf())))) {
    const HRESULT added = kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
        requests.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT |
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER |
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER));
    if (SUCCEEDED(added)) return added;
  }
  return view_->AddWebResourceRequestedFilter(requests.c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void WebView2Shell::navigate() {
  if (const HRESULT result = load_page(); FAILED(result)) {
    engine_failed(result, "the page could not be loaded: " + hresult_text(result));
    return;
  }
  schedule_->started(app::EngineRetrySchedule::Clock::now());
  // Window and page exist: the host's setup step runs once, before the event loop serves any
  // command of the page.
  if (!set_up_) {
    set_up_ = true;
    setup_(*this);
  }
}

// After a recovery the page learns why from its address, and skips or resumes accordingly.
HRESULT WebView2Shell::load_page() {
  const std::string address =
      recovery_ ? app::recovery_address(app::kWebView2PageOrigin, record_->address, *recovery_)
                : app::kWebView2PageOrigin.address(record_->address);
  const HRESULT result = view_->Navigate(widen(address).c_str());
  if (SUCCEEDED(result)) recovery_.reset();
  return result;
}

void WebView2Shell::engine_failed(HRESULT result, std::string text) {
  const app::EngineFailure failure = engine_failure_of(result);
  const auto delay = schedule_->failed(failure, app::EngineRetrySchedule::Clock::now());
  if (!delay) {
    if (failure == app::EngineFailure::runtime_missing) tell_runtime_missing();
    give_up(std::move(text));
    return;
  }
  // The screen stays black while the engine is away: the window holds it.
  if (window_ == nullptr) {
    if (auto created = create_window(*record_); !created) {
      give_up(created.error());
      return;
    }
  }
  retry_after(*delay);
}

void WebView2Shell::retry_after(std::chrono::milliseconds delay) {
  release_engine();
  ++attempt_;  // whatever the failed attempt still reports is stale
  SetTimer(window_, kRetryTimer, static_cast<UINT>(std::max<std::int64_t>(delay.count(), 1)),
           nullptr);
}

// The text goes to the standard error stream; a person who double-clicked the player reads none,
// so a box tells them (never when something reads the stream, as the tests under Wine do).
void WebView2Shell::tell_runtime_missing() {
  if (!app::failure_needs_a_window(standard_error_stream())) return;
  const std::wstring title = widen(config_->product_name);
  MessageBoxW(nullptr, kRuntimeMissingMessage, title.c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void WebView2Shell::give_up(std::string text) {
  if (!failure_) failure_ = std::move(text);
  PostQuitMessage(1);
}

void WebView2Shell::release_controller() {
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
}

void WebView2Shell::release_engine() {
  release_controller();
  environment_.Reset();
}

std::string WebView2Shell::connect_script() const { return kPageChannelScript; }

// WebView2 runs such scripts in every frame; the bridge script itself stays out of all but the
// top one.
void WebView2Shell::run_at_document_start(const std::string& script) {
  document_scripts_.push_back(widen(script));
}

void WebView2Shell::deliver_to_page(const std::string& text) {
  if (view_) view_->PostWebMessageAsString(widen(text).c_str());
}

// Every request the filters catch is answered here: one left unanswered goes to the network.
void WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  std::optional<std::string> uri;
  wchar_t* raw_uri = nullptr;
  if (SUCCEEDED(args->get_Request(&request)) && SUCCEEDED(request->get_Uri(&raw_uri))) {
    uri = take_text(raw_uri);
  }
  if (uri && app::kWebView2MediaOrigin.path_of(*uri)) {
    serve_media(args, *request.Get(), *uri);
    return;
  }
  const app::PageResponse answer =
      app::page_response_for_address(*config_, app::kWebView2PageOrigin, uri.value_or(""));
  const ComPtr<IStream> body =
      adopt(SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = widen(answer.reason);
  const std::wstring headers = widen(app::header_lines(answer));
  if (!body || FAILED(environment_->CreateWebResourceResponse(
                   body.Get(), answer.status, reason.c_str(), headers.c_str(), &response))) {
    // Out of memory for the body: still an answer, and never the network.
    environment_->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"", &response);
  }
  if (response) args->put_Response(response.Get());
}

// The runtime takes in an answer whole before the page gets any of it: an open-ended range (how
// a media element asks for a file) gets this much, and the element asks again as it plays.
constexpr std::uint64_t kMediaPieceBytes = 4 << 20;

// A cached media file, read from the disk in pieces by the runtime (on a thread of its own) as
// it sends the answer on.
void WebView2Shell::serve_media(ICoreWebView2WebResourceRequestedEventArgs* args,
                                ICoreWebView2WebResourceRequest& request, const std::string& uri) {
  wchar_t* raw = nullptr;
  const auto method = SUCCEEDED(request.get_Method(&raw)) ? take_text(raw) : std::nullopt;
  std::optional<std::string> range;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  BOOL has_range = FALSE;
  if (SUCCEEDED(request.get_Headers(&headers)) &&
      SUCCEEDED(headers->Contains(L"Range", &has_range)) && has_range) {
    raw = nullptr;
    if (SUCCEEDED(headers->GetHeader(L"Range", &raw))) range = take_text(raw);
  }
  app::MediaResponse answer{.status = 404, .reason = "Not Found", .headers = {}, .body = {}};
  if (config_->answer_media) {
    answer = config_->answer_media({.media_origin = app::kWebView2MediaOrigin,
                                    .page_origin = app::kWebView2PageOrigin,
                                    .method = method.value_or(""),
                                    .address = uri,
                                    .range = range,
                                    .open_range_limit = kMediaPieceBytes});
  }
  ComPtr<IStream> content;
  if (answer.body) {
    content = MediaBodyStream::make(std::move(answer.body));
    if (!content)
      answer = {.status = 503, .reason = "Service Unavailable", .headers = {}, .body = {}};
  }
  const std::wstring reason = widen(answer.reason);
  const std::wstring header_text = widen(app::header_lines(answer.headers));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (FAILED(environment_->CreateWebResourceResponse(content.Get(), answer.status, reason.c_str(),
                                                     header_text.c_str(), &response))) {
    // Still an answer, and never the network.
    environment_->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"", &response);
  }
  if (response) args->put_Response(response.Get());
}

void WebView2Shell::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  wchar_t* raw_source = nullptr;
  args->get_Source(&raw_source);
  const auto source = take_text(raw_source);
  // Only the player's own document speaks to the host.
  if (page_ == nullptr || !source || !app::kWebView2PageOrigin.path_of(*source)) return;
  wchar_t* raw = nullptr;
  // The bridge script sends text; anything else is handed over as its JSON, to be refused.
  if (FAILED(args->TryGetWebMessageAsString(&raw))) args->get_WebMessageAsJson(&raw);
  const auto text = take_text(raw);
  page_->message_arrived(text.value_or(""), main_window_ ? &*main_window_ : nullptr, {});
}

// Links to another window (a target=_blank click, window.open) go to the system's handler when
// the user started them and their scheme is allowed; the player's window never navigates away
// and no second window opens.
void WebView2Shell::open_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);
  BOOL user_initiated = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user_initiated))) user_initiated = FALSE;
  wchar_t* raw = nullptr;
  args->get_Uri(&raw);
  const CoTaskText uri(raw);
  if (uri == nullptr) return;
  const auto address = narrow(uri.get());
  if (address &&
      app::opens_new_window_in_system_handler(
          config_->permissions, {.address = *address, .user_initiated = user_initiated == TRUE})) {
    open_in_system_handler(uri.get());
  }
}

// An unattended screen must not stay black after the engine lost the page.
void WebView2Shell::recover(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The next load of the same web view brings a new renderer.
      report(*config_, log::Level::warn,
             "quorvia: the page's renderer process ended; the page loads again");
      hang_detector_.responsive();
      recovery_ = app::PageRecovery::crash;
      if (!view_ || FAILED(load_page())) reload_in_new_view(app::PageRecovery::crash);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Raised again every few seconds while the renderer stays so; a first report may be a
      // busy moment.
      if (hang_detector_.unresponsive(app::PageHangDetector::Clock::now())) {
        report(*config_, log::Level::warn,
               "quorvia: the page has not responded for " +
                   std::to_string(app::PageHangDetector::kHangAfter.count()) +
                   " s; a new web view loads it again");
        reload_in_new_view(app::PageRecovery::hang);
      }
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every object of that engine is dead: a new one in the same window.
      report(*config_, log::Level::warn,
             "quorvia: the web engine's browser process ended; a new engine loads the page "
             "again");
      recovery_ = app::PageRecovery::crash;
      engine_lost();
      break;
    default:
      break;  // frames, the GPU and helper processes are restarted by the engine itself
  }
}

// A reload cannot commit into a hung renderer (the new document goes to the same process); the
// old web view's renderer ends with it.
void WebView2Shell::reload_in_new_view(app::PageRecovery reason) {
  recovery_ = reason;
  if (environment_) {
    start_controller();
  } else {
    start_environment();
  }
}

void WebView2Shell::engine_lost() {
  const auto delay = schedule_->lost(app::EngineRetrySchedule::Clock::now());
  if (delay.count() == 0) {
    start_environment();
  } else {
    retry_after(delay);
  }
}

LRESULT WebView2Shell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Full screen follows the monitor; the web view follows the window through WM_SIZE.
  if (main_window_) {
    if (const auto handled = main_window_->follow_monitor(message, wparam, lparam)) return *handled;
  }
  switch (message) {
    case WM_SIZE:
      if (controller_) {
        RECT bounds;
        GetClientRect(window_, &bounds);
        controller_->put_Bounds(bounds);
      }
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // A window that is not full screen takes the size the system suggests for the new scale.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kMemoryTimer) {
        read_engine_memory();
        return 0;
      }
      if (wparam != kRetryTimer) return DefWindowProcW(window_, message, wparam, lparam);
      KillTimer(window_, kRetryTimer);
      start_environment();
      return 0;
    case WM_DESTROY:
      // Closing the window ends the event loop, and the process with status 0.
      release_engine();
      main_window_.reset();
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

// A quarter of physical memory (see EngineMemoryCeiling); a test build takes a ceiling from
// its environment instead.
void WebView2Shell::set_memory_ceiling() {
  std::optional<std::uint64_t> ceiling;
#ifdef QUORVIA_AUTOMATION
  if (const char* text = std::getenv(app::kEngineMemoryCeilingVariable)) {
    auto set = app::engine_memory_ceiling_override(text);
    if (set) {
      ceiling = set.value();
    } else {
      report(*config_, log::Level::warn, "quorvia: " + set.error());
    }
  }
#endif
  if (!ceiling) {
    const auto physical = physical_memory_bytes();
    if (!physical) {
      engine_memory_unreadable("the physical memory is not known");
      return;
    }
    ceiling = app::EngineMemoryCeiling::ceiling_for(*physical);
  }
  memory_ceiling_.emplace(*ceiling);
}

// Every EngineMemoryCeiling::kReadEvery, on the loop's thread: the list of processes comes
// asynchronously where the runtime can, and each renderer's memory is one quick system call.
void WebView2Shell::read_engine_memory() {
  if (!memory_ceiling_ || !environment_ || !view_) return;
  if (memory_reading_ == attempt_) return;  // the last reading is still on its way
  const std::uint64_t attempt = attempt_;
  memory_reading_ = attempt;
  const bool listing = list_engine_processes(
      *environment_.Get(),
      [this, attempt](EngineProcesses listed) { engine_memory_read(attempt, std::move(listed)); });
  if (!listing) {
    memory_reading_.reset();
    engine_memory_unreadable("this WebView2 runtime does not list its processes");
    memory_ceiling_.reset();
    KillTimer(window_, kMemoryTimer);
  }
}

void WebView2Shell::engine_memory_read(std::uint64_t attempt, EngineProcesses listed) {
  if (memory_reading_ == attempt) memory_reading_.reset();
  if (!current(attempt) || !memory_ceiling_) return;  // that web view has gone since
  if (!listed) {
    engine_memory_unreadable(listed.error());
    return;
  }
  const auto used = renderer_memory(listed.value(), process_private_bytes);
  if (!used) {
    engine_memory_unreadable("the memory of its renderer processes cannot be read");
    return;
  }
  const std::uint64_t ceiling = memory_ceiling_->ceiling();
  switch (memory_ceiling_->reading(*used, app::EngineMemoryCeiling::Clock::now())) {
    case app::EngineMemoryCeiling::Step::none:
      break;
    case app::EngineMemoryCeiling::Step::tell_page:
      report(*config_, log::Level::warn,
             "quorvia: the web engine's pages use " + std::to_string(mib(*used)) +
                 " MiB, above their ceiling of " + std::to_string(mib(ceiling)) +
                 " MiB; the page is told to reload where its entry ends");
      if (config_->events != nullptr) {
        config_->events->emit("engine-memory-high",
                              {{"usedMiB", mib(*used)}, {"ceilingMiB", mib(ceiling)}});
      }
      break;
    case app::EngineMemoryCeiling::Step::recover:
      report(*config_, log::Level::warn,
             "quorvia: the web engine's pages use " + std::to_string(mib(*used)) +
                 " MiB (ceiling " + std::to_string(mib(ceiling)) +
                 " MiB) and the page did not reload; a new web view loads it again");
      reload_in_new_view(app::PageRecovery::memory);
      break;
  }
}

// Once: a runtime that cannot say now will not say later either, and the screen goes on.
void WebView2Shell::engine_memory_unreadable(const std::string& why) {
  if (memory_unreadable_told_) return;
  memory_unreadable_told_ = true;
  report(
      *config_, log::Level::warn,
      "quorvia: the web engine's memory cannot be read (" + why + "); no memory ceiling applies");
}

LRESULT CALLBACK WebView2Shell::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr || shell->window_ != window) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return shell->handle(message, wparam, lparam);
}

}  // namespace quorvia::platform::webview2

namespace quorvia::platform {

std::unique_ptr<Shell> make_shell() { return std::make_unique<webview2::WebView2Shell>(); }

app::PageOrigin shell_media_origin() { return app::kWebView2MediaOrigin; }

}  // namespace quorvia::platform
