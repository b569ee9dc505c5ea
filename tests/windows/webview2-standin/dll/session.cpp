/*
 * Runs the connection to the engine: JSON objects, one per line, go out from any thread and come
 * back through a reader thread. The reader queues each line in the shared Channel and posts a
 * window message, and the owning thread takes one item per message. There dispatch hands the item
 * to the environment's completion, to the completion of a call or to a controller's target, in
 * that order. The end of the connection travels through the same queue, so it is handled after the
 * lines that came before it. Only open makes a session, and the destructor stops both helper
 * threads before it closes the socket.
 */
#include "session.hpp"

#include <ws2tcpip.h>

#include <WebView2.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace standin {
namespace {

constexpr UINT kItemArrived = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"QuorviaWebView2StandInSession";
// The engine answers `hello` at once (Chromium starts after it); a minute covers a slow machine.
constexpr DWORD kHelloTimeoutMs = 60000;

HRESULT socket_error() {
  const int error = WSAGetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Winsock starts once for the process, and a failed start is remembered and returned to later
// callers.
HRESULT start_winsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(started));
}

// The module that holds this code, found by the function's own address, since a null module name
// would give the program instead. The reference count stays as it was, so there is nothing to
// release.
HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

// On failure the reason is left in WSAGetLastError for socket_error to pick up.
SOCKET connect_to(const std::string& address) {
  // The last colon separates the port, so "::1:9000" gives host "::1" and port "9000".
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    WSASetLastError(WSAEINVAL);
    return INVALID_SOCKET;
  }
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  SOCKET connected = INVALID_SOCKET;
  // Holds the failure of the latest candidate. It is put back after the loop because the cleanup
  // calls may change the thread's last error.
  int error = WSAECONNREFUSED;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    SOCKET candidate = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (candidate == INVALID_SOCKET) {
      error = WSAGetLastError();
      continue;
    }
    if (connect(candidate, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0) {
      connected = candidate;
      break;
    }
    error = WSAGetLastError();
    closesocket(candidate);
  }
  freeaddrinfo(found);
  if (connected == INVALID_SOCKET) {
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  // Small lines, answered one by one: no waiting for more to fill a packet.
  const BOOL no_delay = TRUE;
  setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);
  return connected;
}

// A send may take only part of the bytes, so the loop goes on from where it stopped.
bool send_all(SOCKET socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int part = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (part <= 0) return false;
    sent += static_cast<std::size_t>(part);
  }
  return true;
}

std::string line_of(const json& message) {
  // A line feed inside a string is escaped by the dump, so the one added here is the only one and
  // ends the message. Invalid UTF-8 is replaced instead of throwing.
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

void Session::Channel::send(const json& op) {
  if (closed) return;
  // Lines sent by different threads at once must not mix.
  const std::lock_guard lock(send_mutex);
  send_all(socket, line_of(op));
}

// The item is queued even without a window; only the wake-up is left out. The message carries no
// data, it just says that one more item waits.
void Session::Channel::push(Item item) {
  HWND target;
  {
    const std::lock_guard lock(mutex);
    items.push_back(std::move(item));
    target = window;
  }
  if (target != nullptr) PostMessageW(target, kItemArrived, 0, 0);
}

// Sets the session only on success. On an earlier return the half-made one is destroyed, and its
// destructor closes the socket and the window if there are any.
HRESULT Session::open(const std::string& address, const json& hello,
                      std::shared_ptr<Session>& session, json& answer) {
  if (const HRESULT started = start_winsock(); FAILED(started)) return started;
  SOCKET socket = connect_to(address);
  if (socket == INVALID_SOCKET) return socket_error();

  auto opened = std::make_shared<Session>(Key());
  opened->thread_ = GetCurrentThreadId();
  opened->channel_ = std::make_shared<Channel>();
  opened->channel_->socket = socket;  // closed by the session from here on

  // The error is read before the session's destructor runs, which could overwrite it.
  if (!send_all(socket, line_of(hello))) return socket_error();
  // The limit applies to each recv, not to the whole wait.
  const DWORD timeout = kHelloTimeoutMs;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  std::string received;
  std::size_t end;
  while ((end = received.find('\n')) == std::string::npos) {
    char buffer[4096];
    const int got = recv(socket, buffer, sizeof buffer, 0);
    if (got == 0) return E_FAIL;  // the engine hung up without an answer: no runtime started
    if (got < 0) return socket_error();
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // The reader must wait without limit: with the timeout left on, a quiet minute would look like
  // the end of the connection.
  const DWORD no_timeout = 0;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&no_timeout),
             sizeof no_timeout);
  // Parsing without exceptions turns bad JSON into a value that is not an object, which fails the
  // next test.
  answer = json::parse(received.substr(0, end), nullptr, false);
  if (!answer.is_object() || answer.value("ev", "") != "hello") return E_FAIL;

  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Session::window_procedure;
    window_class.hInstance = this_module();
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return HRESULT_FROM_WIN32(ERROR_CLASS_DOES_NOT_EXIST);
  // The window belongs to the calling thread, so its messages are handled by that thread's message
  // loop.
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                this_module(), nullptr);
  if (window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // Set before the reader starts, so the first message already finds its session.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(opened.get()));
  opened->channel_->window = window;
  // Bytes received after the answer's line are the start of the next events and go to the reader.
  // It holds the channel and not the session, so it does not keep the session alive.
  opened->reader_ = std::thread(&Session::read, opened->channel_, received.substr(end + 1));
  opened->content_reader_ = std::make_unique<ContentReader>(
      [channel = opened->channel_](const json& op) { channel->send(op); });
  session = std::move(opened);
  return S_OK;
}

Session::~Session() {
  if (!channel_) return;
  HWND window;
  {
    // Under the lock, so that no push picks up the window after this point.
    const std::lock_guard lock(channel_->mutex);
    window = channel_->window;
    channel_->window = nullptr;
  }
  if (window != nullptr) {
    // Messages already posted then find no session and are ignored.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == thread_) {
      DestroyWindow(window);
    } else {
      // Only the thread that created a window can destroy it. WM_CLOSE makes the default procedure
      // do so there.
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
  }
  // The content reader stops first: it sends on the connection.
  content_reader_.reset();
  // Ending the connection ends the engine's environment, and wakes the reader.
  shutdown(channel_->socket, SD_BOTH);
  // The socket is closed only after the join, since the reader may still be using it.
  if (reader_.joinable()) reader_.join();
  closesocket(channel_->socket);
}

void Session::read(std::shared_ptr<Channel> channel, std::string pending) {
  for (;;) {
    std::size_t end;
    // One recv can bring several lines or part of one: "a\nb" queues "a" and keeps "b" until its
    // line feed arrives.
    while ((end = pending.find('\n')) != std::string::npos) {
      channel->push(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    char buffer[65536];
    const int got = recv(channel->socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  // Comes after every complete line; an unfinished last line is dropped.
  channel->push(Closed{});
}

LRESULT CALLBACK Session::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == kItemArrived) {
    auto* session = reinterpret_cast<Session*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (session != nullptr) session->take_one();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HRESULT Session::usable() const {
  // The thread is checked first because browser_gone_ has no lock and changes on the owning
  // thread.
  if (GetCurrentThreadId() != thread_) return RPC_E_WRONG_THREAD;
  if (browser_gone_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return S_OK;
}

void Session::send(const json& op) { channel_->send(op); }

void Session::read_content(int request, Microsoft::WRL::ComPtr<IStream> content) {
  content_reader_->read(request, std::move(content));
}

// Even a call from the owning thread is queued, so the task runs after the items already waiting.
void Session::post(std::function<void()> task) { channel_->push(std::move(task)); }

void Session::await_environment(Completion completion) {
  environment_completion_ = std::move(completion);
  // The loader's own reference ends when its function returns, which would destroy the session
  // before the engine has answered.
  keep_until_environment_ = shared_from_this();
}

// A second completion under the same number replaces the first.
void Session::expect(int call, Completion completion) { calls_[call] = std::move(completion); }

void Session::attach(int controller, EventTarget* target) { targets_[controller] = target; }

void Session::detach(int controller) { targets_.erase(controller); }

// One item per posted message: a handler that runs a message loop of its own meets the next
// event there, as it would with WebView2.
void Session::take_one() {
  // The handlers may drop the last reference to the session's objects: it stays until the
  // item is done.
  const std::shared_ptr<Session> keep = weak_from_this().lock();
  // The pointer is empty once the last owner has gone, and there is nothing left to do.
  if (!keep) return;
  Item item;
  {
    // Held for the removal only: the item's handler may post, which takes the same lock.
    const std::lock_guard lock(channel_->mutex);
    if (channel_->items.empty()) return;
    item = std::move(channel_->items.front());
    channel_->items.pop_front();
  }
  // Nothing may unwind through the window procedure: an event the engine got wrong (a field of
  // another type) is reported and dropped.
  try {
    if (auto* line = std::get_if<std::string>(&item)) {
      const json event = json::parse(*line, nullptr, false);
      if (event.is_object()) {
        dispatch(event);
      } else {
        std::fprintf(stderr, "WebView2 stand-in: not a JSON object from the engine: %s\n",
                     line->c_str());
      }
    } else if (auto* task = std::get_if<std::function<void()>>(&item)) {
      (*task)();
    } else {
      connection_closed();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "WebView2 stand-in: an event of the engine's was dropped: %s\n",
                 error.what());
  }
}

void Session::dispatch(const json& event) {
  const std::string name = event.value("ev", "");
  if (name == "environment_created") {
    // Moved out before it runs, so the session no longer refers to it while the handler works. The
    // self-reference moves to a local and ends with this block.
    const Completion completion = std::move(environment_completion_);
    environment_completion_ = nullptr;
    const std::shared_ptr<Session> kept = std::move(keep_until_environment_);
    if (completion) completion(event);
    return;
  }
  // An event with a call number is an answer and never reaches a controller, even when it names
  // one. An answer that nobody expects is dropped.
  if (const auto call = event.find("call"); call != event.end() && call->is_number_integer()) {
    const auto pending = calls_.find(call->get<int>());
    if (pending == calls_.end()) return;
    const Completion completion = std::move(pending->second);
    // Erased before the completion runs, which may register new calls or run a message loop of its
    // own.
    calls_.erase(pending);
    if (completion) completion(event);
    return;
  }
  if (name == "process_failed" &&
      event.value("kind", -1) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Every object of the environment is dead from here on, its handlers included.
    browser_gone_ = true;
  }
  const auto controller = event.find("controller");
  if (controller == event.end() || !controller->is_number_integer()) return;
  // Events for a detached controller are dropped.
  if (const auto target = targets_.find(controller->get<int>()); target != targets_.end()) {
    target->second->raise(event);
  }
}

// The engine went away. When it did not say first that the browser exited (the engine itself
// ended, say), the web views learn it as WebView2 tells it: a browser process exit.
void Session::connection_closed() {
  channel_->closed = true;
  // Remembered before the flag is set, so that the web views do not hear of the browser's exit
  // twice.
  const bool told = browser_gone_;
  browser_gone_ = true;
  // Completions may call expect while this loop runs, so it walks a map of its own.
  std::map<int, Completion> calls = std::move(calls_);
  calls_.clear();
  for (auto& [call, completion] : calls) {
    // Null becomes a JSON null, which tells the completion that no answer will come.
    if (completion) completion(nullptr);
  }
  if (environment_completion_) {
    const Completion completion = std::move(environment_completion_);
    environment_completion_ = nullptr;
    const std::shared_ptr<Session> kept = std::move(keep_until_environment_);
    completion(nullptr);
  }
  if (told) return;
  // A target may detach itself or others while it handles the event, so the numbers are copied
  // first and each one is looked up again.
  std::vector<int> controllers;
  for (const auto& [controller, target] : targets_) controllers.push_back(controller);
  for (const int controller : controllers) {
    if (const auto target = targets_.find(controller); target != targets_.end()) {
      target->second->raise(json{{"ev", "process_failed"},
                                 {"controller", controller},
                                 {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                                 {"reason", COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED},
                                 {"exitCode", 1}});
    }
  }
}

}  // namespace standin
