/*
 * Turns touch edge swipes off by two independent routes: a registry policy for the current user
 * and a property of a single window. The window route only fetches the property store here and
 * leaves the write to a function that works on any store.
 */
#include "platform/windows/edge_swipe.hpp"

#include <objbase.h>
#include <propidl.h>
#include <propkey.h>
#include <shellapi.h>
#include <wrl/client.h>

#include "platform/windows/registry.hpp"

namespace quorvia::platform {
namespace {

constexpr std::wstring_view kEdgeUiPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\EdgeUI";

// System.EdgeGesture.DisableTouchWhenFullscreen; not every SDK's propkey.h has it.
constexpr PROPERTYKEY kDisableTouchWhenFullscreen = {
    {0x32CE38B2, 0x2C9A, 0x41B1, {0x9B, 0xC5, 0xB3, 0x78, 0x43, 0x94, 0xAA, 0x44}}, 2};

}  // namespace

bool write_edge_swipe_policy() {
  return write_current_user_dword(kEdgeUiPolicyKey, L"AllowEdgeSwipe", 0);
}

bool disable_edge_swipe_on(HWND window) {
  Microsoft::WRL::ComPtr<IPropertyStore> store;
  if (FAILED(SHGetPropertyStoreForWindow(window, IID_PPV_ARGS(&store)))) return false;
  return disable_edge_swipe_in(*store.Get());
}

bool disable_edge_swipe_in(IPropertyStore& store) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_BOOL;
  // A VT_BOOL true is VARIANT_TRUE, which is -1 and not 1.
  value.boolVal = VARIANT_TRUE;
  const bool set = SUCCEEDED(store.SetValue(kDisableTouchWhenFullscreen, value));
  PropVariantClear(&value);
  // Commits only after the value was accepted; both steps must succeed.
  return set && SUCCEEDED(store.Commit());
}

}  // namespace quorvia::platform
