#include "app/setup_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvia::app {
namespace {

class NoOpWindow final : public platform::Window {
 public:
  Result<void> remove_decorations() override { return {}; }
  Result<void> fullscreen_on_current_monitor() override { return {}; }
};

class FakeShell final : public platform::Shell {
 public:
  explicit FakeShell(bool has_main) : has_main_(has_main) {}
  Result<void> run(const platform::ShellConfig&, CommandHandler, SetupStep) override { return {}; }
  platform::Window* window(std::string_view label) override {
    return has_main_ && label == "main" ? &main_ : nullptr;
  }
  void emit(const std::string&, const nlohmann::json&) override {}

 private:
  bool has_main_;
  NoOpWindow main_;
};

class RecordingIntegration final : public platform::HostIntegration {
 public:
  void disable_edge_swipe() override { steps.push_back("edge-swipe"); }
  void install_keyboard_lockdown() override { steps.push_back("keyboard"); }
  void register_autostart() override { steps.push_back("autostart"); }
  void install_display_state_watch(platform::Window&, platform::Shell&) override {
    steps.push_back("display-watch");
  }
  std::vector<std::string> steps;
};

TEST(SetupHostTest, RunsTheStepsInOrderAndSkipsTheWatchWithoutAMainWindow) {
  for (bool has_main : {true, false}) {
    FakeShell shell(has_main);
    RecordingIntegration os;
    setup_host(shell, os);
    std::vector<std::string> expected = {"edge-swipe", "keyboard", "autostart"};
    if (has_main) expected.push_back("display-watch");
    EXPECT_EQ(os.steps, expected) << "has main window: " << has_main;
  }
}

}  // namespace
}  // namespace quorvia::app
