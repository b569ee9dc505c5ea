#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/ui_thread.hpp"

namespace quorvia::app {

// The part of a shell's UiThread that is the same under every toolkit: the work posted waits in
// a queue, and the shell's loop is woken to run it. The shell supplies the wake-up (GTK: a
// main-context call; Win32: a message posted to a window of its thread) and closes the queue
// when its loop ends.
class UiThreadQueue final : public platform::UiThread,
                            public std::enable_shared_from_this<UiThreadQueue> {
 public:
  // Called on the posting thread when work arrives in an empty queue; it must make the UI
  // thread call run_posted() on the queue it is given, soon. The queue holds its lock meanwhile:
  // the wake-up must not wait for the UI thread.
  using Wake = std::function<void(std::shared_ptr<UiThreadQueue> queue)>;

  static std::shared_ptr<UiThreadQueue> make(Wake wake);

  void post(std::function<void()> work) override;

  // UI thread: runs what was posted, and what that posts in turn on the next wake-up.
  void run_posted();

  // UI thread: drops what waits (destroyed here) and everything posted from now on.
  void close();

 private:
  explicit UiThreadQueue(Wake wake) : wake_(std::move(wake)) {}

  Wake wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool closed_ = false;
};

}  // namespace quorvia::app
