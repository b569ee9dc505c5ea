#pragma once

// Random damage to texts, for the parsers' tests. Never linked into the product.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace quorvia::testing_support {

// `text` with up to three one-byte edits (a byte replaced, inserted or erased), the bytes taken
// from `alphabet`: the malformed neighbours of a well-formed message.
inline std::string mutated(std::string text, std::string_view alphabet, std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (std::size_t edits = pick(4); edits > 0; --edits) {
    const std::size_t at = pick(text.size() + 1);
    const char c = alphabet[pick(alphabet.size())];
    switch (pick(3)) {
      case 0:
        if (at < text.size()) text[at] = c;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      default:
        if (at < text.size()) text.erase(at, 1);
    }
  }
  return text;
}

}  // namespace quorvia::testing_support
