#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <string>

namespace quorvia::platform::webview2 {

// The options given to the WebView2 environment: extra browser arguments, the runtime version
// the SDK was made for, no single sign-on. The SDK's own class needs WRL's implements.h, which
// mingw-w64 does not have.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  static Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make(
      std::wstring browser_arguments, std::wstring target_version);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  EnvironmentOptions(std::wstring browser_arguments, std::wstring target_version);
  ~EnvironmentOptions() = default;

  std::atomic<ULONG> references_{1};
  std::wstring browser_arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace quorvia::platform::webview2
