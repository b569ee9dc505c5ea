/*
 * Makes controllers and web resource responses for the host on top of one session with the engine.
 * Creating a controller is asynchronous: the objects are built at once, a request goes to the
 * engine under a call number, and the answer to that number runs the host's completion handler.
 * Faults found before the request is sent are returned directly, and the handler is then not run.
 * Each method first asks the session whether it is usable.
 */
#include "environment.hpp"

#include <cwchar>

#include "controller.hpp"
#include "text.hpp"
#include "web_resource.hpp"

namespace standin {
namespace {

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR, as WebView2 reads it: hexadecimal AARRGGBB, "0x" allowed,
// fewer than 8 digits meaning a leading 00 (transparent). White when unset or unreadable.
COREWEBVIEW2_COLOR initial_background() {
  COREWEBVIEW2_COLOR white{255, 255, 255, 255};
  const auto text = environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  if (!text || text->empty()) return white;
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(text->c_str(), &end, 16);
  // White if no digit was read at all, or if something follows the number, as in "FF00ZZ".
  if (end == text->c_str() || *end != L'\0') return white;
  // Takes one byte per channel from the top down: "FF336699" gives A FF, R 33, G 66, B 99, while
  // "336699" leaves A at 0. An unsigned long has 32 bits on Windows, so a larger number saturates
  // to FFFFFFFF, which is opaque white.
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                            static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

// The user agent of a Chromium-based WebView2 of that version on Windows.
std::wstring user_agent(const std::wstring& version) {
  const std::wstring major = version.substr(0, version.find(L'.'));
  return L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         L"Chrome/" +
         major + L".0.0.0 Safari/537.36 Edg/" + version;
}

}  // namespace

Environment::Environment(std::shared_ptr<Session> session, std::wstring browser_version)
    : session_(std::move(session)), browser_version_(std::move(browser_version)) {}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (const HRESULT usable = session_->usable(); FAILED(usable)) return usable;
  if (handler == nullptr) return E_POINTER;
  if (parent != HWND_MESSAGE && !IsWindow(parent)) return E_INVALIDARG;
  // A fault the engine was told to give "at once": returned here, no completion follows.
  if (!session_->controller_faults.empty()) {
    // Each queued fault serves one call, oldest first, so calls succeed again once the queue is
    // empty.
    const HRESULT fault = session_->controller_faults.front();
    session_->controller_faults.pop_front();
    return fault;
  }

  auto view = std::make_shared<View>();
  view->session = session_;
  view->controller = session_->new_id();
  // Wrapping `this` in a ComPtr adds a reference, which the web view can hold to keep this
  // environment alive.
  const auto web_view =
      make<WebView>(view, ComPtr<ICoreWebView2Environment>(this), user_agent(browser_version_));
  const auto controller = make<Controller>(view, web_view, parent, initial_background());
  const int call = session_->new_id();
  const ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completed(handler);
  // Registered before the request is sent, so the answer cannot arrive with nobody expecting it.
  // The captured pointers keep the controller and the host's handler alive until then.
  session_->expect(call, [controller, completed](const json& answer) {
    const HRESULT result = hresult_of(answer);
    if (FAILED(result)) {
      // Marks the view closed before the host hears of the failure; the host gets a null
      // controller.
      controller->abandon();
      completed->Invoke(result, nullptr);
      return;
    }
    // Has to come before Invoke: the host may use the controller inside its handler, and its
    // changes must follow the starting values, not be overwritten by them.
    controller->created();
    completed->Invoke(S_OK, controller.Get());
  });
  session_->send({{"op", "create_controller"},
                  {"controller", view->controller},
                  {"call", call},
                  {"bounds", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}},
                  {"visible", true}});
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (const HRESULT usable = session_->usable(); FAILED(usable)) return usable;
  if (response == nullptr) return E_POINTER;
  // A null reason or null headers count as empty text, since a string cannot be built from a null
  // pointer. The content stream may be null as well and is passed on as it is.
  return hand_out(make<WebResourceResponse>(session_->thread(), ComPtr<IStream>(content), status,
                                            reason == nullptr ? L"" : reason,
                                            parse_header_lines(headers == nullptr ? L"" : headers)),
                  response);
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  if (const HRESULT usable = session_->usable(); FAILED(usable)) return usable;
  return copy_out(browser_version_, version);
}

HRESULT Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) {
  if (const HRESULT usable = session_->usable(); FAILED(usable)) return usable;
  return new_browser_version_available_.add(handler, token);
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
  if (const HRESULT usable = session_->usable(); FAILED(usable)) return usable;
  return new_browser_version_available_.remove(token);
}

}  // namespace standin
