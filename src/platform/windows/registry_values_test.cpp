// The values the start-up steps write to the current user's hive: the auto-start value and the
// edge-swipe policy.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/autostart.hpp"
#include "platform/windows/edge_swipe.hpp"
#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

// A value as the registry holds it: its type and its raw bytes, so that the tests can check the
// terminator and the size as well as the content.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Asks twice: the first call has no buffer and only reports the size, the second fills a buffer of
// that size. RRF_RT_ANY accepts every type, which leaves the type for the test to check, and
// RRF_NOEXPAND keeps a REG_EXPAND_SZ string as stored. Returns nothing when either call fails, as
// for a missing key or value.
std::optional<StoredValue> read_value(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD size = 0;
  DWORD type = 0;
  if (RegGetValueW(root, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  StoredValue value{type, std::vector<BYTE>(size)};
  if (RegGetValueW(root, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, value.data.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size first reported for a string may allow for an extra terminator; the second call gives
  // the bytes really written.
  value.data.resize(size);
  return value;
}

TEST(AutostartTest, WritesTheQuotedExecutablePathAsAStringWithItsTerminator) {
  // Has to stand before the write: while it lives, HKEY_CURRENT_USER in this process leads to the
  // throwaway key, which the test then reads through hive.key().
  testing::CurrentUserRedirect hive;
  ASSERT_TRUE(hive.redirected());

  ASSERT_TRUE(register_run_value());

  wchar_t executable[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH * 4);
  ASSERT_GT(length, 0u);
  const std::wstring expected = L"\"" + std::wstring(executable, length) + L"\"";
  const auto stored =
      read_value(hive.key(), L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quorvia");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  // The size is checked apart from the text, because the string below is read only up to its first
  // NUL and would not show extra characters behind it. A path of 10 characters is 12 with its
  // quotes, so (12 + 1) * 2 = 26 bytes are expected.
  ASSERT_EQ(stored->data.size(), (expected.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(stored->data.data())), expected);
}

TEST(AutostartTest, RewritesTheValueOverWhateverWasThere) {
  testing::CurrentUserRedirect hive;
  ASSERT_TRUE(hive.redirected());
  const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Plants an older entry, creating the subkey on the way. The sizeof of the literal is in bytes
  // and counts its NUL, as a REG_SZ size must.
  ASSERT_EQ(RegSetKeyValueW(hive.key(), run, L"Quorvia", REG_SZ, L"\"C:\\old\\quorvia.exe\"",
                            sizeof(L"\"C:\\old\\quorvia.exe\"")),
            ERROR_SUCCESS);

  ASSERT_TRUE(register_run_value());

  const auto stored = read_value(hive.key(), run, L"Quorvia");
  ASSERT_TRUE(stored.has_value());
  const std::wstring text(reinterpret_cast<const wchar_t*>(stored->data.data()));
  EXPECT_EQ(text.find(L"old"), std::wstring::npos) << "the value follows the executable";
}

TEST(AutostartTest, QuotesThePathOrRefusesOneThatIsNotUnicode) {
  EXPECT_EQ(run_value_data(L"C:\\Program Files\\Quorvia\\quorvia.exe"),
            L"\"C:\\Program Files\\Quorvia\\quorvia.exe\"");
  // The escape is a character outside the basic plane, stored as the surrogate pair D83D DCFA: a
  // complete pair is accepted, unlike the lone half below.
  EXPECT_EQ(run_value_data(L"C:\\señal\\\U0001F4FA\\quorvia.exe"),
            L"\"C:\\señal\\\U0001F4FA\\quorvia.exe\"");
  EXPECT_EQ(run_value_data(L""), std::nullopt);
  // 0xD800 is a high surrogate and needs a low one after it; here an 'x' follows, so the path is
  // not well-formed UTF-16.
  const wchar_t unpaired[] = {L'C', L':', L'\\', 0xD800, L'x', 0};
  EXPECT_EQ(run_value_data(unpaired), std::nullopt);
}

TEST(EdgeSwipeTest, WritesTheUserPolicyThatSwitchesEdgeSwipesOff) {
  testing::CurrentUserRedirect hive;
  ASSERT_TRUE(hive.redirected());

  ASSERT_TRUE(write_edge_swipe_policy());

  const auto stored =
      read_value(hive.key(), L"SOFTWARE\\Policies\\Microsoft\\Windows\\EdgeUI", L"AllowEdgeSwipe");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
  // The DWORD 0 as its four bytes; comparing the whole vector checks the size too.
  EXPECT_EQ(stored->data, (std::vector<BYTE>{0, 0, 0, 0}));
}

// Wine answers S_OK to everything on a window's property store and keeps nothing, so the store
// is a recording one here.
class RecordingPropertyStore final : public IPropertyStore {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IPropertyStore)) {
      *out = static_cast<IPropertyStore*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The store lives on the test's stack, so the counts are fixed and nothing is ever deleted by a
  // Release. That is also why QueryInterface hands out the pointer without counting it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
  // Copies the type and the boolean member out of the value. The boolean means something only when
  // the type is VT_BOOL, so a test has to check both.
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    calls.push_back("set");
    set_key = key;
    set_type = value.vt;
    set_bool = value.boolVal;
    return set_answer;
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    calls.push_back("commit");
    return S_OK;
  }

  // The SetValue and Commit calls in the order they came; the other methods leave no trace here.
  std::vector<std::string> calls;
  PROPERTYKEY set_key{};
  VARTYPE set_type = VT_EMPTY;
  VARIANT_BOOL set_bool = VARIANT_FALSE;
  // What SetValue returns; a test changes it to play a store that refuses the value, which is
  // still recorded.
  HRESULT set_answer = S_OK;
};

TEST(EdgeSwipeTest, SetsTheFullScreenTouchPolicyOfTheWindowAndCommitsIt) {
  RecordingPropertyStore store;
  ASSERT_TRUE(disable_edge_swipe_in(store));
  EXPECT_EQ(store.calls, (std::vector<std::string>{"set", "commit"}));
  // System.EdgeGesture.DisableTouchWhenFullscreen.
  const GUID expected = {
      0x32CE38B2, 0x2C9A, 0x41B1, {0x9B, 0xC5, 0xB3, 0x78, 0x43, 0x94, 0xAA, 0x44}};
  EXPECT_TRUE(IsEqualGUID(store.set_key.fmtid, expected));
  EXPECT_EQ(store.set_key.pid, 2u);
  EXPECT_EQ(store.set_type, VT_BOOL);
  // VARIANT_TRUE is -1, not 1, so the value is compared with the constant.
  EXPECT_EQ(store.set_bool, VARIANT_TRUE);
}

// A failed SetValue has to end the attempt: the function answers false and the recorded calls stop
// at "set".
TEST(EdgeSwipeTest, AValueTheStoreRefusesIsNotCommitted) {
  RecordingPropertyStore store;
  store.set_answer = E_ACCESSDENIED;
  EXPECT_FALSE(disable_edge_swipe_in(store));
  EXPECT_EQ(store.calls, std::vector<std::string>{"set"});
}

}  // namespace
}  // namespace quorvia::platform
