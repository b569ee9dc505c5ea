/*
 * Runs a function on a new thread with a chosen stack size and blocks until it has finished. The
 * wait is what lets the work be passed by address.
 */
#include "platform/threads.hpp"

#include <windows.h>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/win32_error.hpp"

namespace quorvia::platform {
namespace {

// Turns the untyped thread argument back into the caller's function, which is borrowed and not
// copied.
DWORD WINAPI run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

Result<void> run_on_thread_and_join(std::size_t stack_bytes, const std::function<void()>& work) {
  // With this flag stack_bytes is the address space reserved for the stack; without it, it would
  // be the part committed at the start.
  UniqueHandle thread(CreateThread(nullptr, stack_bytes, &run_work,
                                   const_cast<std::function<void()>*>(&work),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return Error{os_error_text(GetLastError())};
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace quorvia::platform
