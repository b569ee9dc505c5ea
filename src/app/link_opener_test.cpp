/*
 * Checks which addresses reach the system's handler, first by scheme alone, then for new-window
 * requests that also depend on who started them, and last how scheme_of() reads a scheme. The
 * tests share one set of permissions and take the opener away from a copy where its absence is the
 * point.
 */
#include "app/link_opener.hpp"

#include <gtest/gtest.h>

namespace quorvia::app {
namespace {

// Holds the same operations and schemes as main_permissions() in app_config.cpp; the two are
// separate lists, so a scheme added there is not tested until it is added here.
platform::PermissionSet player_permissions() {
  return {.window = "main",
          .operations = {"event:listen", "event:unlisten", "opener:open-url"},
          .opener_schemes = {"http", "https", "mailto", "tel"}};
}

struct LinkCase {
  const char* address;
  bool opens;
};

// Each LinkCase runs as a test of its own, so one failing address does not hide the others.
class LinkOpenerTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkOpenerTest, HandsOnlyTheAllowedSchemesToTheSystem) {
  EXPECT_EQ(opens_in_system_handler(player_permissions(), GetParam().address), GetParam().opens)
      << GetParam().address;
}

// The refused addresses fail for different reasons. "file" and "javascript" are valid schemes that
// are not listed; "blob" counts as the scheme even with https inside the address; "https+x" shows
// that the whole scheme is compared, not its beginning. The address with a leading blank fails on
// its first character, and the relative ones have no colon.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkOpenerTest,
    ::testing::Values(LinkCase{"https://example.com/a?b#c", true},
                      LinkCase{"http://example.com/", true}, LinkCase{"HTTPS://EXAMPLE.COM/", true},
                      LinkCase{"mailto:someone@example.com", true},
                      LinkCase{"tel:+34600000000", true},
                      LinkCase{"file:///C:/Windows/System32/calc.exe", false},
                      LinkCase{"javascript:alert(1)", false}, LinkCase{"ms-settings:", false},
                      LinkCase{"about:blank", false}, LinkCase{"data:text/html,hi", false},
                      LinkCase{"blob:https://quorvia.localhost/1", false},
                      LinkCase{"https+x://example.com", false},
                      LinkCase{"//example.com/relative", false}, LinkCase{"example.com", false},
                      LinkCase{" https://example.com", false}, LinkCase{"", false}));

TEST(LinkOpenerTest, RefusesEverythingWithoutTheOpenerPermission) {
  auto permissions = player_permissions();
  // The schemes stay listed, so the refusal can only come from the missing operation.
  permissions.operations = {"event:listen", "event:unlisten"};
  EXPECT_FALSE(opens_in_system_handler(permissions, "https://example.com/"));
}

TEST(NewWindowTest, OnlyARequestTheUserStartedReachesTheSystemsHandler) {
  const auto permissions = player_permissions();
  EXPECT_TRUE(opens_new_window_in_system_handler(
      permissions, {.address = "https://example.com/", .user_initiated = true}));
  EXPECT_TRUE(opens_new_window_in_system_handler(
      permissions, {.address = "mailto:someone@example.com", .user_initiated = true}));
  // A widget's timer calling window.open: refused, whatever the address.
  EXPECT_FALSE(opens_new_window_in_system_handler(
      permissions, {.address = "https://example.com/", .user_initiated = false}));
  // "tel" is a listed scheme, so only the missing user action refuses this one.
  EXPECT_FALSE(opens_new_window_in_system_handler(
      permissions, {.address = "tel:+34600000000", .user_initiated = false}));
  // A click still opens only the allowed schemes.
  EXPECT_FALSE(opens_new_window_in_system_handler(
      permissions, {.address = "file:///C:/Windows/System32/calc.exe", .user_initiated = true}));
  EXPECT_FALSE(opens_new_window_in_system_handler(
      permissions, {.address = "javascript:alert(1)", .user_initiated = true}));
  auto no_opener = permissions;
  no_opener.operations = {"event:listen", "event:unlisten"};
  // A click and a listed scheme do not make up for the missing opener operation.
  EXPECT_FALSE(opens_new_window_in_system_handler(
      no_opener, {.address = "https://example.com/", .user_initiated = true}));
}

TEST(SchemeOfTest, ReadsTheSchemeInLowerCase) {
  EXPECT_EQ(scheme_of("HTTPS://x"), "https");
  // Digits, "+", "-" and "." count after the first letter; the next case has a digit in first
  // place and gives nothing.
  EXPECT_EQ(scheme_of("web+app.v-1:x"), "web+app.v-1");
  EXPECT_EQ(scheme_of("1http://x"), std::nullopt);
  EXPECT_EQ(scheme_of(":x"), std::nullopt);
  EXPECT_EQ(scheme_of("no colon"), std::nullopt);
  // The two escaped bytes are one accented letter in UTF-8, and both are above 0x7F, so the scheme
  // is refused at the first of them.
  EXPECT_EQ(scheme_of("h\xc3\xa9:x"), std::nullopt);
}

}  // namespace
}  // namespace quorvia::app
