/*
 * Checks the whole policy text for an https backend and the connect-src part for an http backend,
 * each with a different media origin.
 */
#include "app/content_security_policy.hpp"

#include <gtest/gtest.h>

#include "app/media_response.hpp"

namespace quorvia::app {
namespace {

TEST(ContentSecurityPolicyTest, EightDirectivesWithTheConfiguredSourcesAndTheMediaOrigin) {
  BuildConfig config{.backend_origin = "https://api.quorvia.example",
                     .panel_url = "https://panel.quorvia.example",
                     .s3_endpoint = "https://s3.us-east-1.amazonaws.com",
                     .storage_source = "https://*.amazonaws.com",
                     .default_bucket = "media"};
  // Comparing the whole string also catches a change in order, spacing or separators. The panel
  // URL, S3 endpoint and bucket are set above but must not appear in the policy.
  EXPECT_EQ(content_security_policy(config, kWebView2MediaOrigin),
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' blob: https://*.amazonaws.com https://media.quorvia.localhost data:; "
            "media-src 'self' blob: https://*.amazonaws.com https://media.quorvia.localhost; "
            "connect-src 'self' data: https://api.quorvia.example wss://api.quorvia.example "
            "https://*.amazonaws.com https://media.quorvia.localhost; "
            "frame-src blob: https: http: https://media.quorvia.localhost; base-uri 'self'");
}

TEST(ContentSecurityPolicyTest, APlainHttpBackendGetsAPlainWebSocketForm) {
  BuildConfig config;
  config.backend_origin = "http://127.0.0.1:4000";
  config.storage_source = "http://*.localhost:4001";
  // The text searched for runs up to the semicolon, so an extra source in connect-src fails the
  // test while the other directives stay free to change.
  EXPECT_NE(content_security_policy(config, kWebKitMediaOrigin)
                .find("connect-src 'self' data: http://127.0.0.1:4000 ws://127.0.0.1:4000 "
                      "http://*.localhost:4001 quorvia://media.localhost;"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvia::app
