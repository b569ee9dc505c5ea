/*
 * Runs a table of mode lists through offers_only_idle_standby, each beside its expected answer:
 * the brackets on different modes, lists without an idle mode, an empty list, and near misses such
 * as "s2idlex" that must not match.
 */
#include "platform/linux/mem_sleep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvia::platform {
namespace {

TEST(MemSleepTest, OnlyIdleStandbyWhenTheKernelOffersS2idleAndNoDeepSleep) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[s2idle]\n", true},
      {"s2idle [shallow]\n", true},
      {"s2idle [deep]\n", false},
      {"[s2idle] deep\n", false},
      {"[deep]\n", false},
      {"shallow deep", false},
      {"", false},
      {"s2idlex deepish", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(offers_only_idle_standby(text), expected) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quorvia::platform
