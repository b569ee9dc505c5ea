/*
 * Compares the base EDID block of each DDC/CI monitor with those of the window's outputs and
 * returns the matching positions in ddc_edids, in ascending order.
 */
#include "brightness/monitor_matching.hpp"

#include <algorithm>

namespace quorvia::brightness {
namespace {

bool same_monitor(const Bytes& a, const Bytes& b) {
  // Outputs may report the extension blocks too; the base block names the monitor.
  if (a.size() < kEdidBlockSize || b.size() < kEdidBlockSize) return false;
  return std::equal(a.begin(), a.begin() + kEdidBlockSize, b.begin());
}

}  // namespace

std::vector<std::size_t> monitors_showing_window(const std::vector<Bytes>& window_edids,
                                                 const std::vector<Bytes>& ddc_edids) {
  std::vector<std::size_t> chosen;
  if (window_edids.empty()) {
    if (ddc_edids.size() == 1) chosen.push_back(0);
    return chosen;
  }
  for (std::size_t i = 0; i < ddc_edids.size(); ++i) {
    // One test per monitor, whatever the number of outputs, adds an index once even when two
    // outputs carry the same EDID.
    const bool shown =
        std::any_of(window_edids.begin(), window_edids.end(),
                    [&](const Bytes& edid) { return same_monitor(edid, ddc_edids[i]); });
    if (shown) chosen.push_back(i);
  }
  return chosen;
}

}  // namespace quorvia::brightness
