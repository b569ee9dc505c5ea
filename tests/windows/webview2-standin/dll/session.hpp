#pragma once

#include <windows.h>
#include <winsock2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "content_reader.hpp"

namespace standin {

using json = nlohmann::json;

// What receives the events of one controller (its web view).
class EventTarget {
 public:
  virtual void raise(const json& event) = 0;

 protected:
  ~EventTarget() = default;
};

// One environment's connection to the engine (one TCP connection, one Chromium), and the
// thread that owns it: the thread that created the environment. A reader thread reads the
// engine's lines and posts them to a message-only window of that thread, whose window
// procedure raises them; so every completion and event runs there, through the thread's
// message loop, in the order the engine sent them.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The answer to a call; null when the connection ended before it came.
  using Completion = std::function<void(const json& answer)>;
  // Sessions are made by open() only.
  class Key {
    friend class Session;
    Key() = default;
  };
  explicit Session(Key) {}

  // Connects to the engine at host:port, says hello and waits for the engine's answer
  // (synchronously, as the loader's function must tell some faults at once). The connection
  // fault is the result when the engine cannot be reached.
  static HRESULT open(const std::string& address, const json& hello,
                      std::shared_ptr<Session>& session, json& answer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DWORD thread() const { return thread_; }
  // RPC_E_WRONG_THREAD off the owning thread; HRESULT_FROM_WIN32(ERROR_INVALID_STATE) once
  // the browser process has gone; else S_OK.
  HRESULT usable() const;
  bool browser_gone() const { return browser_gone_; }

  // From any thread.
  void send(const json& op);
  // The content of a response announced with `respond`, read on the runtime's reading thread.
  void read_content(int request, Microsoft::WRL::ComPtr<IStream> content);
  // Runs a task later on the owning thread, in turn with the engine's events.
  void post(std::function<void()> task);
  int new_id() { return ++last_id_; }

  // The environment's own completion; the session keeps itself alive until it has run.
  void await_environment(Completion completion);
  // The completion of a call (an op with a `call` field).
  void expect(int call, Completion completion);
  // Events of a controller go to its target from now on (a raw pointer: the target detaches
  // itself before it goes).
  void attach(int controller, EventTarget* target);
  void detach(int controller);

  // The `hello` answer's faults "at once" for CreateCoreWebView2Controller, in order.
  std::deque<HRESULT> controller_faults;

 private:
  struct Closed {};
  using Item = std::variant<std::string, std::function<void()>, Closed>;
  // Shared by the session and its reader thread; the content reader sends through it too.
  struct Channel {
    SOCKET socket = INVALID_SOCKET;
    HWND window = nullptr;
    std::mutex mutex;
    std::deque<Item> items;
    std::mutex send_mutex;
    std::atomic<bool> closed{false};
    void push(Item item);
    void send(const json& op);
  };

  static void read(std::shared_ptr<Channel> channel, std::string pending);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void take_one();
  void dispatch(const json& event);
  void connection_closed();

  DWORD thread_ = 0;
  std::shared_ptr<Channel> channel_;
  std::thread reader_;
  std::unique_ptr<ContentReader> content_reader_;
  bool browser_gone_ = false;
  int last_id_ = 0;
  std::shared_ptr<Session> keep_until_environment_;
  Completion environment_completion_;
  std::map<int, Completion> calls_;
  std::map<int, EventTarget*> targets_;
};

}  // namespace standin
