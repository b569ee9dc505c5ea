/*
 * Builds the address that loads the page again, with the reason as its query.
 */
#include "app/page_recovery.hpp"

namespace quorvia::app {

std::string_view recovery_word(PageRecovery reason) {
  switch (reason) {
    case PageRecovery::hang:
      return "hang";
    case PageRecovery::crash:
      return "crash";
    case PageRecovery::memory:
      return "memory";
  }
  // Reached only by a value that is none of the enumerators; without a default case, compilers can
  // warn when a new reason is not handled.
  return "crash";
}

std::string recovery_address(const PageOrigin& origin, std::string_view path, PageRecovery reason) {
  std::string address = origin.address(path);
  // Starts the query itself, so `path` must not bring one.
  address += "?recovered=";
  address += recovery_word(reason);
  return address;
}

}  // namespace quorvia::app
