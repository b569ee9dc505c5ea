#include "platform/windows/process_memory.hpp"

#include <windows.h>
// windows.h first: psapi.h builds on it.
#include <psapi.h>

#include <algorithm>

#include "platform/windows/unique_handle.hpp"

namespace quorvia::platform {

std::optional<std::uint64_t> process_private_bytes(std::uint32_t process_id) {
  // The limited right is what a medium-integrity process gets on the engine's sandboxed
  // renderers; older systems also want the right to read the process's memory.
  UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  if (!process.valid()) {
    process = UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  }
  if (!process.valid()) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters)) {
    return std::nullopt;
  }
  // The commit charge: Windows 8 and later report it in both fields, Windows 7 only in
  // PrivateUsage, Wine only in PagefileUsage.
  return std::max<std::uint64_t>(counters.PrivateUsage, counters.PagefileUsage);
}

std::optional<std::uint64_t> physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  return status.ullTotalPhys;
}

}  // namespace quorvia::platform
