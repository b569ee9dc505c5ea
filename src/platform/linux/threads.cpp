/*
 * Runs a callable to its end on a new thread whose stack size the caller picks, and returns an
 * error when that thread cannot be set up.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include "platform/linux/posix_file_system.hpp"

namespace quorvia::platform {
namespace {

void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_and_join(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int failed = pthread_attr_init(&attributes)) return Error{os_error_text(failed)};
  int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (!failed) {
    failed =
        pthread_create(&thread, &attributes, &run_work, const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (failed) return Error{os_error_text(failed)};
  // The thread reads `work` through a pointer to the caller's object, so returning before the join
  // could leave it dangling.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quorvia::platform
