#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine_memory_ceiling.hpp"
#include "app/engine_retry.hpp"
#include "app/page_hang_detector.hpp"
#include "app/page_origin.hpp"
#include "app/page_recovery.hpp"
#include "app/ui_thread_queue.hpp"
#include "platform/shell.hpp"
#include "platform/windows/webview2/engine_process_memory.hpp"
#include "platform/windows/webview2/webview2_loader.hpp"
#include "platform/windows/win32_player_window.hpp"

namespace quorvia::platform::webview2 {

// The web-view shell on Windows: a Win32 window holding a WebView2 controller. The page is
// answered from the built-in resources for requests to app::kWebView2PageOrigin, with the
// content security policy, and the cached media files from the disk for requests to
// app::kWebView2MediaOrigin; the page protocol's texts travel as web messages
// (chrome.webview.postMessage one way, PostWebMessageAsString the other).
class WebView2Shell final : public Shell, private PageTransport {
 public:
  // The class of the player's window; the installer finds a running player by it.
  static constexpr const wchar_t* kWindowClass = L"QuorviaPlayerWindow";

  WebView2Shell() = default;
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  Result<void> run(const ShellConfig& config, PageEndpoint& page, SetupStep setup) override;
  Window* window(std::string_view label) override;

 private:
  // COM for this thread, for as long as the shell's COM objects live.
  class ComApartment {
   public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
      if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

   private:
    HRESULT result_;
  };

  std::string connect_script() const override;
  void run_at_document_start(const std::string& script) override;
  void deliver_to_page(const std::string& text) override;
  std::shared_ptr<UiThread> ui_thread() override { return ui_thread_; }

  Result<void> create_message_window();
  Result<void> create_window(const WindowRecord& record);
  Result<void> prepare_engine();
  // A fresh start of the engine: a new environment, then its controller. Each start is an
  // attempt of its own; what an earlier one reports later is ignored.
  void start_environment();
  void on_environment(std::uint64_t attempt, HRESULT result, ICoreWebView2Environment* environment);
  void start_controller();
  void on_controller(std::uint64_t attempt, HRESULT result, ICoreWebView2Controller* controller);
  HRESULT show_page(std::uint64_t attempt);
  HRESULT add_filter(const app::PageOrigin& origin);
  // The first load of each new web view: the page, or its recovery address after a recovery.
  void navigate();
  HRESULT load_page();
  // The current attempt failed: a fresh start after the schedule's delay, or the end.
  void engine_failed(HRESULT result, std::string text);
  void retry_after(std::chrono::milliseconds delay);
  void tell_runtime_missing();
  // Ends the event loop; run() then fails with the text.
  void give_up(std::string text);
  void release_controller();
  void release_engine();
  bool current(std::uint64_t attempt) const { return attempt == attempt_; }

  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void serve_media(ICoreWebView2WebResourceRequestedEventArgs* args,
                   ICoreWebView2WebResourceRequest& request, const std::string& uri);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void open_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void recover(ICoreWebView2ProcessFailedEventArgs* args);
  // A new web view in the same window (a hung renderer cannot load anything), whose page loads
  // from the recovery address.
  void reload_in_new_view(app::PageRecovery reason);
  void engine_lost();

  void set_memory_ceiling();
  void read_engine_memory();
  void engine_memory_read(std::uint64_t attempt, EngineProcesses listed);
  void engine_memory_unreadable(const std::string& why);

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);

  std::optional<ComApartment> com_;  // first: ends after every COM object below
  const ShellConfig* config_ = nullptr;
  PageEndpoint* page_ = nullptr;  // while run() runs
  SetupStep setup_;
  const WindowRecord* record_ = nullptr;
  bool set_up_ = false;
  std::optional<std::string> failure_;
  std::optional<app::EngineRetrySchedule> schedule_;
  std::uint64_t attempt_ = 0;
  app::PageHangDetector hang_detector_;
  // Why the page's next load is a recovery, until that load starts.
  std::optional<app::PageRecovery> recovery_;
  // None when the engine's memory cannot be read.
  std::optional<app::EngineMemoryCeiling> memory_ceiling_;
  // The attempt whose reading of the engine's memory is under way.
  std::optional<std::uint64_t> memory_reading_;
  bool memory_unreadable_told_ = false;
  std::optional<WebView2Loader> loader_;
  std::wstring data_folder_;
  std::vector<std::wstring> document_scripts_;
  std::size_t scripts_pending_ = 0;

  // Work from other threads arrives as a message to a message-only window of the loop's thread,
  // which exists from the start of run() (the page's window comes with the engine).
  HWND message_window_ = nullptr;
  std::shared_ptr<app::UiThreadQueue> ui_thread_;
  HWND window_ = nullptr;
  std::optional<Win32PlayerWindow> main_window_;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> view_;
};

}  // namespace quorvia::platform::webview2
