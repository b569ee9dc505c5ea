#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quorvia {

// Equal texts when letter case is ignored, as schemes, hosts and HTTP tokens compare.
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace quorvia
