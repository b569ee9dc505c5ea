/*
 * Checks how an origin is written out and which request addresses count as lying under it. The
 * address cases form a table: one parameterised test runs once per entry and compares the path
 * found with the expected one, where nullopt stands for a refusal.
 */
#include "app/page_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvia::app {
namespace {

TEST(PageOriginTest, NamesTheOriginAndTheDocumentAddress) {
  EXPECT_EQ(kWebKitPageOrigin.text(), "quorvia://localhost");
  EXPECT_EQ(kWebView2PageOrigin.text(), "https://quorvia.localhost");
  // The path is given without a leading slash, since address() puts one in.
  EXPECT_EQ(kWebView2PageOrigin.address("index.html"), "https://quorvia.localhost/index.html");
}

struct PathCase {
  const char* address;
  std::optional<std::string> path;
};

class PageOriginPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PageOriginPathTest, FindsTheResourcePathOfRequestsUnderTheOriginOnly) {
  // The address is streamed so that a failing entry of the table names itself.
  EXPECT_EQ(kWebView2PageOrigin.path_of(GetParam().address), GetParam().path) << GetParam().address;
}

// The accepted entries cover a missing path, a query, a fragment and mixed case. Among the refused
// ones, a port or a name before "@" stays part of the host and makes it differ, and an origin
// inside the path does not count because the first "://" decides. The last two have no "://" at
// all.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PageOriginPathTest,
    ::testing::Values(PathCase{"https://quorvia.localhost/index.html", "/index.html"},
                      PathCase{"https://quorvia.localhost/assets/quorvia.js", "/assets/quorvia.js"},
                      PathCase{"https://quorvia.localhost/", "/"},
                      PathCase{"https://quorvia.localhost", "/"},
                      PathCase{"https://quorvia.localhost?x=1", "/"},
                      PathCase{"https://quorvia.localhost/assets/a.css?v=2#top", "/assets/a.css"},
                      PathCase{"HTTPS://Quorvia.LocalHost/index.html", "/index.html"},
                      // Other origins, and addresses that only look alike, are not the page's.
                      PathCase{"http://quorvia.localhost/index.html", std::nullopt},
                      PathCase{"https://quorvia.localhost.example/index.html", std::nullopt},
                      PathCase{"https://quorvia.localhost:8443/index.html", std::nullopt},
                      PathCase{"https://quorvia.localhost@evil.example/index.html", std::nullopt},
                      PathCase{"https://evil.example/https://quorvia.localhost/", std::nullopt},
                      PathCase{"https://localhost/index.html", std::nullopt},
                      PathCase{"quorvia.localhost/index.html", std::nullopt},
                      PathCase{"", std::nullopt}));

}  // namespace
}  // namespace quorvia::app
