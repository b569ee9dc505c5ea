/*
 * Implements the WebView2 environment options as a COM object that counts its own references. The
 * getters for text hand out fresh copies through copy_out and the setters store their own through
 * copy_in, so no string is shared with the caller. An object starts with a count of one, which
 * make passes to adopt, and the last Release deletes it.
 */
#include "platform/windows/webview2/environment_options.hpp"

#include <cstring>
#include <utility>

#include "platform/windows/com_reference.hpp"

namespace quorvia::platform::webview2 {
namespace {

// The caller frees the text with CoTaskMemFree.
HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  // The extra character is the terminator, which c_str provides for the copy: "ab" takes 6 bytes
  // with the 2-byte wchar_t of Windows. An empty text therefore still gives an allocated string,
  // not null.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

// Null and empty text are stored alike, so after a null put the getter returns an empty string.
std::wstring copy_in(LPCWSTR value) {
  return value == nullptr ? std::wstring() : std::wstring(value);
}

}  // namespace

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make(
    std::wstring browser_arguments, std::wstring target_version) {
  return adopt<ICoreWebView2EnvironmentOptions>(
      new EnvironmentOptions(std::move(browser_arguments), std::move(target_version)));
}

EnvironmentOptions::EnvironmentOptions(std::wstring browser_arguments, std::wstring target_version)
    : browser_arguments_(std::move(browser_arguments)),
      target_version_(std::move(target_version)) {}

HRESULT EnvironmentOptions::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ICoreWebView2EnvironmentOptions)) {
    *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    // The caller receives a reference of its own and must release it.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG EnvironmentOptions::AddRef() { return ++references_; }

ULONG EnvironmentOptions::Release() {
  // The result of the atomic decrement is kept: only one thread can see it reach zero, and the
  // member is gone after the delete.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return copy_out(browser_arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  browser_arguments_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return copy_out(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return copy_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  target_version_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

}  // namespace quorvia::platform::webview2
