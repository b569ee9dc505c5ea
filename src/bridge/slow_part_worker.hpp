#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "bridge/command_outcome.hpp"
#include "platform/ui_thread.hpp"

namespace quorvia::bridge {

// Runs the slow parts of commands on a thread of its own, one after another in the order given
// (two brightness levels set in a row arrive in that order), and hands each answer back on the
// UI thread. The page's pending reply never leaves the UI thread: the worker carries the slow
// part and a ticket, and the answer comes back with the ticket.
class SlowPartWorker {
 public:
  using Answered = std::function<void(Result<Answer> answer)>;

  explicit SlowPartWorker(std::shared_ptr<platform::UiThread> ui_thread);
  // UI thread. Answers still on their way are dropped; the thread ends after the part it runs.
  ~SlowPartWorker();
  SlowPartWorker(const SlowPartWorker&) = delete;
  SlowPartWorker& operator=(const SlowPartWorker&) = delete;

  // UI thread. `answered` runs later on the UI thread with the part's answer, unless this
  // worker is gone by then. Should no thread start, the part runs here and now.
  void start(SlowPart part, Answered answered);

 private:
  struct Queue;  // shared with the thread
  using Waiting = std::map<std::uint64_t, Answered>;

  static void serve(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<platform::UiThread> ui_thread_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Waiting> waiting_;  // touched on the UI thread only
  std::uint64_t next_ticket_ = 0;
  bool thread_started_ = false;
};

}  // namespace quorvia::bridge
