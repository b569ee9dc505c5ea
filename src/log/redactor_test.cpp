/*
 * Runs one redactor, told of a token, over a table of texts and compares each result with the
 * expected text. The cases cover the token itself, its Base64 form, credentials recognised by the
 * words before them, and ordinary words that must stay.
 */
#include "log/redactor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvia::log {
namespace {

struct RedactionCase {
  std::string text;
  std::string redacted;
};

class Redaction : public testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, TakesSecretsOut) {
  Redactor redactor;
  redactor.keep_secret("tok-5f1c2a9e");
  redactor.keep_secret("short");  // too short to be a secret of this program
  EXPECT_EQ(redactor.redact(GetParam().text), GetParam().redacted);
}

// "authorization failed" stays because neither a colon nor an equals sign follows the word, and
// "short" stays because its 5 characters are under kShortestSecret, which is 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redaction,
    testing::Values(
        RedactionCase{"token tok-5f1c2a9e stored", "token [redacted] stored"},
        RedactionCase{"twice: tok-5f1c2a9etok-5f1c2a9e", "twice: [redacted][redacted]"},
        // Base64 of the token, as "guardar_secreto" carries it.
        RedactionCase{"dataBase64 dG9rLTVmMWMyYTll", "dataBase64 [redacted]"},
        RedactionCase{"Authorization: Bearer abc.def-1", "Authorization: Bearer [redacted]"},
        RedactionCase{R"({"headers":{"authorization":"Bearer abc"},"ok":1})",
                      R"({"headers":{"authorization":"Bearer [redacted]"},"ok":1})"},
        RedactionCase{"AUTHORIZATION=xyz&a=1", "AUTHORIZATION=[redacted]&a=1"},
        RedactionCase{"GET /x with bearer q1w2e3, then", "GET /x with bearer [redacted], then"},
        RedactionCase{"authorization failed", "authorization failed"},
        RedactionCase{"a short word stays", "a short word stays"}));

}  // namespace
}  // namespace quorvia::log
