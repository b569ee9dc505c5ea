/*
 * Runs the setup step against fakes and compares the list of calls it made. The shell fake decides
 * whether a main window exists, and the integration fake writes down each step as a word, so one
 * comparison covers both the order and any step left out or added.
 */
#include "app/setup_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::app {
namespace {

// A shell that has a main window or not, as the test chooses; run() is there only because the
// interface asks for it.
class FakeShell final : public platform::Shell {
 public:
  explicit FakeShell(bool has_main) : has_main_(has_main) {}
  Result<void> run(const platform::ShellConfig&, platform::PageEndpoint&, SetupStep) override {
    return {};
  }
  platform::Window* window(std::string_view label) override {
    // The window belongs to this fake, so the pointer is good as long as the shell is.
    return has_main_ && label == "main" ? &main_ : nullptr;
  }

 private:
  bool has_main_;
  fakes::QuietWindow main_;
};

// Satisfies the parameter; setup is not expected to send anything, and this would not notice if it
// did.
class NoEvents final : public platform::HostEvents {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};

class RecordingIntegration final : public platform::HostIntegration {
 public:
  // Notes whether a window came along, which shows that the step is called with null as well.
  void disable_edge_swipe(platform::Window* main) override {
    steps.push_back(main != nullptr ? "edge-swipe on main" : "edge-swipe");
  }
  void install_keyboard_lockdown() override { steps.push_back("keyboard"); }
  void register_autostart() override { steps.push_back("autostart"); }
  void install_display_state_watch(platform::Window&, platform::HostEvents&) override {
    steps.push_back("display-watch");
  }
  std::vector<std::string> steps;
};

TEST(SetupHostTest, RunsTheStepsInOrderAndSkipsTheWatchWithoutAMainWindow) {
  // Fresh fakes in each round keep the steps of one from showing up in the other.
  for (bool has_main : {true, false}) {
    FakeShell shell(has_main);
    RecordingIntegration os;
    NoEvents events;
    setup_host(shell, os, events);
    std::vector<std::string> expected = {has_main ? "edge-swipe on main" : "edge-swipe", "keyboard",
                                         "autostart"};
    // Without a window the list ends at "autostart": three steps instead of four.
    if (has_main) expected.push_back("display-watch");
    EXPECT_EQ(os.steps, expected) << "has main window: " << has_main;
  }
}

}  // namespace
}  // namespace quorvia::app
