#pragma once

#include <cstdint>
#include <optional>

namespace quorvia::platform {

// The private memory the process has committed (its commit charge: what it alone holds, paged
// out or not), or nothing when it cannot be read (the process is gone, or access is refused).
std::optional<std::uint64_t> process_private_bytes(std::uint32_t process_id);

// The machine's physical memory, or nothing when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace quorvia::platform
