#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace quorvia::platform::webview2 {

// One process of a running engine, as its environment lists them.
struct EngineProcess {
  std::uint32_t id = 0;
  COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;

  bool operator==(const EngineProcess&) const = default;
};

using EngineProcesses = Result<std::vector<EngineProcess>>;

EngineProcesses engine_processes_of(ICoreWebView2ProcessInfoCollection& list);
EngineProcesses engine_processes_of(ICoreWebView2ProcessExtendedInfoCollection& list);

// Lists the processes of the engine behind `environment`: asynchronously where the runtime can
// (ICoreWebView2Environment13), else through the older synchronous call (Environment8, runtime
// 1.0.1108). `done` is called once, on this thread; false (and `done` never called) when the
// runtime lists no processes at all.
bool list_engine_processes(ICoreWebView2Environment& environment,
                           std::function<void(EngineProcesses)> done);

// The memory of the engine's page processes, summed: each renderer, that of the page and those
// of the frames running apart from it (WebView2 calls them all renderers). The browser, GPU and
// helper processes are the engine's own, not what pages make grow. A renderer that cannot be
// read (it ended since the list was made) counts nothing; nothing at all when there were
// renderers and none could be read.
std::optional<std::uint64_t> renderer_memory(
    const std::vector<EngineProcess>& processes,
    const std::function<std::optional<std::uint64_t>(std::uint32_t process_id)>& private_bytes);

}  // namespace quorvia::platform::webview2
