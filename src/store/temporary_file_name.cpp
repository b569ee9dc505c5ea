/*
 * Builds and recognises the names of temporary files in the store. Both directions share the
 * constants below, so a change to the layout must reach both.
 */
#include "store/temporary_file_name.hpp"

#include <cstdio>
#include <random>

#include "store/store_path.hpp"

namespace quorvia::store {
namespace {

constexpr std::size_t kMaxStemBytes = 64;  // keeps the name within NAME_MAX for long keys
constexpr std::size_t kTagDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string temporary_file_name(std::string_view entry_name, std::uint64_t tag) {
  char digits[kTagDigits + 1];
  // The 16 in the format must match kTagDigits; the buffer has one more byte for the terminator.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(tag));
  return "." + std::string(entry_name.substr(0, kMaxStemBytes)) + "." + digits +
         std::string(kSuffix);
}

std::filesystem::path temporary_name_for(const std::filesystem::path& file) {
  std::random_device random;
  // random_device yields 32 bits a call, so two calls fill the 64-bit tag.
  const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
  return file.parent_path() / temporary_file_name(file.filename().string(), tag);
}

bool is_temporary_file_name(std::string_view name) {
  constexpr std::size_t kFixedBytes = 1 + 1 + kTagDigits + kSuffix.size();
  if (name.size() <= kFixedBytes || name.size() > kFixedBytes + kMaxStemBytes) return false;
  if (name.front() != '.' || !name.ends_with(kSuffix)) return false;

  // Cuts by position, not at dots: ".k.0123456789abcdef.tmp" has 23 bytes, 22 of them fixed, which
  // leaves the stem "k".
  const std::string_view stem = name.substr(1, name.size() - kFixedBytes);
  const std::string_view dot_and_tag = name.substr(1 + stem.size(), 1 + kTagDigits);
  if (!is_valid_key(stem) || dot_and_tag.front() != '.') return false;
  for (const char c : dot_and_tag.substr(1)) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

}  // namespace quorvia::store
