#include "platform/windows/dpapi_secret_protector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorvia::platform {
namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An empty needle counts as found in any haystack that holds bytes, so this check says something
// only for values that are not empty.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(DpapiSecretProtectorTest, RoundTripsValuesWithoutKeepingThemInClear) {
  DpapiSecretProtector dpapi;
  for (const Bytes& value :
       {bytes_of("token-de-la-pantalla-0123456789"), Bytes{0, 255, 7}, Bytes(4096, 0xA5)}) {
    const auto blob = dpapi.protect(value);
    ASSERT_TRUE(blob.has_value());
    EXPECT_FALSE(contains(*blob, value));
    EXPECT_EQ(dpapi.unprotect(*blob), value);
  }
}

TEST(DpapiSecretProtectorTest, AnEmptyValueBecomesANonEmptyBlobThatReadsBackEmpty) {
  DpapiSecretProtector dpapi;
  const auto blob = dpapi.protect(Bytes{});
  ASSERT_TRUE(blob.has_value());
  EXPECT_FALSE(blob->empty());
  const auto clear = dpapi.unprotect(*blob);
  ASSERT_TRUE(clear.has_value());
  EXPECT_TRUE(clear->empty());
}

TEST(DpapiSecretProtectorTest, DamagedTruncatedOrForeignBlobsFail) {
  DpapiSecretProtector dpapi;
  const Bytes blob = *dpapi.protect(bytes_of("token"));

  Bytes damaged = blob;
  damaged.back() ^= 0x01;  // the end of the blob is the integrity check
  Bytes truncated(blob.begin(), blob.end() - 1);
  const Bytes not_a_blob = bytes_of("plain bytes a content store would hold");

  // The empty blob reaches the system call with length 0 and a valid placeholder pointer, so it is
  // DPAPI itself that refuses it.
  for (const Bytes& bad : {damaged, truncated, not_a_blob, Bytes{}}) {
    EXPECT_EQ(dpapi.unprotect(bad), std::nullopt) << bad.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvia::platform
