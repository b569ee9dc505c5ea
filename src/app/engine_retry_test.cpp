#include "app/engine_retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace quorvia::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = EngineRetrySchedule::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

// Fails every attempt at once from `from` on, waiting each delay; the delays until it gives up.
std::vector<milliseconds> delays_until_given_up(EngineRetrySchedule& schedule,
                                                Clock::time_point from,
                                                EngineFailure failure = EngineFailure::transient) {
  std::vector<milliseconds> delays;
  Clock::time_point now = from;
  while (delays.size() < 1000) {
    const std::optional<milliseconds> delay = schedule.failed(failure, now);
    if (!delay) break;
    delays.push_back(*delay);
    now += *delay;
  }
  return delays;
}

TEST(EngineRetryScheduleTest, BacksOffFromAQuarterSecondDoublingUpToTenSeconds) {
  EngineRetrySchedule schedule(kStart);
  std::vector<milliseconds> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(*schedule.failed(EngineFailure::transient, kStart));
  EXPECT_EQ(delays, (std::vector<milliseconds>{250ms, 500ms, 1s, 2s, 4s, 8s, 10s, 10s}));
}

TEST(EngineRetryScheduleTest, GivesUpAtStartUpAfterAboutAMinute) {
  EngineRetrySchedule schedule(kStart);
  const std::vector<milliseconds> delays = delays_until_given_up(schedule, kStart);
  milliseconds total{0};
  for (milliseconds delay : delays) total += delay;
  // 250 ms + ... + 8 s, then 10 s steps while the minute is not over.
  EXPECT_EQ(delays.size(), 11u);
  EXPECT_GE(total, 60s);
  EXPECT_LT(total, 75s);
}

TEST(EngineRetryScheduleTest, TheMinuteCountsFromTheFirstAttemptNotTheFirstFailure) {
  EngineRetrySchedule schedule(kStart);
  // The first attempt's completion took the whole minute to fail.
  EXPECT_EQ(schedule.failed(EngineFailure::transient, kStart + 60s), std::nullopt);
  EngineRetrySchedule patient(kStart);
  EXPECT_EQ(patient.failed(EngineFailure::transient, kStart + 59s), 250ms);
}

TEST(EngineRetryScheduleTest, AMissingRuntimeAtStartUpEndsAtOnce) {
  EngineRetrySchedule schedule(kStart);
  EXPECT_EQ(schedule.failed(EngineFailure::runtime_missing, kStart), std::nullopt);
}

TEST(EngineRetryScheduleTest, APermanentFailureIsNeverRetried) {
  EngineRetrySchedule at_start(kStart);
  EXPECT_EQ(at_start.failed(EngineFailure::permanent, kStart), std::nullopt);
  EngineRetrySchedule running(kStart);
  running.started(kStart + 2s);
  EXPECT_EQ(running.failed(EngineFailure::permanent, kStart + 1h), std::nullopt);
}

TEST(EngineRetryScheduleTest, OnceThePageWasShownItTriesWithoutEnd) {
  EngineRetrySchedule schedule(kStart);
  schedule.started(kStart + 1s);
  ASSERT_TRUE(schedule.has_started());
  Clock::time_point now = kStart + 1h;
  EXPECT_EQ(schedule.lost(now), 0ms);  // after a steady hour: a new engine at once
  for (int i = 0; i < 1000; ++i) {
    const auto delay = schedule.failed(EngineFailure::transient, now);
    ASSERT_TRUE(delay) << i;
    EXPECT_LE(*delay, 10s);
    now += *delay;
  }
  // The runtime's files may be gone for a moment while it is updated.
  EXPECT_EQ(schedule.failed(EngineFailure::runtime_missing, now), 10s);
}

TEST(EngineRetryScheduleTest, AnEngineLostSoonAfterItsStartBacksOffInsteadOfSpinning) {
  EngineRetrySchedule schedule(kStart);
  Clock::time_point now = kStart;
  std::vector<milliseconds> delays;
  for (int i = 0; i < 5; ++i) {
    schedule.started(now);
    now += 2s;  // the browser dies two seconds after each start
    delays.push_back(schedule.lost(now));
    now += delays.back();
  }
  EXPECT_EQ(delays, (std::vector<milliseconds>{250ms, 500ms, 1s, 2s, 4s}));
  // A steady run afterwards starts the delays afresh.
  schedule.started(now);
  now += 10min;
  EXPECT_EQ(schedule.lost(now), 0ms);
  EXPECT_EQ(schedule.failed(EngineFailure::transient, now), 250ms);
}

}  // namespace
}  // namespace quorvia::app
