/*
 * Checks the recovery addresses for all three reasons, and that the added query does not change
 * which resource is served.
 */
#include "app/page_recovery.hpp"

#include <gtest/gtest.h>

namespace quorvia::app {
namespace {

TEST(PageRecoveryTest, TheReasonTravelsInTheQueryWhichThePageResourcesIgnore) {
  // An empty path gives the origin with its closing slash, the root of the page.
  const std::string address = recovery_address(kWebView2PageOrigin, "", PageRecovery::hang);
  EXPECT_EQ(address, "https://quorvia.localhost/?recovered=hang");
  EXPECT_EQ(kWebView2PageOrigin.path_of(address), "/");
  EXPECT_EQ(recovery_address(kWebKitPageOrigin, "index.html", PageRecovery::memory),
            "quorvia://localhost/index.html?recovered=memory");
  EXPECT_EQ(recovery_address(kWebKitPageOrigin, "", PageRecovery::crash),
            "quorvia://localhost/?recovered=crash");
}

}  // namespace
}  // namespace quorvia::app
