/*
 * Splits the list at whitespace, strips the brackets of the selected mode and compares whole
 * words: "s2idle [deep]" contains both modes and gives false, as does an empty list.
 */
#include "platform/linux/mem_sleep.hpp"

namespace quorvia::platform {

bool offers_only_idle_standby(std::string_view mem_sleep) {
  bool idle = false;
  bool deep = false;
  constexpr std::string_view kSeparators = " \t\r\n";
  std::size_t at = 0;
  while ((at = mem_sleep.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    std::size_t end = mem_sleep.find_first_of(kSeparators, at);
    std::string_view mode = mem_sleep.substr(at, end == std::string_view::npos ? end : end - at);
    if (mode.size() > 2 && mode.front() == '[' && mode.back() == ']') {
      mode = mode.substr(1, mode.size() - 2);
    }
    idle = idle || mode == "s2idle";
    deep = deep || mode == "deep";
    // After the last word end is npos, and a search from there finds nothing, which ends the loop.
    at = end;
  }
  return idle && !deep;
}

}  // namespace quorvia::platform
