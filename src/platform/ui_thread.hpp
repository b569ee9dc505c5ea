#pragma once

#include <functional>

namespace quorvia::platform {

// The way back to the thread that runs the shell's event loop (the UI thread, where the page's
// commands are handled), from any thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs `work` on the UI thread once its loop gets to it, in the order posted. Work posted
  // after the loop has ended is dropped unrun, destroyed on the posting thread: post nothing
  // whose destruction belongs to the UI thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace quorvia::platform
