#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvia::platform {

// What /proc/<pid>/stat says of a process: its name (as the kernel keeps it, at most 15
// characters) and its parent.
struct ProcessStat {
  std::string name;
  long parent = 0;
};

std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// The "Pss:" line of /proc/<pid>/smaps_rollup, in bytes.
std::optional<std::uint64_t> parse_pss_bytes(std::string_view smaps_rollup);

struct WebProcessMemory {
  std::uint64_t pss_bytes = 0;
  int processes = 0;
  // The first web process that could not be read, and why (one that ended meanwhile is no
  // problem); the sum leaves it out.
  std::optional<std::string> problem;
};

// The memory of the web engine's page processes: every WebKitWebProcess among the descendants of
// `root` (the player; a sandbox between them changes nothing), their proportional set sizes
// summed, as read from `proc` (a /proc file system).
Result<WebProcessMemory> web_process_memory(const std::filesystem::path& proc, long root);

}  // namespace quorvia::platform
