/*
 * Reads the web engine's memory at a steady interval and acts when it nears or passes a ceiling. A
 * GLib timer calls read(), which passes the measured bytes to the ceiling object; its answer
 * decides whether to do nothing, tell the page or recover. The ceiling itself is worked out
 * separately from the machine's physical memory.
 */
#include "platform/linux/engine_memory_watch.hpp"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "app/engine_memory_ceiling_override.hpp"
#include "platform/linux/web_process_memory.hpp"

namespace quorvia::platform {

EngineMemoryWatch::EngineMemoryWatch(std::uint64_t ceiling_bytes, Act tell_page, Act recover,
                                     Report report)
    : ceiling_(ceiling_bytes),
      tell_page_(std::move(tell_page)),
      recover_(std::move(recover)),
      report_(std::move(report)) {
  constexpr auto kEvery =
      std::chrono::duration_cast<std::chrono::seconds>(app::EngineMemoryCeiling::kReadEvery);
  // The timer holds a bare pointer to this object, so the destructor must remove it, and the
  // object must stay at its address while the timer runs.
  timer_ = g_timeout_add_seconds(
      static_cast<guint>(kEvery.count()),
      +[](gpointer self) -> gboolean {
        static_cast<EngineMemoryWatch*>(self)->read();
        return G_SOURCE_CONTINUE;
      },
      this);
}

EngineMemoryWatch::~EngineMemoryWatch() { g_source_remove(timer_); }

void EngineMemoryWatch::read() {
  const Result<WebProcessMemory> memory = web_process_memory("/proc", ::getpid());
  std::optional<std::string> problem =
      memory ? memory.value().problem : std::optional<std::string>(memory.error());
  // A lasting problem is reported once, not at each reading; a reading without one clears
  // last_problem_, so the same problem is reported again if it returns.
  if (problem && problem != last_problem_) {
    report_("The web engine's memory is not fully known: " + *problem);
  }
  last_problem_ = std::move(problem);
  // A failed reading has no figure to judge, while one that carries a problem beside its figure
  // still counts.
  if (!memory) return;
  const std::uint64_t used = memory.value().pss_bytes;
  switch (ceiling_.reading(used, app::EngineMemoryCeiling::Clock::now())) {
    case app::EngineMemoryCeiling::Step::none:
      break;
    case app::EngineMemoryCeiling::Step::tell_page:
      tell_page_(used, ceiling_.ceiling());
      break;
    case app::EngineMemoryCeiling::Step::recover:
      recover_(used, ceiling_.ceiling());
      break;
  }
}

std::uint64_t engine_memory_ceiling_bytes(const ShellConfig& config) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for an unknown value, which becomes 0 here. Widening before the product
  // keeps it from overflowing a 32-bit long: 2097152 pages of 4096 bytes are 8 GiB.
  const std::uint64_t physical =
      pages > 0 && page_size > 0
          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
          : 0;
  const std::uint64_t ceiling = app::EngineMemoryCeiling::ceiling_for(physical);
#ifdef QUORVIA_AUTOMATION
  // Tests reach the ceiling without filling the machine.
  if (const char* asked = g_getenv(app::kEngineMemoryCeilingVariable); asked != nullptr) {
    auto set = app::engine_memory_ceiling_override(asked);
    if (set) return set.value();
    report(config, log::Level::warn,
           set.error() + ": the ceiling stays " +
               std::to_string(ceiling / app::EngineMemoryCeiling::kMiB) + " MiB");
  }
#endif
  return ceiling;
}

}  // namespace quorvia::platform
