#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>

#include "platform/power_management.hpp"

namespace quorvia::platform {

// The SYSTEM_POWER_CAPABILITIES record as bytes: 76 of them, `AoAc` at offset 20 (mingw's
// headers call that byte spare2[2]).
using PowerCapabilitiesRecord = std::array<std::uint8_t, 76>;
inline constexpr std::size_t kAoAcOffset = 20;

// The two system calls, as functions so that tests can stand in for them (Wine leaves AoAc
// unset, so only a fake shows a modern-standby machine).
struct PowerCalls {
  std::function<EXECUTION_STATE(EXECUTION_STATE)> set_thread_execution_state;
  // CallNtPowerInformation(SystemPowerCapabilities) into the record; answers its NTSTATUS.
  std::function<LONG(PowerCapabilitiesRecord&)> query_capabilities;
};

PowerCalls system_power_calls();

// The execution-state flags for what is required: ES_CONTINUOUS always; system and away mode
// once the system is kept awake; the display when it may not blank.
EXECUTION_STATE execution_state_flags(bool system_required, bool display_required);

// Sleep prevention through the calling thread's execution state (the thread that handles
// commands, which lives as long as the process); Modern Standby from the power capabilities.
class WindowsPowerManagement final : public PowerManagement {
 public:
  explicit WindowsPowerManagement(PowerCalls calls = system_power_calls());

  void keep_system_awake() override;
  void allow_display_blanking(bool allowed) override;
  // True when the query succeeds and the record's AoAc byte is set.
  bool only_idle_standby() override;

 private:
  void apply();

  PowerCalls calls_;
  bool system_required_ = false;
  bool display_required_ = false;
};

}  // namespace quorvia::platform
