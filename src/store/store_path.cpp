/*
 * Turns a store key into a file path and builds the error texts for keys it refuses.
 * store_path_for checks the key first, then has store_directory_for find the data folder and
 * create the store folder, and joins the two. Failures come back as Error values with the text of
 * the step that failed. No state is kept between calls, so each one asks for the folder's creation
 * again.
 */
#include "store/store_path.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/utf8.hpp"

namespace quorvia::store {
namespace {

constexpr std::string_view kInvalidKeyPrefix = "clave de caché inválida: ";
constexpr std::string_view kUnknownPath = "unknown path";
constexpr std::string_view kStoreFolder = "content-cache";

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Puts digits in front from the lowest nibble up and pads with zeros to `min_digits`: 1 gives "1"
// for a minimum of 1 and "01" for 2. The do-while makes zero yield a digit too.
std::string hex(std::uint32_t value, std::size_t min_digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0 || digits.size() < min_digits);
  return digits;
}

// Characters that would be invisible or disturb a log line: controls and common format marks.
bool needs_unicode_escape(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xAD || code == 0x061C ||
         code == 0x180E || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) ||
         code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
}

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.empty()) return false;
  // Goes byte by byte, so the bytes of a multi-byte UTF-8 character fail too.
  for (const char c : key) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

std::string quoted_key(std::string_view key) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < key.size()) {
    const std::optional<DecodedChar> decoded = decode_utf8(key.substr(i));
    if (!decoded) {
      // The cast keeps a negative char from widening to 0xffffffff; byte 0xff becomes \xff. Moving
      // on by one byte lets decoding resume at the next one.
      out += "\\x" + hex(static_cast<unsigned char>(key[i]), 2);
      ++i;
      continue;
    }
    switch (decoded->code) {
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (needs_unicode_escape(decoded->code)) {
          out += "\\u{" + hex(decoded->code, 1) + "}";
        } else {
          out += key.substr(i, decoded->length);
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

Result<std::filesystem::path> store_directory_for(const StoreLocation& location) {
  const std::optional<std::filesystem::path> data = location.folders.application_data();
  if (!data) return Error{std::string(kUnknownPath)};

  const std::filesystem::path directory = *data / location.identifier / kStoreFolder;
  if (Result<void> created = location.files.create_directories(directory); !created) {
    return Error{created.error()};
  }
  return directory;
}

Result<std::filesystem::path> store_path_for(const StoreLocation& location, std::string_view key) {
  if (!is_valid_key(key)) return Error{std::string(kInvalidKeyPrefix) + quoted_key(key)};
  Result<std::filesystem::path> directory = store_directory_for(location);
  if (!directory) return directory;
  // An absolute right-hand side would replace the directory here; the key check has already ruled
  // out separators and drive colons.
  return directory.value() / key;
}

}  // namespace quorvia::store
