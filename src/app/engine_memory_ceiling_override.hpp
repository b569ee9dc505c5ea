#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace quorvia::app {

// Test builds let a test put the engine's memory ceiling low enough to be crossed by a page
// (the number of MiB in this variable); shipped builds never read it.
inline constexpr const char* kEngineMemoryCeilingVariable = "QUORVIA_ENGINE_MEMORY_CEILING_MIB";

// The ceiling in bytes that `text` (a whole, positive number of MiB) sets, or why it sets none.
Result<std::uint64_t> engine_memory_ceiling_override(std::string_view text);

}  // namespace quorvia::app
