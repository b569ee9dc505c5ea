/*
 * Checks the order of the two window steps and what a failure of the first one does to the second,
 * using a fake window that logs each call.
 */
#include "kiosk/enter_kiosk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvia::kiosk {
namespace {

class ScriptedWindow final : public platform::Window {
 public:
  explicit ScriptedWindow(bool decorations_fail) : decorations_fail_(decorations_fail) {}
  Result<void> remove_decorations() override {
    // Logged before the failure is returned, so a step that fails still shows up in `calls`.
    calls.push_back("undecorate");
    if (decorations_fail_) return Error{"window gone"};
    return {};
  }
  Result<void> fullscreen_on_current_monitor() override {
    calls.push_back("fullscreen");
    return {};
  }
  platform::NativeWindowHandle native_handle() const override { return nullptr; }
  std::vector<std::string> calls;

 private:
  bool decorations_fail_;
};

TEST(EnterKioskTest, RemovesDecorationsThenGoesFullScreen) {
  ScriptedWindow window(false);
  EXPECT_TRUE(enter_kiosk(window));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"undecorate", "fullscreen"}));
}

TEST(EnterKioskTest, AFailedStepAnswersItsTextAndStops) {
  ScriptedWindow window(true);
  auto entered = enter_kiosk(window);
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error(), "window gone");
  // The missing "fullscreen" entry proves that the second step was not tried after the first one
  // failed.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"undecorate"}));
}

}  // namespace
}  // namespace quorvia::kiosk
