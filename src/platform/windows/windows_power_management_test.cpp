/*
 * Tests sleep prevention and the standby query, mostly through a fake that records the requested
 * flags and scripts the query's answer. One test uses the real system call instead and reads the
 * thread's state back.
 */
#include "platform/windows/windows_power_management.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "power/sleep_prevention.hpp"

namespace quorvia::platform {
namespace {

// The functions from calls() capture `this`, so the fake must outlive the power object built from
// them and must not move meanwhile.
struct FakeCalls {
  std::vector<EXECUTION_STATE> states;
  LONG status = 0;
  int aoac = -1;  // -1: the call leaves the byte as it found it
  bool record_was_zeroed = false;

  PowerCalls calls() {
    return PowerCalls{
        .set_thread_execution_state = [this](EXECUTION_STATE flags) -> EXECUTION_STATE {
          states.push_back(flags);
          return 0;
        },
        .query_capabilities = [this](PowerCapabilitiesRecord& record) -> LONG {
          record_was_zeroed =
              std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; });
          if (aoac >= 0) record[kAoAcOffset] = static_cast<std::uint8_t>(aoac);
          return status;
        },
    };
  }
};

TEST(WindowsPowerManagementTest, KeepsTheSystemAwakeAndTheDisplayOnlyWhenAsked) {
  FakeCalls fake;
  WindowsPowerManagement power(fake.calls());

  power::prevent_sleep(power, true);
  // 0x80000041 is continuous, away mode (0x40) and system (0x1), set by the first step; the second
  // adds the display bit 0x2.
  EXPECT_EQ(fake.states, (std::vector<EXECUTION_STATE>{0x80000041, 0x80000043}));

  fake.states.clear();
  // The system step returns early now, so each call records one state: first without the display
  // bit, then with it.
  power::prevent_sleep(power, false);
  power::prevent_sleep(power, true);
  // The system requirement is never dropped, not even for a moment.
  EXPECT_EQ(fake.states, (std::vector<EXECUTION_STATE>{0x80000041, 0x80000043}));
}

TEST(WindowsPowerManagementTest, SetsTheCallingThreadsExecutionState) {
  WindowsPowerManagement power;
  power::prevent_sleep(power, true);
  // The call answers the state it replaces.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(0x80000043));
}

TEST(WindowsPowerManagementTest, ModernStandbyOnlyWhenTheQuerySucceedsAndAoAcIsSet) {
  struct Case {
    const char* name;
    LONG status;
    int aoac;
    bool expected;
  };
  // The refused query still sets the byte to 1, so only its non-zero status can make the answer
  // false.
  const Case cases[] = {
      {"AoAc set", 0, 1, true},
      {"AoAc any non-zero value", 0, 0x80, true},
      {"AoAc clear", 0, 0, false},
      {"AoAc left untouched by the call", 0, -1, false},
      {"query refused", static_cast<LONG>(0xC0000022), 1, false},
  };
  for (const Case& c : cases) {
    FakeCalls fake;
    fake.status = c.status;
    fake.aoac = c.aoac;
    EXPECT_EQ(WindowsPowerManagement(fake.calls()).only_idle_standby(), c.expected) << c.name;
    // The record must arrive zeroed, or a byte left untouched by the call could read as set.
    EXPECT_TRUE(fake.record_was_zeroed) << c.name;
  }
}

}  // namespace
}  // namespace quorvia::platform
