/*
 * Checks how the two kinds of WebView2 process list become EngineProcess values, and how the
 * memory of the renderers is summed from such values. The COM side is played by fakes on the
 * test's stack: a FakeList hands out pointers to its items, and a FakeExtendedInfo leads back to a
 * FakeInfo, so both kinds of list can describe the same processes. The sum is tested without COM,
 * on plain pairs of id and kind, with a lambda answering for the memory of each process.
 */
#include "platform/windows/webview2/engine_process_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quorvia::platform::webview2 {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The test holds every fake: no reference counting.
template <typename Interface>
class Unowned : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts that do not reach zero: Release deletes nothing, so a fake may live on the stack
  // but must outlive whatever points to it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class FakeInfo final : public Unowned<ICoreWebView2ProcessInfo> {
 public:
  FakeInfo(INT32 id, COREWEBVIEW2_PROCESS_KIND kind, bool readable = true)
      : id_(id), kind_(kind), readable_(readable) {}
  HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* value) override {
    *value = id_;
    // The id is written even when the call fails, so only the result tells that the process is
    // unreadable.
    return readable_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  INT32 id_;
  COREWEBVIEW2_PROCESS_KIND kind_;
  bool readable_;
};

class FakeExtendedInfo final : public Unowned<ICoreWebView2ProcessExtendedInfo> {
 public:
  explicit FakeExtendedInfo(FakeInfo& info) : info_(info) {}
  HRESULT STDMETHODCALLTYPE get_ProcessInfo(ICoreWebView2ProcessInfo** info) override {
    *info = &info_;
    return S_OK;
  }
  // Refused on purpose of the fake: the expected values can be reached only without asking for
  // frames.
  HRESULT STDMETHODCALLTYPE get_AssociatedFrameInfos(ICoreWebView2FrameInfoCollection**) override {
    return E_NOTIMPL;
  }

 private:
  FakeInfo& info_;
};

// One template serves both collections, since they share the shape of get_Count and
// GetValueAtIndex and differ only in the item type.
template <typename Collection, typename Item>
class FakeList final : public Unowned<Collection> {
 public:
  explicit FakeList(std::vector<Item*> items) : items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    *value = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, Item** value) override {
    if (index >= items_.size()) return E_INVALIDARG;
    *value = items_[index];
    return S_OK;
  }

 private:
  std::vector<Item*> items_;
};

using FakeInfoList = FakeList<ICoreWebView2ProcessInfoCollection, ICoreWebView2ProcessInfo>;
using FakeExtendedList =
    FakeList<ICoreWebView2ProcessExtendedInfoCollection, ICoreWebView2ProcessExtendedInfo>;

TEST(EngineProcessMemoryTest, BothListsOfTheEnvironmentReadAsTheirProcesses) {
  FakeInfo browser(100, COREWEBVIEW2_PROCESS_KIND_BROWSER);
  FakeInfo renderer(104, COREWEBVIEW2_PROCESS_KIND_RENDERER);
  FakeInfo gpu(108, COREWEBVIEW2_PROCESS_KIND_GPU);
  // Vectors compare element by element, so the order of the list has to survive as well.
  const std::vector<EngineProcess> expected{{100, COREWEBVIEW2_PROCESS_KIND_BROWSER},
                                            {104, COREWEBVIEW2_PROCESS_KIND_RENDERER},
                                            {108, COREWEBVIEW2_PROCESS_KIND_GPU}};

  FakeInfoList older({&browser, &renderer, &gpu});
  const auto listed = engine_processes_of(older);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed.value(), expected);

  FakeExtendedInfo browser_more(browser), renderer_more(renderer), gpu_more(gpu);
  FakeExtendedList newer({&browser_more, &renderer_more, &gpu_more});
  const auto extended = engine_processes_of(newer);
  ASSERT_TRUE(extended) << extended.error();
  EXPECT_EQ(extended.value(), expected);
}

TEST(EngineProcessMemoryTest, AListWithAnUnreadableProcessIsAFailure) {
  FakeInfo renderer(104, COREWEBVIEW2_PROCESS_KIND_RENDERER);
  FakeInfo broken(112, COREWEBVIEW2_PROCESS_KIND_RENDERER, false);
  // The readable process comes first: a conversion that returned what it had so far, or skipped
  // the broken one, would give a list here instead of an error.
  FakeInfoList list({&renderer, &broken});
  const auto listed = engine_processes_of(list);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "a process of the list could not be read");
}

TEST(EngineProcessMemoryTest, OnlyTheRenderersThatCanBeReadCount) {
  // The sizes differ so that a wrong choice of processes shows in the sum: 300 and 120 make the
  // expected 420, and counting the browser too would make 510.
  const std::map<std::uint32_t, std::uint64_t> private_bytes{
      {1, 90 * kMiB}, {2, 300 * kMiB}, {3, 120 * kMiB}, {4, 200 * kMiB}, {5, 40 * kMiB}};
  const auto read = [&](std::uint32_t id) -> std::optional<std::uint64_t> {
    const auto found = private_bytes.find(id);
    // An id outside the map, such as 8 or 9 below, plays a process whose memory cannot be read.
    if (found == private_bytes.end()) return std::nullopt;
    return found->second;
  };
  const auto browser = COREWEBVIEW2_PROCESS_KIND_BROWSER;
  const auto renderer = COREWEBVIEW2_PROCESS_KIND_RENDERER;
  const auto gpu = COREWEBVIEW2_PROCESS_KIND_GPU;
  const auto utility = COREWEBVIEW2_PROCESS_KIND_UTILITY;
  // Zero and no value are different answers: without a renderer the sum is 0, but with renderers
  // of which none can be read there is no sum. One readable renderer is enough for a value.
  const struct {
    const char* what;
    std::vector<EngineProcess> processes;
    std::optional<std::uint64_t> sum;
  } cases[] = {
      {"the page's renderer and a frame's",
       {{1, browser}, {2, renderer}, {3, renderer}, {4, gpu}, {5, utility}},
       420 * kMiB},
      {"a renderer that ended meanwhile", {{1, browser}, {2, renderer}, {9, renderer}}, 300 * kMiB},
      {"no renderer at all", {{1, browser}, {4, gpu}}, 0},
      {"renderers that none can read", {{1, browser}, {8, renderer}, {9, renderer}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer_memory(c.processes, read), c.sum) << c.what;
}

}  // namespace
}  // namespace quorvia::platform::webview2
