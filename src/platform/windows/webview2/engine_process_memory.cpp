/*
 * Finds the processes of a running WebView2 engine and adds up the memory of its renderers.
 * list_engine_processes asks the environment through the newest interface it offers and passes the
 * answer to a callback; both kinds of list go through read_list, which turns them into plain ids
 * and kinds. renderer_memory works on that plain list and takes the memory reading as a function,
 * so it needs neither the engine nor the system.
 */
#include "platform/windows/webview2/engine_process_memory.hpp"

#include <wrl/client.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/windows/webview2/com_handler.hpp"
#include "platform/windows/webview2/webview2_errors.hpp"

namespace quorvia::platform::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// The conditions run from left to right, so a null info is reported before it is used.
Result<EngineProcess> process_of(ICoreWebView2ProcessInfo* info) {
  INT32 id = 0;
  EngineProcess process;
  if (info == nullptr || FAILED(info->get_ProcessId(&id)) ||
      FAILED(info->get_Kind(&process.kind))) {
    return Error{"a process of the list could not be read"};
  }
  process.id = static_cast<std::uint32_t>(id);
  return process;
}

// Both lists read alike: a count, then each item's process information.
template <typename List, typename Item, typename InfoOf>
EngineProcesses read_list(List& list, InfoOf info_of) {
  // info_of bridges the two item types: it puts an item's process information into its second
  // argument. One unreadable item fails the whole list, so a caller never takes a partial list for
  // a full one.
  UINT32 count = 0;
  if (const HRESULT counted = list.get_Count(&count); FAILED(counted)) {
    return Error{"the engine's process list could not be read: " + hresult_text(counted)};
  }
  std::vector<EngineProcess> processes;
  for (UINT32 index = 0; index < count; ++index) {
    ComPtr<Item> item;
    if (FAILED(list.GetValueAtIndex(index, item.GetAddressOf())) || !item) {
      return Error{"a process of the list could not be read"};
    }
    ComPtr<ICoreWebView2ProcessInfo> info;
    if (FAILED(info_of(*item.Get(), info))) return Error{"a process of the list could not be read"};
    auto process = process_of(info.Get());
    if (!process) return Error{process.error()};
    processes.push_back(process.value());
  }
  return processes;
}

}  // namespace

EngineProcesses engine_processes_of(ICoreWebView2ProcessInfoCollection& list) {
  return read_list<ICoreWebView2ProcessInfoCollection, ICoreWebView2ProcessInfo>(
      list, [](ICoreWebView2ProcessInfo& item, ComPtr<ICoreWebView2ProcessInfo>& info) {
        // The plain items are the process information already. Assigning the raw pointer adds a
        // reference, so item and info each release their own.
        info = &item;
        return S_OK;
      });
}

EngineProcesses engine_processes_of(ICoreWebView2ProcessExtendedInfoCollection& list) {
  return read_list<ICoreWebView2ProcessExtendedInfoCollection, ICoreWebView2ProcessExtendedInfo>(
      list, [](ICoreWebView2ProcessExtendedInfo& item, ComPtr<ICoreWebView2ProcessInfo>& info) {
        return item.get_ProcessInfo(info.GetAddressOf());
      });
}

bool list_engine_processes(ICoreWebView2Environment& environment,
                           std::function<void(EngineProcesses)> done) {
  // Interface ids are named: mingw's headers attach none to the interfaces (no __uuidof).
  ComPtr<ICoreWebView2Environment13> listing;
  if (SUCCEEDED(environment.QueryInterface(IID_ICoreWebView2Environment13,
                                           reinterpret_cast<void**>(listing.GetAddressOf())))) {
    // Shared because two places may need it: the completion handler, which can run after this
    // function has returned, and the failure branch below. After the move, done itself must not be
    // called.
    auto shared = std::make_shared<std::function<void(EngineProcesses)>>(std::move(done));
    const HRESULT asked = listing->GetProcessExtendedInfos(
        ProcessExtendedInfosListed::make([shared](
                                             HRESULT result,
                                             ICoreWebView2ProcessExtendedInfoCollection* list) {
          // A success code without a list counts as a failure too; E_POINTER then stands in, so
          // that the text does not report a success code.
          if (FAILED(result) || list == nullptr) {
            (*shared)(Error{"the engine did not list its processes: " +
                            hresult_text(FAILED(result) ? result : E_POINTER)});
          } else {
            (*shared)(engine_processes_of(*list));
          }
          return S_OK;
        }).Get());
    // The request itself was refused, so the error is reported here. The result is still true,
    // because done has had its answer.
    if (FAILED(asked)) {
      (*shared)(Error{"the engine did not list its processes: " + hresult_text(asked)});
    }
    return true;
  }
  // Reached only when the newer interface is missing. Here done runs before this function returns,
  // so a caller has to be ready for its answer during the call.
  ComPtr<ICoreWebView2Environment8> older;
  if (FAILED(environment.QueryInterface(IID_ICoreWebView2Environment8,
                                        reinterpret_cast<void**>(older.GetAddressOf())))) {
    return false;
  }
  ComPtr<ICoreWebView2ProcessInfoCollection> list;
  const HRESULT listed = older->GetProcessInfos(list.GetAddressOf());
  if (FAILED(listed) || !list) {
    done(Error{"the engine did not list its processes: " +
               hresult_text(FAILED(listed) ? listed : E_POINTER)});
  } else {
    done(engine_processes_of(*list.Get()));
  }
  return true;
}

// Tells "no renderers" from "renderers that could not be read": the first is a sum of 0, the
// second is no value. With two renderers, one of 100 MiB and one unreadable, the result is 100
// MiB; with both unreadable it is nothing.
std::optional<std::uint64_t> renderer_memory(
    const std::vector<EngineProcess>& processes,
    const std::function<std::optional<std::uint64_t>(std::uint32_t process_id)>& private_bytes) {
  std::uint64_t sum = 0;
  bool any_renderer = false;
  bool any_read = false;
  for (const auto& process : processes) {
    if (process.kind != COREWEBVIEW2_PROCESS_KIND_RENDERER) continue;
    any_renderer = true;
    if (const auto bytes = private_bytes(process.id)) {
      sum += *bytes;
      any_read = true;
    }
  }
  // A 0 here would look like a real reading of no memory in use.
  if (any_renderer && !any_read) return std::nullopt;
  return sum;
}

}  // namespace quorvia::platform::webview2
