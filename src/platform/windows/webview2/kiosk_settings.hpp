#pragma once

#include <windows.h>

#include <WebView2.h>

namespace quorvia::platform::webview2 {

// The engine's own user interface switched off for a kiosk: developer tools, the default
// context menu, the status bar, the browser's accelerator keys (print, find, reload, back and
// forward, ...), swipe navigation and zoom (keys, wheel and pinch; keys and wheel only when
// `zoom_hotkeys` is false). Host objects stay out; web messages carry the page protocol. Each
// newer settings interface is asked for; a runtime without one keeps that setting's default.
void apply_kiosk_settings(ICoreWebView2Settings* settings, bool zoom_hotkeys);

}  // namespace quorvia::platform::webview2
