/*
 * Puts a fixed set of flags on a settings object, the basic ones directly and the later ones
 * through newer, which asks for an interface by its id and gives null when it is not offered.
 */
#include "platform/windows/webview2/kiosk_settings.hpp"

#include <wrl/client.h>

namespace quorvia::platform::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// Interface ids are named: mingw's headers attach none to the interfaces (no __uuidof).
template <typename Interface>
ComPtr<Interface> newer(ICoreWebView2Settings* settings, const IID& id) {
  // QueryInterface hands over a counted reference, and the ComPtr releases it when the caller's if
  // block ends.
  ComPtr<Interface> found;
  if (FAILED(settings->QueryInterface(id, reinterpret_cast<void**>(found.GetAddressOf())))) {
    return nullptr;
  }
  return found;
}

}  // namespace

void apply_kiosk_settings(ICoreWebView2Settings* settings, bool zoom_hotkeys) {
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(zoom_hotkeys ? TRUE : FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // The three interfaces are asked for separately, so a runtime with the first but not the later
  // two still gets its accelerator keys switched off.
  if (auto keys = newer<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (auto pinch = newer<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  if (auto swipe = newer<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6)) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
}

}  // namespace quorvia::platform::webview2
