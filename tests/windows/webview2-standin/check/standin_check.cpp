// Checks the stand-in WebView2 runtime's contract from the host's side, against a scripted
// engine (tests/windows/webview2-standin.test.mjs): completions and events come later, on the
// creating thread; calls from another thread are RPC_E_WRONG_THREAD; deferrals hold the answer
// back; a closed controller and, after the browser process exits, every object answer
// ERROR_INVALID_STATE.
//   webview2-standin-check.exe <WebView2Loader.dll> <user data folder>
// Prints "ok <check>" or "not ok <check>: <what>" per check; the status is the number of
// failed checks (99 when the script did not run to its end).
#include <windows.h>

#include <objbase.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows/com_reference.hpp"

using Microsoft::WRL::ComPtr;

namespace {

// Plays the host in one chain of callbacks on one thread. Check::run provokes the early failures,
// starts the first environment and pumps messages; from then on each completion, event or timer
// makes its checks and issues the call that leads to the next one. The order is environment, first
// controller, navigation, held-back response, Close, second controller, browser exit, then two
// more environments. Handler turns lambdas into COM callbacks, and what must outlive a callback
// sits in Check's members. A failed check is counted and the chain goes on, except where the next
// steps have no object to work with: there the loop is ended early.
std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Takes over a string the callee allocated with CoTaskMemAlloc: it is copied, then freed, so the
// pointer must not be used afterwards. Null becomes an empty string, which lets a getter that
// wrote nothing show up as a failed comparison instead of a crash.
std::wstring take(LPWSTR text) {
  std::wstring value = text == nullptr ? L"" : text;
  CoTaskMemFree(text);
  return value;
}

using quorvia::platform::adopt;

// A COM object of one interface: IUnknown and the interface ids given; Release deletes it.
template <typename Interface, const IID&... kIds>
class Counted : public Interface {
 public:
  // The fold tries each id in kIds. One cast serves them all because the listed interfaces lie on
  // a single inheritance chain: ProbeStream lists ISequentialStream and IStream, and the first is
  // the base of the second.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (IsEqualIID(id, IID_IUnknown) || (IsEqualIID(id, kIds) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The new count is kept in a local because the member is gone once delete has run; two threads
  // releasing at once still see different values, so just one of them deletes.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, so that delete this in Release also destroys the derived part, and protected, so that
  // outside code has to go through Release.
  virtual ~Counted() = default;

 private:
  // Starts at 1 for the creator's own reference, which adopt takes over without adding another.
  // Atomic because the runtime may hold and release a stream on its own thread.
  std::atomic<ULONG> references_{1};
};

// A completion or event handler calling a function.
template <typename Interface, const IID& kId, typename... Args>
class Handler final : public Counted<Interface, kId> {
 public:
  // The constructor is private, so handlers are born here, on the heap and already owned by a
  // ComPtr; Release could not delete one that lived on the stack.
  static ComPtr<Interface> make(std::function<void(Args...)> call) {
    return adopt<Interface>(new Handler(std::move(call)));
  }
  // Answers S_OK whatever the function found, since results are reported through Check::expect.
  // Interface pointers among the arguments are borrowed for the call: a function that needs one
  // later must store it in a ComPtr.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    call_(args...);
    return S_OK;
  }

 private:
  explicit Handler(std::function<void(Args...)> call) : call_(std::move(call)) {}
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
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                               IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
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

// A response's content that hands out at most 5 bytes a Read (S_OK until the end, as IStream
// allows) and notes how it is read: rewound first, and on which thread.
class ProbeStream final : public Counted<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  explicit ProbeStream(std::string bytes) : bytes_(std::move(bytes)) {}

  // Gives the smallest of the size asked for, 5, and what is left. The 15 bytes used in subscribe
  // come out as 5, 5, 5 and then 0 with S_FALSE, which makes four reads. at_ never passes the
  // size, so the subtraction cannot wrap.
  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* read) override {
    reader_thread = GetCurrentThreadId();
    // Judged on the first Read alone, so a rewind that comes later cannot hide that reading began
    // without one.
    if (reads++ == 0) read_before_rewind = !rewound;
    const ULONG n = std::min<ULONG>({size, 5, static_cast<ULONG>(bytes_.size() - at_)});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    *read = n;
    // A short piece still answers S_OK; a reader that took fewer bytes than it asked for as the
    // end would lose the rest of the content.
    return n == 0 ? S_FALSE : S_OK;
  }
  // Supports nothing but a move to the very start; other moves are refused and leave the position
  // and the flag as they were. The new position is not reported through the last parameter.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER*) override {
    if (move.QuadPart != 0 || origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    rewound = true;
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  // Written on whichever thread reads the stream and looked at by the host thread after its
  // message loop, hence atomic.
  std::atomic<DWORD> reader_thread{0};
  std::atomic<int> reads{0};
  std::atomic<bool> rewound{false};
  std::atomic<bool> read_before_rewind{false};

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Null stands both for a null object and for an interface that is refused, so callers can compare
// the result with nullptr to check either answer. QueryInterface has already counted the reference
// it writes into found, so no AddRef follows.
template <typename Interface>
ComPtr<Interface> query(IUnknown* object, const IID& id) {
  ComPtr<Interface> found;
  if (object != nullptr) object->QueryInterface(id, reinterpret_cast<void**>(found.GetAddressOf()));
  return found;
}

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Timer ids on the one window. They arrive as the wparam of WM_TIMER, where window_procedure tells
// them apart, so they must differ.
constexpr UINT_PTR kCompleteDeferral = 1;
constexpr UINT_PTR kGiveUp = 2;
// Prints as 0x8007139F in a failed check.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The host: one window, the thread's message loop, and the steps of the engine's script.
class Check {
 public:
  int run(CreateEnvironment create, PCWSTR data_folder);

 private:
  void expect(bool passed, const char* name, const std::string& detail = "");
  void expect_hr(HRESULT got, HRESULT wanted, const char* name);
  void on_environment(HRESULT result, ICoreWebView2Environment* created);
  void on_first_controller(HRESULT result, ICoreWebView2Controller* created);
  void subscribe();
  void on_deferral_due();
  void on_second_controller(HRESULT result, ICoreWebView2Controller* created);
  void release_and_start_again();
  // Static because Windows calls it without an object; the Check is found through the window's
  // user data.
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Kept for release_and_start_again, which makes environments long after run's own calls. The
  // folder is a borrowed pointer that must stay valid until the loop ends.
  CreateEnvironment create_ = nullptr;
  PCWSTR data_folder_ = nullptr;
  int failures_ = 0;
  // Set inside the completions, so reading one of these flags right after the call that was given
  // the handler shows whether it ran too early.
  bool controller_completed_ = false;
  bool script_added_ = false;
  bool script_executed_ = false;
  // Set in the last completion of the chain; without it the exit status is 99.
  bool finished_ = false;
  // Taken at construction, so a Check must be built on the thread that later calls run.
  DWORD thread_ = GetCurrentThreadId();
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2_22> web_view_;
  // Holds the resource request open between the WebResourceRequested handler and on_deferral_due.
  ComPtr<ICoreWebView2Deferral> deferral_;
  // The check's own reference to the stream, so its notes can still be read after the runtime has
  // let go of it.
  ComPtr<ProbeStream> probe_;
};

// Flushed after each line so that, when the output goes to a pipe, the results so far survive a
// crash or a hang.
void Check::expect(bool passed, const char* name, const std::string& detail) {
  if (passed) {
    std::printf("ok %s\n", name);
  } else {
    ++failures_;
    std::printf("not ok %s: %s\n", name, detail.c_str());
  }
  std::fflush(stdout);
}

// A wrong thread where success was wanted, for example, reads "got 0x8001010E, wanted 0x00000000".
void Check::expect_hr(HRESULT got, HRESULT wanted, const char* name) {
  expect(got == wanted, name, "got " + hex(got) + ", wanted " + hex(wanted));
}

int Check::run(CreateEnvironment create, PCWSTR data_folder) {
  create_ = create;
  data_folder_ = data_folder;
  // Shared by the two calls below that must fail at once: a runtime that reports the failure and
  // also calls the handler adds a failed check.
  auto unused = EnvironmentCreated::make([this](HRESULT, ICoreWebView2Environment*) {
    expect(false, "no completion after a failure at once");
  });
  // Has to come before CoInitializeEx, since the answer wanted is the one for a thread without
  // COM.
  expect_hr(create(nullptr, data_folder, nullptr, unused.Get()), CO_E_NOTINITIALIZED,
            "COM not initialized");
  // A single-threaded apartment, whose thread must pump messages; the loop below does so.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"StandInCheck";
  RegisterClassW(&window_class);
  window_ = CreateWindowExW(0, L"StandInCheck", L"check", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Messages sent during CreateWindowExW arrive before this and find a null pointer, which
  // window_procedure passes on to the default handling.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // A limit of 20 seconds for the whole chain: if some callback never comes, the loop ends with
  // finished_ still false.
  SetTimer(window_, kGiveUp, 20000, nullptr);

  wchar_t engine[256] = L"";
  GetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", engine, 256);
  // Removed for one call to provoke the missing runtime, then put back, because the environments
  // created later need it.
  SetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", nullptr);
  expect_hr(create(nullptr, data_folder, nullptr, unused.Get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no engine: no runtime");
  SetEnvironmentVariableW(L"QUORVIA_WEBVIEW2_STANDIN_ENGINE", engine);

  // Captured by reference, which holds because the completion runs inside the loop below, while
  // this function is still on the stack.
  bool called = false;
  auto created = EnvironmentCreated::make(
      [this, &called](HRESULT result, ICoreWebView2Environment* environment) {
        called = true;
        on_environment(result, environment);
      });
  expect_hr(create(nullptr, data_folder, nullptr, created.Get()), S_OK,
            "CreateCoreWebView2EnvironmentWithOptions");
  expect(!called, "the environment's completion comes later, not from inside the call");

  MSG message;
  // Everything after the first environment happens inside DispatchMessageW. The loop ends on
  // WM_QUIT, which gives 0, and on an error, which gives -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // script_executed_ is checked here because no later step waits for ExecuteScript's completion,
  // so the chain could end without it.
  expect(finished_ && script_executed_, "the engine's script ran to its end");
  expect(probe_ && probe_->rewound && !probe_->read_before_rewind,
         "the response's content is rewound before it is read");
  // More than one read shows that the reader went on after a short piece; the thread id must be
  // set and differ from the host's.
  expect(
      probe_ && probe_->reads > 1 && probe_->reader_thread != 0 && probe_->reader_thread != thread_,
      "the response's content is read in pieces on a thread of the runtime's own");
  // Let go on the creating thread, the web view and controller before their environment, and all
  // of them before the window the controllers were made for.
  probe_.Reset();
  web_view_.Reset();
  controller_.Reset();
  environment_.Reset();
  DestroyWindow(window_);
  // An unfinished chain gives 99 whatever was counted, so that checks which never ran cannot pass
  // for success.
  return finished_ ? failures_ : 99;
}

void Check::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  expect(GetCurrentThreadId() == thread_, "environment completion on the creating thread");
  expect_hr(result, S_OK, "environment created");
  // Quitting here leaves finished_ false, so run returns 99; the other early exits work the same
  // way.
  if (FAILED(result)) return PostQuitMessage(0);
  environment_ = created;
  LPWSTR version = nullptr;
  created->get_BrowserVersionString(&version);
  expect(take(version) == L"120.0.6099.224", "BrowserVersionString");

  HRESULT elsewhere = S_OK;
  // Joined before the result is read, so the plain local needs no lock. This thread pumps no
  // messages while it waits, so the refusal must come without its help.
  std::thread([this, &elsewhere] {
    LPWSTR text = nullptr;
    elsewhere = environment_->get_BrowserVersionString(&text);
    CoTaskMemFree(text);
  }).join();
  expect_hr(elsewhere, RPC_E_WRONG_THREAD, "environment from another thread");

  // The engine's hello refused the first controller "at once".
  auto never = ControllerCreated::make([this](HRESULT, ICoreWebView2Controller*) {
    expect(false, "no completion after a fault at once");
  });
  expect_hr(created->CreateCoreWebView2Controller(window_, never.Get()),
            HRESULT_FROM_WIN32(ERROR_BUSY), "controller fault at once");
  // Stays alive through the reference the runtime takes, as the local pointer is gone before the
  // completion arrives.
  auto first = ControllerCreated::make([this](HRESULT result, ICoreWebView2Controller* controller) {
    controller_completed_ = true;
    on_first_controller(result, controller);
  });
  expect_hr(created->CreateCoreWebView2Controller(window_, first.Get()), S_OK,
            "CreateCoreWebView2Controller");
  expect(!controller_completed_,
         "the controller's completion comes later, not from inside the call");
}

void Check::on_first_controller(HRESULT result, ICoreWebView2Controller* created) {
  expect(GetCurrentThreadId() == thread_, "controller completion on the creating thread");
  expect_hr(result, S_OK, "controller created");
  if (FAILED(result)) return PostQuitMessage(0);
  controller_ = created;
  const auto controller4 = query<ICoreWebView2Controller4>(created, IID_ICoreWebView2Controller4);
  expect(controller4 != nullptr, "QueryInterface ICoreWebView2Controller4");
  if (!controller4) return PostQuitMessage(0);
  expect(query<ICoreWebView2CompositionController>(
             created, IID_ICoreWebView2CompositionController) == nullptr,
         "no composition controller");
  COREWEBVIEW2_COLOR color{};
  controller4->get_DefaultBackgroundColor(&color);
  // Relies on the environment variable having been set to this opaque colour before the program
  // started.
  expect(color.A == 255 && color.R == 0x10 && color.G == 0x20 && color.B == 0x30,
         "DefaultBackgroundColor from WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  // Alpha 128 is refused while alpha 255 in the next call is accepted: the transparency is at
  // fault, not the black.
  expect_hr(controller4->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{128, 0, 0, 0}), E_INVALIDARG,
            "semi-transparent background refused");
  expect_hr(controller4->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0, 0, 0}), S_OK,
            "black background");
  expect_hr(controller4->put_AllowExternalDrop(FALSE), S_OK, "put_AllowExternalDrop");
  expect_hr(controller_->put_Bounds(RECT{0, 0, 640, 480}), S_OK, "put_Bounds");
  expect_hr(controller_->put_ZoomFactor(0), E_INVALIDARG, "zoom factor 0 refused");

  ComPtr<ICoreWebView2> core;
  expect_hr(controller_->get_CoreWebView2(&core), S_OK, "get_CoreWebView2");
  web_view_ = query<ICoreWebView2_22>(core.Get(), IID_ICoreWebView2_22);
  expect(web_view_ != nullptr, "QueryInterface ICoreWebView2_22");
  if (!web_view_) return PostQuitMessage(0);
  // Together with the query above it pins the newest web view interface on offer: version 22 is
  // there, 23 is not.
  expect(query<ICoreWebView2_23>(core.Get(), IID_ICoreWebView2_23) == nullptr,
         "no ICoreWebView2_23");
  expect(query<ICoreWebView2Controller>(core.Get(), IID_ICoreWebView2Controller) == nullptr,
         "the web view is not the controller");
  ComPtr<ICoreWebView2Settings> settings;
  web_view_->get_Settings(&settings);
  const auto settings9 = query<ICoreWebView2Settings9>(settings.Get(), IID_ICoreWebView2Settings9);
  expect(settings9 != nullptr, "QueryInterface ICoreWebView2Settings9");
  if (!settings9) return PostQuitMessage(0);
  // Starts at the opposite of what is wanted, so the check passes only if the getter really
  // writes.
  BOOL keys = FALSE;
  settings9->get_AreBrowserAcceleratorKeysEnabled(&keys);
  expect(keys == TRUE, "AreBrowserAcceleratorKeysEnabled is on by default");
  expect_hr(settings9->put_AreBrowserAcceleratorKeysEnabled(FALSE), S_OK,
            "put_AreBrowserAcceleratorKeysEnabled");
  expect_hr(settings9->put_IsPinchZoomEnabled(FALSE), S_OK, "put_IsPinchZoomEnabled");
  expect_hr(web_view_->TrySuspend(nullptr), E_NOTIMPL, "what is not emulated answers E_NOTIMPL");

  HRESULT elsewhere = S_OK;
  std::thread([this, &elsewhere] {
    BOOL visible;
    elsewhere = controller_->get_IsVisible(&visible);
  }).join();
  expect_hr(elsewhere, RPC_E_WRONG_THREAD, "controller from another thread");
  subscribe();
}

// The engine's script from here: a resource request, web messages, a new window.
void Check::subscribe() {
  // Reused for each registration, since no handler is removed again.
  EventRegistrationToken token;
  auto requested = ResourceRequested::make(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        expect(GetCurrentThreadId() == thread_, "WebResourceRequested on the thread");
        ComPtr<ICoreWebView2WebResourceRequest> request;
        args->get_Request(&request);
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        expect(take(uri) == L"https://app.example/index.html", "request Uri");
        ComPtr<ICoreWebView2HttpRequestHeaders> headers;
        request->get_Headers(&headers);
        LPWSTR accept = nullptr;
        // Asked for in capitals on purpose, as header names do not depend on letter case.
        headers->GetHeader(L"ACCEPT", &accept);
        expect(take(accept) == L"text/html", "request header, any letter case");
        const auto args2 = query<ICoreWebView2WebResourceRequestedEventArgs2>(
            args, IID_ICoreWebView2WebResourceRequestedEventArgs2);
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind{};
        expect(args2 && SUCCEEDED(args2->get_RequestedSourceKind(&kind)) &&
                   kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
               "RequestedSourceKind");
        // Answered later, from the deferral: the engine must wait for it.
        args->GetDeferral(&deferral_);
        // The member keeps a second reference beside the response's, for the checks at the end of
        // run.
        probe_ = adopt(new ProbeStream("<p>stand-in</p>"));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        // X-Check is given twice so that the GetHeader check below can tell the first value from
        // the last or a joined one.
        expect_hr(environment_->CreateWebResourceResponse(
                      probe_.Get(), 201, L"Made",
                      L"Content-Type: text/html\r\nX-Check: one\r\nX-Check: two", &response),
                  S_OK, "CreateWebResourceResponse");
        ComPtr<ICoreWebView2HttpResponseHeaders> response_headers;
        response->get_Headers(&response_headers);
        LPWSTR first = nullptr;
        response_headers->GetHeader(L"x-check", &first);
        expect(take(first) == L"one", "response GetHeader gives the first value");
        args->put_Response(response.Get());
        // The handler returns with the response set but the deferral open; 300 ms later
        // on_deferral_due completes it, which leaves time for an answer sent too early to show.
        SetTimer(window_, kCompleteDeferral, 300, nullptr);
      });
  expect_hr(web_view_->add_WebResourceRequested(requested.Get(), &token), S_OK,
            "add_WebResourceRequested");

  auto message =
      MessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR json = nullptr;
        args->get_WebMessageAsJson(&json);
        const std::wstring text = take(json);
        LPWSTR value = nullptr;
        const HRESULT as_string = args->TryGetWebMessageAsString(&value);
        // As JSON a string message keeps its quotes, so hi arrives as four characters here and as
        // two from TryGetWebMessageAsString.
        if (text == L"\"hi\"") {
          expect(as_string == S_OK && take(value) == L"hi", "a string message as a string");
        } else {
          expect_hr(as_string, E_INVALIDARG, "TryGetWebMessageAsString of an object");
          // value began as null, so this catches a call that fails and yet writes a pointer.
          expect(value == nullptr, "no text for an object");
        }
        LPWSTR source = nullptr;
        args->get_Source(&source);
        expect(take(source) == L"https://app.example/index.html", "message Source");
      });
  expect_hr(web_view_->add_WebMessageReceived(message.Get(), &token), S_OK,
            "add_WebMessageReceived");

  auto window =
      NewWindow::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        BOOL user = TRUE;
        args->get_IsUserInitiated(&user);
        expect(user == FALSE, "IsUserInitiated");
        args->put_Handled(TRUE);
      });
  expect_hr(web_view_->add_NewWindowRequested(window.Get(), &token), S_OK,
            "add_NewWindowRequested");

  expect_hr(web_view_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                L"https://app.example/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
            S_OK, "AddWebResourceRequestedFilterWithRequestSourceKinds");
  // The pattern differs from the one just added, so the refusal also shows that removal goes by
  // the filter and not by there being one.
  expect_hr(web_view_->RemoveWebResourceRequestedFilter(L"https://never.example/*",
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            E_INVALIDARG, "removing a filter never added");
  // The two refused calls come before the valid ones, so bad input is turned away by the call
  // itself and leaves the web view usable.
  expect_hr(web_view_->Navigate(L"no uri"), E_INVALIDARG, "Navigate refuses what is no URI");
  expect_hr(web_view_->PostWebMessageAsJson(L"{no json"), E_INVALIDARG,
            "PostWebMessageAsJson refuses what is no JSON");
  expect_hr(web_view_->PostWebMessageAsJson(L"{\"a\":[1,2]}"), S_OK, "PostWebMessageAsJson");
  expect_hr(web_view_->PostWebMessageAsString(L"say \"hi\""), S_OK, "PostWebMessageAsString");
  auto executed = ScriptExecuted::make([this](HRESULT result, LPCWSTR json) {
    expect(SUCCEEDED(result) && json != nullptr && std::wstring(json) == L"42",
           "ExecuteScript completes with the result's JSON");
    script_executed_ = true;
  });
  expect_hr(web_view_->ExecuteScript(L"6 * 7", executed.Get()), S_OK, "ExecuteScript");

  auto script = ScriptAdded::make([this](HRESULT result, LPCWSTR id) {
    script_added_ = true;
    expect(SUCCEEDED(result) && id != nullptr && std::wstring(id) == L"script-7",
           "AddScriptToExecuteOnDocumentCreated completes");
    // Navigating from inside the completion makes sure the script is registered before the
    // document is created.
    expect_hr(web_view_->Navigate(L"https://app.example/index.html"), S_OK, "Navigate");
  });
  expect_hr(web_view_->AddScriptToExecuteOnDocumentCreated(L"window.standin = 1;", script.Get()),
            S_OK, "AddScriptToExecuteOnDocumentCreated");
  expect(!script_added_, "the script's completion comes later, not from inside the call");
}

// The response goes out now; then the first controller is closed and a second one made from
// the same environment.
void Check::on_deferral_due() {
  // Completed before Close, because the response has to go out while its controller is still open.
  expect_hr(deferral_->Complete(), S_OK, "deferral Complete");
  expect_hr(deferral_->Complete(), E_UNEXPECTED, "a deferral completes once");
  deferral_.Reset();

  expect_hr(controller_->Close(), S_OK, "Close");
  RECT bounds;
  // controller_ and web_view_ still hold their references, so the objects exist and can answer; it
  // is their state that has ended, not their lifetime.
  expect_hr(controller_->get_Bounds(&bounds), kInvalidState, "a closed controller");
  ComPtr<ICoreWebView2Settings> settings;
  expect_hr(web_view_->get_Settings(&settings), kInvalidState, "the web view of a closed one");
  auto second = ControllerCreated::make([this](HRESULT result, ICoreWebView2Controller* created) {
    on_second_controller(result, created);
  });
  expect_hr(environment_->CreateCoreWebView2Controller(window_, second.Get()), S_OK,
            "a new controller after Close");
}

// The engine's script ends with the browser process's exit.
void Check::on_second_controller(HRESULT result, ICoreWebView2Controller* created) {
  expect_hr(result, S_OK, "second controller created");
  if (FAILED(result)) return PostQuitMessage(0);
  // Replaces the member's reference to the closed controller; the window and the environment are
  // the same as before.
  controller_ = created;
  ComPtr<ICoreWebView2> core;
  controller_->get_CoreWebView2(&core);
  web_view_ = query<ICoreWebView2_22>(core.Get(), IID_ICoreWebView2_22);
  auto failed = ProcessFailed::make([this](ICoreWebView2*,
                                           ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    expect(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
           "ProcessFailed: browser process exited");
    // All three objects are asked from within the event itself, so they must already count as dead
    // when ProcessFailed is raised.
    ComPtr<ICoreWebView2Settings> settings;
    expect_hr(web_view_->get_Settings(&settings), kInvalidState, "web view dead after the exit");
    RECT bounds;
    expect_hr(controller_->get_Bounds(&bounds), kInvalidState, "controller dead after the exit");
    auto never = ControllerCreated::make([this](HRESULT, ICoreWebView2Controller*) {
      expect(false, "no controller from a dead environment");
    });
    expect_hr(environment_->CreateCoreWebView2Controller(window_, never.Get()), kInvalidState,
              "environment dead after the exit");
    release_and_start_again();
  });
  EventRegistrationToken token;
  expect_hr(web_view_->add_ProcessFailed(failed.Get(), &token), S_OK, "add_ProcessFailed");
}

// An environment the host lets go of ends its connection: the engine starts the next one only
// after that.
void Check::release_and_start_again() {
  // The second environment is not stored, so the host holds no reference to it once this
  // completion returns. The third is asked for while the second still exists, and its completion
  // has to wait for that release.
  auto second = EnvironmentCreated::make([this](HRESULT result, ICoreWebView2Environment*) {
    expect_hr(result, S_OK, "a second environment");
    auto third = EnvironmentCreated::make([this](HRESULT result, ICoreWebView2Environment*) {
      expect_hr(result, S_OK, "a third environment, once the second one's connection ended");
      // Says that the last step was reached, not that it succeeded; a failed result is counted by
      // the check above.
      finished_ = true;
      PostQuitMessage(0);
    });
    expect_hr(create_(nullptr, data_folder_, nullptr, third.Get()), S_OK,
              "CreateCoreWebView2EnvironmentWithOptions again");
  });
  expect_hr(create_(nullptr, data_folder_, nullptr, second.Get()), S_OK,
            "CreateCoreWebView2EnvironmentWithOptions after the browser's exit");
}

LRESULT CALLBACK Check::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* check = reinterpret_cast<Check*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (check != nullptr && message == WM_TIMER) {
    // SetTimer repeats until it is killed, and a second kCompleteDeferral would call
    // on_deferral_due after deferral_ had been reset.
    KillTimer(window, wparam);
    if (wparam == kCompleteDeferral) check->on_deferral_due();
    if (wparam == kGiveUp) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Returns 100 when the check cannot start at all, apart from the 99 that run gives for a chain
// that did not finish.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webview2-standin-check <WebView2Loader.dll> <user data folder>\n");
    return 100;
  }
  // Stays loaded until the process ends, since create points into it and is called throughout the
  // run.
  HMODULE loader = LoadLibraryW(argv[1]);
  if (loader == nullptr) {
    std::fprintf(stderr, "cannot load %ls\n", argv[1]);
    return 100;
  }
  // Goes by way of void (*)(), the type GCC's function-cast warning lets convert to other function
  // types; the signature must match the loader's export exactly, as nothing checks it.
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    std::fprintf(stderr, "%ls has no CreateCoreWebView2EnvironmentWithOptions\n", argv[1]);
    return 100;
  }
  Check check;
  return check.run(create, argv[2]);
}
