#pragma once

#include <memory>
#include <string>

#include "com_object.hpp"
#include "event_list.hpp"
#include "session.hpp"

namespace standin {

// One environment: one connection to the engine, one Chromium behind it.
class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  Environment(std::shared_ptr<Session> session, std::wstring browser_version);

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                 EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

 private:
  std::shared_ptr<Session> session_;
  std::wstring browser_version_;
  // No new runtime is ever installed under a stand-in: kept, never raised.
  EventList<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_browser_version_available_;
};

}  // namespace standin
