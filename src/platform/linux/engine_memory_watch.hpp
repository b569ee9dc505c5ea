#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine_memory_ceiling.hpp"
#include "platform/shell.hpp"

namespace quorvia::platform {

// Reads the memory of the player's web processes every app::EngineMemoryCeiling::kReadEvery and
// acts on what the ceiling says. Quiet readings print nothing.
class EngineMemoryWatch {
 public:
  // `used` and `ceiling` in bytes.
  using Act = std::function<void(std::uint64_t used, std::uint64_t ceiling)>;
  // Where a line about the readings goes.
  using Report = std::function<void(std::string_view line)>;

  EngineMemoryWatch(std::uint64_t ceiling_bytes, Act tell_page, Act recover, Report report);
  ~EngineMemoryWatch();
  EngineMemoryWatch(const EngineMemoryWatch&) = delete;
  EngineMemoryWatch& operator=(const EngineMemoryWatch&) = delete;

  // A new document of the page committed.
  void page_loaded() { ceiling_.page_loaded(); }

 private:
  void read();

  app::EngineMemoryCeiling ceiling_;
  Act tell_page_;
  Act recover_;
  Report report_;
  std::optional<std::string> last_problem_;  // said once, not every reading
  guint timer_ = 0;
};

// The ceiling for this machine: app::EngineMemoryCeiling::ceiling_for its physical memory, or in
// a test build the MiB that QUORVIA_ENGINE_MEMORY_CEILING_MIB asks for (a value it refuses is
// reported through `config`).
std::uint64_t engine_memory_ceiling_bytes(const ShellConfig& config);

}  // namespace quorvia::platform
