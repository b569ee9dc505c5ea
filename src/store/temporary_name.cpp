#include "store/temporary_name.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace quorvia::store {

std::filesystem::path temporary_name_for(const std::filesystem::path& file) {
  constexpr std::size_t kMaxStemLength = 64;
  std::random_device random;
  const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
  // Built from the native string, so no name is narrowed to a code page on the way.
  std::filesystem::path name = ".";
  name += file.filename().native().substr(0, kMaxStemLength);
  name += suffix;
  return file.parent_path() / name;
}

}  // namespace quorvia::store
