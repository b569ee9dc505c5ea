#include "app/content_security_policy.hpp"

#include <gtest/gtest.h>

namespace quorvia::app {
namespace {

TEST(ContentSecurityPolicyTest, EightDirectivesWithTheConfiguredSources) {
  BuildConfig config{.backend_origin = "https://api.quorvia.example",
                     .panel_url = "https://panel.quorvia.example",
                     .s3_endpoint = "https://s3.us-east-1.amazonaws.com",
                     .storage_source = "https://*.amazonaws.com",
                     .default_bucket = "media"};
  EXPECT_EQ(content_security_policy(config),
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' blob: https://*.amazonaws.com data:; "
            "media-src 'self' blob: https://*.amazonaws.com; "
            "connect-src 'self' data: https://api.quorvia.example wss://api.quorvia.example "
            "https://*.amazonaws.com; "
            "frame-src blob: https: http:; base-uri 'self'");
}

TEST(ContentSecurityPolicyTest, APlainHttpBackendGetsAPlainWebSocketForm) {
  BuildConfig config;
  config.backend_origin = "http://127.0.0.1:4000";
  config.storage_source = "http://*.localhost:4001";
  EXPECT_NE(content_security_policy(config).find(
                "connect-src 'self' data: http://127.0.0.1:4000 ws://127.0.0.1:4000 "
                "http://*.localhost:4001;"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvia::app
