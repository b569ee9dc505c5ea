/*
 * Drives the finder through brightness::set_brightness with scripted monitors and checks which
 * display was asked, which levels were written and which handles were released. Handles are
 * made-up numbers that encode a monitor's position in the script, so results compare as plain
 * indexes. The levels are read straight after the command, but releases may still be under way
 * then, so they are read through a call that waits.
 */
#include "platform/windows/dxva2_monitor_finder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "brightness/brightness.hpp"
#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

// Stands in for DXVA2: scripted monitors behind any display monitor; records what was set and
// released. Called on the brightness worker, read by the test after the command returned.
class ScriptedMonitorConfiguration final : public MonitorConfiguration {
 public:
  // Without a range the monitor plays one that does not answer; `accepts` is the result that
  // set_brightness reports for it.
  struct Monitor {
    std::optional<BrightnessRange> range;
    bool accepts = true;
  };
  explicit ScriptedMonitorConfiguration(std::vector<Monitor> monitors)
      : monitors_(std::move(monitors)) {}

  std::vector<PHYSICAL_MONITOR> physical_monitors(HMONITOR display) override {
    std::lock_guard lock(mutex_);
    displays.push_back(display);
    std::vector<PHYSICAL_MONITOR> found(monitors_.size());
    // Position 1 becomes handle 0x1001, which index() turns back into 1; the offset keeps the
    // first handle from being null.
    for (std::size_t i = 0; i < found.size(); ++i) found[i].hPhysicalMonitor = handle(i);
    return found;
  }
  // Takes no lock: the script does not change after construction.
  std::optional<BrightnessRange> brightness_range(HANDLE monitor) override {
    return monitors_[index(monitor)].range;
  }
  bool set_brightness(HANDLE monitor, DWORD value) override {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is given, so a level that the monitor refuses shows up in `set`
    // as well.
    set[index(monitor)] = value;
    return monitors_[index(monitor)].accepts;
  }
  void release(HANDLE monitor) override {
    std::lock_guard lock(mutex_);
    released_.push_back(index(monitor));
    changed_.notify_all();
  }

  // The worker answers before it releases the monitors: the releases so far, once there are
  // `count` of them or after a few seconds.
  std::vector<std::size_t> released(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After a timeout the shorter list is returned, so a missing release fails the test's
    // comparison instead of hanging it.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_.size() >= count; });
    return released_;
  }

  std::vector<HMONITOR> displays;
  std::map<std::size_t, DWORD> set;

 private:
  static HANDLE handle(std::size_t i) { return reinterpret_cast<HANDLE>(0x1000 + i); }
  static std::size_t index(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h) - 0x1000; }

  std::vector<Monitor> monitors_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> released_;
};

TEST(Dxva2MonitorFinderTest, SetsEveryMonitorBehindTheWindowsDisplayThatAnswersAndReleasesAll) {
  testing::TestWindow native;
  ASSERT_NE(native.handle(), nullptr);
  testing::HandleWindow window(native.handle());
  // One monitor without DDC/CI (no range), one with the range 20..80.
  auto calls = std::make_shared<ScriptedMonitorConfiguration>(
      std::vector<ScriptedMonitorConfiguration::Monitor>{{std::nullopt, true},
                                                         {BrightnessRange{20, 80}, true}});
  Dxva2MonitorFinder finder(calls);

  EXPECT_TRUE(brightness::set_brightness(finder, window, 33));

  EXPECT_EQ(calls->displays,
            std::vector<HMONITOR>{MonitorFromWindow(native.handle(), MONITOR_DEFAULTTONEAREST)});
  // 33 percent of the range 20..80 is 19.8 steps above 20; the expected 39 means the fraction is
  // dropped, not rounded up to 40. Monitor 0 has no range, so it must not be set at all.
  EXPECT_EQ(calls->set, (std::map<std::size_t, DWORD>{{1, 39}}));
  // Monitor 0 is released too, although it never gave a range.
  EXPECT_EQ(calls->released(2), (std::vector<std::size_t>{0, 1}));
}

TEST(Dxva2MonitorFinderTest, FalseWhenNoMonitorAcceptsALevel) {
  testing::TestWindow native;
  ASSERT_NE(native.handle(), nullptr);
  testing::HandleWindow window(native.handle());
  // Two ways to fail: monitor 0 is sent its level but refuses it, and monitor 1, whose range
  // 50..50 leaves nothing to adjust, must not be sent one.
  auto calls = std::make_shared<ScriptedMonitorConfiguration>(
      std::vector<ScriptedMonitorConfiguration::Monitor>{{BrightnessRange{0, 100}, false},
                                                         {BrightnessRange{50, 50}, true}});
  Dxva2MonitorFinder finder(calls);

  EXPECT_FALSE(brightness::set_brightness(finder, window, 100));
  EXPECT_EQ(calls->set, (std::map<std::size_t, DWORD>{{0, 100}}));
  EXPECT_EQ(calls->released(2).size(), 2u);
}

TEST(Dxva2MonitorFinderTest, AWindowWithoutAHandleReachesNoMonitor) {
  testing::HandleWindow window(nullptr);
  auto calls = std::make_shared<ScriptedMonitorConfiguration>(
      std::vector<ScriptedMonitorConfiguration::Monitor>{{BrightnessRange{0, 100}, true}});
  Dxva2MonitorFinder finder(calls);

  // The null handle gives a null display, so the opener returns its empty list before it asks for
  // physical monitors.
  EXPECT_FALSE(brightness::set_brightness(finder, window, 50));
  EXPECT_TRUE(calls->displays.empty());
}

TEST(Dxva2MonitorFinderTest, TheSystemCallsFindNoPhysicalMonitorBehindNoDisplay) {
  EXPECT_TRUE(dxva2_monitor_configuration()->physical_monitors(nullptr).empty());
}

}  // namespace
}  // namespace quorvia::platform
