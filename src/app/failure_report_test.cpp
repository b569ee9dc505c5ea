#include "app/failure_report.hpp"

#include <gtest/gtest.h>

namespace quorvia::app {
namespace {

TEST(FailureReportTest, AWindowOnlyWhenNobodyReadsTheStandardErrorStream) {
  EXPECT_TRUE(failure_needs_a_window(ErrorStream::none));
  EXPECT_TRUE(failure_needs_a_window(ErrorStream::other));
  // Tests under Wine read a pipe: no window may block them.
  EXPECT_FALSE(failure_needs_a_window(ErrorStream::pipe));
  EXPECT_FALSE(failure_needs_a_window(ErrorStream::file));
  EXPECT_FALSE(failure_needs_a_window(ErrorStream::terminal));
}

}  // namespace
}  // namespace quorvia::app
