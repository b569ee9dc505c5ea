/*
 * Checks both conversions and the error text built on them, using characters of two and four UTF-8
 * bytes, empty input and malformed input.
 */
#include "platform/windows/wide_text.hpp"

#include <gtest/gtest.h>

#include "platform/windows/win32_error.hpp"

namespace quorvia::platform {
namespace {

TEST(WideTextTest, ConvertsUtf16ToUtf8AndRefusesAnUnpairedSurrogate) {
  EXPECT_EQ(narrow(L"clave de caché inválida \U0001F4FA"),
            "clave de caché inválida \xF0\x9F\x93\xBA");
  EXPECT_EQ(narrow(L""), "");
  // 0xDC00 is a low surrogate with no high one before it. The final 0 ends the text, so narrow
  // sees three units.
  const wchar_t unpaired[] = {L'a', 0xDC00, L'b', 0};
  EXPECT_EQ(narrow(unpaired), std::nullopt);
}

TEST(WideTextTest, ConvertsUtf8ToUtf16AndReplacesWhatIsNotUtf8) {
  EXPECT_EQ(widen("Quorvia \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x93\xBA"),
            L"Quorvia \u00B7 caf\u00E9 \U0001F4FA");
  EXPECT_EQ(widen(""), L"");
  // Split in two because a hex escape takes in every hex digit that follows, so the b would become
  // part of it.
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
}

TEST(OsErrorTextTest, IsTheSystemsMessageFollowedByTheCode) {
  const std::string text = os_error_text(ERROR_ACCESS_DENIED);
  ASSERT_TRUE(text.ends_with(" (os error 5)")) << text;
  const std::string message = text.substr(0, text.size() - std::string(" (os error 5)").size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(message.back(), ' ');

  EXPECT_TRUE(os_error_text(0xDEAD).ends_with(" (os error 57005)"));
}

}  // namespace
}  // namespace quorvia::platform
