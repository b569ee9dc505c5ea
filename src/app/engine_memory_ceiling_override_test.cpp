/*
 * Runs one table of texts through the override parser and checks either the bytes it gives or the
 * exact error.
 */
#include "app/engine_memory_ceiling_override.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvia::app {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(EngineMemoryCeilingOverrideTest, OnlyAWholePositiveNumberOfMiBSetsTheCeiling) {
  // The two large numbers sit on both sides of the overflow bound: 17592186044415 is 2^44 - 1, and
  // one more, times 2^20, would be 2^64 and wrap to 0.
  const struct {
    std::string_view text;
    // Empty when the text must be refused.
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"600", 600 * kMiB},
      {"1", kMiB},
      {"17592186044415", 17592186044415 * kMiB},  // the most that bytes can hold
      {"17592186044416", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {" 600", std::nullopt},
      {"600 ", std::nullopt},
      {"600MiB", std::nullopt},
      {"1.5", std::nullopt},
      {"+600", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ceiling = engine_memory_ceiling_override(c.text);
    if (c.bytes) {
      ASSERT_TRUE(ceiling) << c.text << ": " << ceiling.error();
      EXPECT_EQ(ceiling.value(), *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(ceiling) << c.text;
      // The error has to quote the text unchanged, blanks included.
      EXPECT_EQ(ceiling.error(), "QUORVIA_ENGINE_MEMORY_CEILING_MIB=\"" + std::string(c.text) +
                                     "\" is not a whole number of MiB above 0");
    }
  }
}

}  // namespace
}  // namespace quorvia::app
