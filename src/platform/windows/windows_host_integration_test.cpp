#include "platform/windows/windows_host_integration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"
#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

// A shell window that is only its native handle.
class HandleWindow final : public Window {
 public:
  explicit HandleWindow(HWND handle) : handle(handle) {}
  Result<void> remove_decorations() override { return {}; }
  Result<void> fullscreen_on_current_monitor() override { return {}; }
  HWND handle;
};

HWND handle_of(Window& window) { return static_cast<HandleWindow&>(window).handle; }

class RecordingShell final : public Shell {
 public:
  Result<void> run(const ShellConfig&, CommandHandler, SetupStep) override { return {}; }
  Window* window(std::string_view) override { return nullptr; }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

LPARAM display_state(POWERBROADCAST_SETTING& setting, DWORD value) {
  setting.PowerSetting = GUID_CONSOLE_DISPLAY_STATE;
  setting.DataLength = sizeof value;
  std::memcpy(setting.Data, &value, sizeof value);
  return reinterpret_cast<LPARAM>(&setting);
}

TEST(WindowsHostIntegrationTest, TheMainWindowsDisplayStateReachesThePageAsAnEvent) {
  testing::TestWindow native;
  ASSERT_NE(native.handle(), nullptr);
  HandleWindow main(native.handle());
  RecordingShell shell;
  WindowsHostIntegration integration(&handle_of);

  integration.install_display_state_watch(main, shell);
  POWERBROADCAST_SETTING setting{};
  SendMessageW(native.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
               display_state(setting, 0));
  SendMessageW(native.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
               display_state(setting, 2));

  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(shell.events, (std::vector<Event>{{"display-power-changed", false},
                                              {"display-power-changed", true}}));
}

TEST(WindowsHostIntegrationTest, AWindowWithoutANativeHandleGetsNoWatch) {
  HandleWindow main(nullptr);
  RecordingShell shell;
  WindowsHostIntegration(&handle_of).install_display_state_watch(main, shell);
  EXPECT_TRUE(shell.events.empty());
}

}  // namespace
}  // namespace quorvia::platform
