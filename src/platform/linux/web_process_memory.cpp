#include "platform/linux/web_process_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace quorvia::platform {
namespace {

// The kernel keeps 15 characters of a process's name: "WebKitWebProcess" loses its last one.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct FileText {
  std::string text;
  int error = 0;  // errno of the failed open or read
};

FileText read_small_file(const std::filesystem::path& file) {
  FileText result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      result.text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      result.error = errno;
      break;
    }
  }
  ::close(fd);
  return result;
}

// A process that has ended leaves no entry (ENOENT), or one that no longer answers (ESRCH).
bool ended(int error) { return error == ENOENT || error == ESRCH; }

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
  // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses itself, so it
  // ends at the last ')'.
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::string_view rest = stat.substr(close + 1);
  // " <state> <ppid> "
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest = rest.substr(3);
  const std::optional<long> parent = parse_number(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  return ProcessStat{std::string(stat.substr(open + 1, close - open - 1)), *parent};
}

std::optional<std::uint64_t> parse_pss_bytes(std::string_view smaps_rollup) {
  for (std::size_t at = 0; at < smaps_rollup.size();) {
    std::size_t end = smaps_rollup.find('\n', at);
    if (end == std::string_view::npos) end = smaps_rollup.size();
    std::string_view line = smaps_rollup.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view kField = "Pss:";
    if (!line.starts_with(kField)) continue;
    line.remove_prefix(kField.size());
    const std::size_t digits = line.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    std::uint64_t kib = 0;
    const auto [unit, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (error != std::errc() || std::string_view(unit, line.data() + line.size()) != " kB") {
      return std::nullopt;
    }
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

Result<WebProcessMemory> web_process_memory(const std::filesystem::path& proc, long root) {
  std::map<long, std::vector<long>> children;
  std::map<long, std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(proc, error);
  if (error) return Error{"cannot list " + proc.string() + ": " + error.message()};
  for (const auto& entry : entries) {
    const std::optional<long> pid = parse_number(entry.path().filename().native());
    if (!pid) continue;
    // Other processes' entries come and go; one that cannot be read is none of the engine's.
    const FileText stat = read_small_file(entry.path() / "stat");
    if (stat.error != 0) continue;
    std::optional<ProcessStat> parsed = parse_process_stat(stat.text);
    if (!parsed) continue;
    children[parsed->parent].push_back(*pid);
    names[*pid] = std::move(parsed->name);
  }

  WebProcessMemory memory;
  std::deque<long> pending(children[root].begin(), children[root].end());
  std::set<long> seen{root};  // a tree, unless the entries changed while they were read
  while (!pending.empty()) {
    const long pid = pending.front();
    pending.pop_front();
    if (!seen.insert(pid).second) continue;
    if (const auto found = children.find(pid); found != children.end()) {
      pending.insert(pending.end(), found->second.begin(), found->second.end());
    }
    if (names[pid] != kWebProcessName) continue;
    const std::filesystem::path file = proc / std::to_string(pid) / "smaps_rollup";
    const FileText rollup = read_small_file(file);
    if (ended(rollup.error)) continue;
    std::optional<std::uint64_t> pss;
    if (rollup.error == 0) pss = parse_pss_bytes(rollup.text);
    if (!pss) {
      // The empty text of an entry read just as its process ended says nothing either.
      if (rollup.error == 0 && rollup.text.empty()) continue;
      if (!memory.problem) {
        memory.problem =
            file.string() + (rollup.error != 0 ? ": " + std::string(std::strerror(rollup.error))
                                               : " holds no Pss line");
      }
      continue;
    }
    memory.pss_bytes += *pss;
    ++memory.processes;
  }
  return memory;
}

}  // namespace quorvia::platform
