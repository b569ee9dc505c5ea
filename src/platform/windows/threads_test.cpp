/*
 * Checks that the work really runs on another thread with the stack asked for, and that a thread
 * that cannot be created is reported as an error.
 */
#include "platform/threads.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvia::platform {
namespace {

TEST(ThreadsTest, RunsTheWorkOnAThreadWithTheGivenStackAndWaitsForIt) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  DWORD worker = 0;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // The lambda writes to locals of this test by reference, and they are read without a lock
  // because the call returns only after the thread has ended.
  const Result<void> ran = run_on_thread_and_join(kStack, [&] {
    worker = GetCurrentThreadId();
    GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(worker, 0u);
  EXPECT_NE(worker, GetCurrentThreadId());
  // At least, not exactly: the system may round the reservation up.
  EXPECT_GE(high - low, kStack);
}

TEST(ThreadsTest, AStackTheSystemCannotReserveFailsWithItsText) {
  // 1 << 46 bytes is 64 TiB, a size chosen for the reservation to fail.
  const Result<void> ran = run_on_thread_and_join(std::size_t{1} << 46, [] {});
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find(" (os error "), std::string::npos) << ran.error();
}

}  // namespace
}  // namespace quorvia::platform
