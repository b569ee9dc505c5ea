// Checks the stand-in WebView2 runtime's contract from the host's side, against a scripted
// engine (tests/windows/webview2-standin.test.mjs): completions and events come later, on the
// creating thread; calls from another thread are RPC_E_WRONG_THREAD; deferrals hold the answer
// back; after the browser process exits every object answers ERROR_INVALID_STATE.
//   webview2-standin-check.exe <WebView2Loader.dll> <user data folder>
// Prints "ok <check>" or "not ok <check>: <what>" per check; the status is the number of
// failed checks (99 when it never got to the end).
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using Microsoft::WRL::ComPtr;

namespace {

int failures = 0;
bool finished = false;
DWORD main_thread = 0;

void check(bool passed, const char* name, const std::string& detail = "") {
  if (passed) {
    std::printf("ok %s\n", name);
  } else {
    ++failures;
    std::printf("not ok %s: %s\n", name, detail.c_str());
  }
  std::fflush(stdout);
}

std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

void check_hr(HRESULT got, HRESULT expected, const char* name) {
  check(got == expected, name, "got " + hex(got) + ", expected " + hex(expected));
}

std::wstring take(LPWSTR text) {
  std::wstring value = text == nullptr ? L"" : text;
  CoTaskMemFree(text);
  return value;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A completion or event handler calling a function.
template <typename Interface, const IID& kId, typename... Args>
class Handler final : public Interface {
 public:
  static ComPtr<Interface> make(std::function<void(Args...)> call) {
    ComPtr<Interface> handler;
    handler.Attach(new Handler(std::move(call)));
    return handler;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, kId)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    call_(args...);
    return S_OK;
  }

 private:
  explicit Handler(std::function<void(Args...)> call) : call_(std::move(call)) {}
  std::atomic<ULONG> references_{1};
  std::function<void(Args...)> call_;
};

using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindow = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                          IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                          ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

template <typename Interface>
ComPtr<Interface> query(IUnknown* object, const IID& id) {
  ComPtr<Interface> found;
  if (object != nullptr) object->QueryInterface(id, reinterpret_cast<void**>(found.GetAddressOf()));
  return found;
}

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

ComPtr<ICoreWebView2Environment> environment;
ComPtr<ICoreWebView2Controller> controller;
ComPtr<ICoreWebView2_22> web_view;
ComPtr<ICoreWebView2Deferral> held_deferral;
HWND parent = nullptr;

void on_web_view_ready() {
  // The engine's script drives the rest: a resource request, web messages, a new window, and
  // at last the browser's exit.
  EventRegistrationToken token;
  check_hr(
      web_view->add_WebResourceRequested(
          ResourceRequested::make([](ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs* args) {
            check(GetCurrentThreadId() == main_thread, "WebResourceRequested on the thread");
            ComPtr<ICoreWebView2WebResourceRequest> request;
            args->get_Request(&request);
            LPWSTR uri = nullptr;
            request->get_Uri(&uri);
            check(take(uri) == L"https://app.example/index.html", "request Uri");
            ComPtr<ICoreWebView2HttpRequestHeaders> headers;
            request->get_Headers(&headers);
            LPWSTR accept = nullptr;
            headers->GetHeader(L"ACCEPT", &accept);
            check(take(accept) == L"text/html", "request header, any letter case");
            ComPtr<ICoreWebView2WebResourceRequestedEventArgs2> args2 =
                query<ICoreWebView2WebResourceRequestedEventArgs2>(
                    args, IID_ICoreWebView2WebResourceRequestedEventArgs2);
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind{};
            check(args2 && SUCCEEDED(args2->get_RequestedSourceKind(&kind)) &&
                      kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                  "RequestedSourceKind");
            // Answered later, from a deferral: the engine must wait for it.
            ComPtr<ICoreWebView2Deferral> deferral;
            args->GetDeferral(&deferral);
            held_deferral = deferral;
            const char body[] = "<p>stand-in</p>";
            ComPtr<IStream> stream;
            stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            check_hr(environment->CreateWebResourceResponse(
                         stream.Get(), 201, L"Made",
                         L"Content-Type: text/html\r\nX-Check: one\r\nX-Check: two", &response),
                     S_OK, "CreateWebResourceResponse");
            ComPtr<ICoreWebView2HttpResponseHeaders> response_headers;
            response->get_Headers(&response_headers);
            LPWSTR first = nullptr;
            response_headers->GetHeader(L"x-check", &first);
            check(take(first) == L"one", "response GetHeader gives the first value");
            args->put_Response(response.Get());
            SetTimer(parent, 1, 300, nullptr);
          }).Get(),
          &token),
      S_OK, "add_WebResourceRequested");
  check_hr(
      web_view->add_WebMessageReceived(
          MessageReceived::make([](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            args->get_WebMessageAsJson(&json);
            const std::wstring text = take(json);
            LPWSTR value = nullptr;
            const HRESULT as_string = args->TryGetWebMessageAsString(&value);
            if (text == L"\"hi\"") {
              check(as_string == S_OK && take(value) == L"hi", "a string message as a string");
            } else {
              check_hr(as_string, E_INVALIDARG, "TryGetWebMessageAsString of an object");
              check(value == nullptr, "no text for an object");
            }
            LPWSTR source = nullptr;
            args->get_Source(&source);
            check(take(source) == L"https://app.example/index.html", "message Source");
          }).Get(),
          &token),
      S_OK, "add_WebMessageReceived");
  check_hr(web_view->add_NewWindowRequested(
               NewWindow::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                 BOOL user = TRUE;
                 args->get_IsUserInitiated(&user);
                 check(user == FALSE, "IsUserInitiated");
                 args->put_Handled(TRUE);
               }).Get(),
               &token),
           S_OK, "add_NewWindowRequested");
  check_hr(web_view->add_ProcessFailed(
               ProcessFailed::make([](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                 COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                 args->get_ProcessFailedKind(&kind);
                 check(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                       "ProcessFailed: browser process exited");
                 ComPtr<ICoreWebView2Settings> settings;
                 check_hr(web_view->get_Settings(&settings),
                          HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "web view dead after the exit");
                 RECT bounds;
                 check_hr(controller->get_Bounds(&bounds), HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
                          "controller dead after the exit");
                 ComPtr<ICoreWebView2Controller> another;
                 check_hr(
                     environment->CreateCoreWebView2Controller(
                         parent, ControllerCreated::make([](HRESULT, ICoreWebView2Controller*) {
                                   check(false, "no controller from a dead environment");
                                 }).Get()),
                     HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "environment dead after the exit");
                 finished = true;
                 PostQuitMessage(0);
               }).Get(),
               &token),
           S_OK, "add_ProcessFailed");
  check_hr(web_view->AddWebResourceRequestedFilterWithRequestSourceKinds(
               L"https://app.example/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
           S_OK, "AddWebResourceRequestedFilterWithRequestSourceKinds");
  check_hr(web_view->RemoveWebResourceRequestedFilter(L"https://never.example/*",
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
           E_INVALIDARG, "removing a filter never added");
  check_hr(web_view->Navigate(L"no uri"), E_INVALIDARG, "Navigate refuses what is no URI");

  static bool added = false;
  check_hr(web_view->AddScriptToExecuteOnDocumentCreated(
               L"window.standin = 1;",
               ScriptAdded::make([](HRESULT result, LPCWSTR id) {
                 added = true;
                 check(SUCCEEDED(result) && id != nullptr && std::wstring(id) == L"script-7",
                       "AddScriptToExecuteOnDocumentCreated completes");
                 check_hr(web_view->Navigate(L"https://app.example/index.html"), S_OK, "Navigate");
               }).Get()),
           S_OK, "AddScriptToExecuteOnDocumentCreated");
  check(!added, "the script's completion comes later, not from inside the call");
}

void on_controller(HRESULT result, ICoreWebView2Controller* created) {
  check(GetCurrentThreadId() == main_thread, "controller completion on the creating thread");
  check_hr(result, S_OK, "controller created");
  if (FAILED(result)) {
    PostQuitMessage(0);
    return;
  }
  controller = created;
  const auto controller4 = query<ICoreWebView2Controller4>(created, IID_ICoreWebView2Controller4);
  check(controller4 != nullptr, "QueryInterface ICoreWebView2Controller4");
  check(query<ICoreWebView2CompositionController>(
            created, IID_ICoreWebView2CompositionController) == nullptr,
        "no composition controller");
  COREWEBVIEW2_COLOR color{};
  controller4->get_DefaultBackgroundColor(&color);
  check(color.A == 255 && color.R == 0x10 && color.G == 0x20 && color.B == 0x30,
        "DefaultBackgroundColor from WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  check_hr(controller4->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{128, 0, 0, 0}), E_INVALIDARG,
           "semi-transparent background refused");
  check_hr(controller4->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0, 0, 0}), S_OK,
           "black background");
  check_hr(controller4->put_AllowExternalDrop(FALSE), S_OK, "put_AllowExternalDrop");
  check_hr(controller->put_Bounds(RECT{0, 0, 640, 480}), S_OK, "put_Bounds");
  check_hr(controller->put_ZoomFactor(0), E_INVALIDARG, "zoom factor 0 refused");

  ComPtr<ICoreWebView2> core;
  check_hr(controller->get_CoreWebView2(&core), S_OK, "get_CoreWebView2");
  web_view = query<ICoreWebView2_22>(core.Get(), IID_ICoreWebView2_22);
  check(web_view != nullptr, "QueryInterface ICoreWebView2_22");
  check(query<ICoreWebView2_23>(core.Get(), IID_ICoreWebView2_23) == nullptr,
        "no ICoreWebView2_23");
  check(query<ICoreWebView2Controller>(core.Get(), IID_ICoreWebView2Controller) == nullptr,
        "the web view is not the controller");
  ComPtr<ICoreWebView2Settings> settings;
  web_view->get_Settings(&settings);
  const auto settings9 = query<ICoreWebView2Settings9>(settings.Get(), IID_ICoreWebView2Settings9);
  check(settings9 != nullptr, "QueryInterface ICoreWebView2Settings9");
  BOOL keys = FALSE;
  settings9->get_AreBrowserAcceleratorKeysEnabled(&keys);
  check(keys == TRUE, "AreBrowserAcceleratorKeysEnabled is on by default");
  check_hr(settings9->put_AreBrowserAcceleratorKeysEnabled(FALSE), S_OK,
           "put_AreBrowserAcceleratorKeysEnabled");
  check_hr(settings9->put_IsPinchZoomEnabled(FALSE), S_OK, "put_IsPinchZoomEnabled");
  check_hr(web_view->TrySuspend(nullptr), E_NOTIMPL, "what is not emulated answers E_NOTIMPL");

  HRESULT elsewhere = S_OK;
  std::thread([&elsewhere] {
    BOOL visible;
    elsewhere = controller->get_IsVisible(&visible);
  }).join();
  check_hr(elsewhere, RPC_E_WRONG_THREAD, "controller from another thread");
  on_web_view_ready();
}

void on_environment(HRESULT result, ICoreWebView2Environment* created) {
  check(GetCurrentThreadId() == main_thread, "environment completion on the creating thread");
  check_hr(result, S_OK, "environment created");
  if (FAILED(result)) {
    PostQuitMessage(0);
    return;
  }
  environment = created;
  LPWSTR version = nullptr;
  created->get_BrowserVersionString(&version);
  check(take(version) == L"120.0.6099.224", "BrowserVersionString");

  HRESULT elsewhere = S_OK;
  std::thread([&elsewhere] {
    LPWSTR text = nullptr;
    elsewhere = environment->get_BrowserVersionString(&text);
    CoTaskMemFree(text);
  }).join();
  check_hr(elsewhere, RPC_E_WRONG_THREAD, "environment from another thread");

  // The engine's script refuses the first controller "at once".
  auto never = ControllerCreated::make([](HRESULT, ICoreWebView2Controller*) {
    check(false, "no completion after a fault at once");
  });
  check_hr(created->CreateCoreWebView2Controller(parent, never.Get()),
           HRESULT_FROM_WIN32(ERROR_BUSY), "controller fault at once");
  static bool called = false;
  check_hr(created->CreateCoreWebView2Controller(
               parent, ControllerCreated::make([](HRESULT result, ICoreWebView2Controller* made) {
                         called = true;
                         on_controller(result, made);
                       }).Get()),
           S_OK, "CreateCoreWebView2Controller");
  check(!called, "the controller's completion comes later, not from inside the call");
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == 1) {
    KillTimer(window, 1);
    check_hr(held_deferral->Complete(), S_OK, "deferral Complete");
    check_hr(held_deferral->Complete(), E_UNEXPECTED, "a deferral completes once");
    held_deferral.Reset();
    return 0;
  }
  if (message == WM_TIMER && wparam == 2) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webview2-standin-check <WebView2Loader.dll> <user data folder>\n");
    return 100;
  }
  main_thread = GetCurrentThreadId();
  HMODULE loader = LoadLibraryW(argv[1]);
  if (loader == nullptr) {
    std::fprintf(stderr, "cannot load %ls\n", argv[1]);
    return 100;
  }
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));

  auto created = EnvironmentCreated::make(on_environment);
  check_hr(create(nullptr, argv[2], nullptr, created.Get()), CO_E_NOTINITIALIZED,
           "COM not initialized");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"StandInCheck";
  RegisterClassW(&window_class);
  parent = CreateWindowExW(0, L"StandInCheck", L"check", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetTimer(parent, 2, 20000, nullptr);  // the whole check's time limit

  wchar_t engine[256] = L"";
  GetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", engine, 256);
  SetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", nullptr);
  check_hr(create(nullptr, argv[2], nullptr, created.Get()),
           HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no engine: no runtime");
  SetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", engine);

  bool called = false;
  auto watched =
      EnvironmentCreated::make([&called](HRESULT result, ICoreWebView2Environment* made) {
        called = true;
        on_environment(result, made);
      });
  check_hr(create(nullptr, argv[2], nullptr, watched.Get()), S_OK,
           "CreateCoreWebView2EnvironmentWithOptions");
  check(!called, "the environment's completion comes later, not from inside the call");

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  check(finished, "the engine's script ran to its end");
  web_view.Reset();
  controller.Reset();
  environment.Reset();
  return finished ? failures : 99;
}
