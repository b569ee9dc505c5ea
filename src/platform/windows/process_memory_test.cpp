#include "platform/windows/process_memory.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvia::platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Release {
  void operator()(void* memory) const { VirtualFree(memory, 0, MEM_RELEASE); }
};

TEST(ProcessMemoryTest, MemoryTheProcessHoldsCountsAsItsPrivateBytes) {
  const auto before = process_private_bytes(GetCurrentProcessId());
  ASSERT_TRUE(before);
  const std::unique_ptr<void, Release> held(
      VirtualAlloc(nullptr, 64 * kMiB, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(held, nullptr);
  // Written to: Wine counts only the pages in use.
  std::memset(held.get(), 1, 64 * kMiB);
  const auto during = process_private_bytes(GetCurrentProcessId());
  ASSERT_TRUE(during);
  EXPECT_GE(*during, *before + 56 * kMiB);
}

TEST(ProcessMemoryTest, AProcessThatIsNotThereHasNoReading) {
  // Process ids are multiples of four: this one never names a process.
  EXPECT_EQ(process_private_bytes(0xFFFFFFF1), std::nullopt);
}

}  // namespace
}  // namespace quorvia::platform
