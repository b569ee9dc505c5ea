/*
 * Turns successive memory readings into steps; told_at_ and recovering_ remember what was already
 * asked for until page_loaded() clears both.
 */
#include "app/engine_memory_ceiling.hpp"

#include <algorithm>

namespace quorvia::app {

std::uint64_t EngineMemoryCeiling::ceiling_for(std::uint64_t physical_bytes) {
  return std::clamp(physical_bytes / 4, 512 * kMiB, 2048 * kMiB);
}

EngineMemoryCeiling::EngineMemoryCeiling(std::uint64_t ceiling_bytes) : ceiling_(ceiling_bytes) {}

EngineMemoryCeiling::Step EngineMemoryCeiling::reading(std::uint64_t engine_bytes,
                                                       Clock::time_point now) {
  // A reading back under the ceiling leaves told_at_ set, so a dip neither restarts the wait nor
  // lets the page be told twice.
  if (recovering_ || engine_bytes <= ceiling_) return Step::none;
  const bool waited_too_long = told_at_ && now - *told_at_ >= kBoundaryWait;
  if (engine_bytes > hard_limit() || waited_too_long) {
    recovering_ = true;
    return Step::recover;
  }
  if (told_at_) return Step::none;
  told_at_ = now;
  return Step::tell_page;
}

void EngineMemoryCeiling::page_loaded() {
  told_at_.reset();
  recovering_ = false;
}

}  // namespace quorvia::app
