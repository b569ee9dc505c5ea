#include "platform/windows/windows_power_management.hpp"

// powrprof.h declares CallNtPowerInformation in both mingw's and the Windows SDK's headers.
#include <powrprof.h>

#include <cstddef>
#include <utility>

namespace quorvia::platform {

static_assert(sizeof(SYSTEM_POWER_CAPABILITIES) == std::tuple_size_v<PowerCapabilitiesRecord>);
// FastSystemS4 ends at 18, then Hiberboot, WakeAlarmPresent and AoAc; DiskSpinDown follows.
static_assert(offsetof(SYSTEM_POWER_CAPABILITIES, DiskSpinDown) == kAoAcOffset + 1);

PowerCalls system_power_calls() {
  return PowerCalls{
      .set_thread_execution_state =
          [](EXECUTION_STATE flags) { return SetThreadExecutionState(flags); },
      .query_capabilities = [](PowerCapabilitiesRecord& record) -> LONG {
        return CallNtPowerInformation(SystemPowerCapabilities, nullptr, 0, record.data(),
                                      static_cast<ULONG>(record.size()));
      },
  };
}

EXECUTION_STATE execution_state_flags(bool system_required, bool display_required) {
  EXECUTION_STATE flags = ES_CONTINUOUS;
  if (system_required) flags |= ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED;
  if (display_required) flags |= ES_DISPLAY_REQUIRED;
  return flags;
}

WindowsPowerManagement::WindowsPowerManagement(PowerCalls calls) : calls_(std::move(calls)) {}

void WindowsPowerManagement::keep_system_awake() {
  // Set once and never cleared; repeating it could only drop the display requirement for a
  // moment between this call and the next.
  if (system_required_) return;
  system_required_ = true;
  apply();
}

void WindowsPowerManagement::allow_display_blanking(bool allowed) {
  display_required_ = !allowed;
  apply();
}

bool WindowsPowerManagement::only_idle_standby() {
  PowerCapabilitiesRecord record{};  // the call may leave AoAc untouched (Wine does)
  const LONG status = calls_.query_capabilities(record);
  return status == 0 && record[kAoAcOffset] != 0;
}

void WindowsPowerManagement::apply() {
  // The previous state it answers (0 on failure) changes nothing here.
  calls_.set_thread_execution_state(execution_state_flags(system_required_, display_required_));
}

}  // namespace quorvia::platform
