#pragma once

#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace quorvia::platform {

// Runs work on a new thread with the given stack size and waits for it to finish.
// Fails (with the system's error text) only when the thread cannot be created.
Result<void> run_on_thread_and_join(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace quorvia::platform
