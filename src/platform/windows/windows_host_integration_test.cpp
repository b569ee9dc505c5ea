/*
 * Checks the display-state watch by sending power broadcasts to a real test window and comparing
 * the events that come out. The watch is installed first, then each message carries a setting
 * built in the test, and a recording sink collects what is emitted.
 */
#include "platform/windows/windows_host_integration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host_events.hpp"
#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

class RecordingEvents final : public HostEvents {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    raised.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> raised;
};

// Stores `setting`'s address in the result, so the caller's struct must live until the message is
// handled; SendMessageW returns only after that.
LPARAM display_state(POWERBROADCAST_SETTING& setting, DWORD value) {
  setting.PowerSetting = GUID_CONSOLE_DISPLAY_STATE;
  setting.DataLength = sizeof value;
  std::memcpy(setting.Data, &value, sizeof value);
  return reinterpret_cast<LPARAM>(&setting);
}

TEST(WindowsHostIntegrationTest, TheMainWindowsDisplayStateReachesThePageAsAnEvent) {
  testing::TestWindow native;
  ASSERT_NE(native.handle(), nullptr);
  testing::HandleWindow main(native.handle());
  RecordingEvents events;
  WindowsHostIntegration integration;

  integration.install_display_state_watch(main, events);
  POWERBROADCAST_SETTING setting{};
  SendMessageW(native.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
               display_state(setting, 0));
  // State 2 is a dimmed display and counts as on; only 0, sent above, gives false.
  SendMessageW(native.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
               display_state(setting, 2));

  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(events.raised, (std::vector<Event>{{"display-power-changed", false},
                                               {"display-power-changed", true}}));
}

// The null handle makes the install return before any watch is registered.
TEST(WindowsHostIntegrationTest, AWindowWithoutANativeHandleGetsNoWatch) {
  testing::HandleWindow main(nullptr);
  RecordingEvents events;
  WindowsHostIntegration().install_display_state_watch(main, events);
  EXPECT_TRUE(events.raised.empty());
}

}  // namespace
}  // namespace quorvia::platform
