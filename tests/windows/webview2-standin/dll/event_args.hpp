/*
 * Declares the objects a host's handlers receive with the events of a web view. Each is a
 * reference-counted COM object holding copies of its values, so it stays readable for as long as
 * the host keeps a reference, even after the handler has returned. All of them carry the thread on
 * which they may be used, and their methods refuse calls from another. New-window requests alone
 * take an answer back: the raising side reads it with `handled()` once the shared deferrals report
 * the event done.
 */
#pragma once

#include <memory>
#include <string>

#include "deferral.hpp"

namespace standin {

// A posted value can be read in two ways: as JSON, which works for whatever was posted, or as
// plain text, which works for strings only.
class WebMessageReceivedArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // json: the JSON text of the posted value; is_string: whether the page posted a string.
  WebMessageReceivedArgs(DWORD thread, std::wstring source, std::string json, bool is_string);

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 private:
  DWORD thread_;
  std::wstring source_;
  // UTF-8, as the JSON library expects, unlike the source beside it, which is already wide text.
  std::string json_;
  // Tells a posted string from other values without parsing the JSON.
  bool is_string_;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowRequestedArgs(DWORD thread, std::wstring uri, bool user_initiated,
                         std::shared_ptr<Deferrals> deferrals);
  // For the raising side, not part of the COM interface. Final only once the event is done; read
  // earlier, it misses what a host sets under a deferral.
  bool handled() const { return handled_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  // put_NewWindow (showing the popup in a web view of the app's) and WindowFeatures are not
  // emulated: E_NOTIMPL.

 private:
  DWORD thread_;
  std::wstring uri_;
  bool user_initiated_;
  // False unless a handler says otherwise, so a host that does nothing leaves the request
  // unhandled.
  bool handled_ = false;
  // Shared, because each Deferral given out holds it too: the count has to outlive these arguments
  // if the host releases them before completing.
  std::shared_ptr<Deferrals> deferrals_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(DWORD thread, UINT64 navigation, bool error_page);

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation) override;

 private:
  DWORD thread_;
  // The number by which a host matches this event with the NavigationCompleted of the same
  // navigation.
  UINT64 navigation_;
  bool error_page_;
};

// Derives from the second version of the interface, which includes the first and adds
// get_HttpStatusCode.
class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(DWORD thread, UINT64 navigation, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS error, int http_status);

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation) override;
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override;

 private:
  DWORD thread_;
  UINT64 navigation_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS error_;
  // Kept apart from `success_`, since a server can answer with an error status and a navigation
  // can also fail without any HTTP answer.
  int http_status_;
};

// Second version of the interface as well: the kind comes from the first, while the reason, exit
// code and description were added by the second.
class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(DWORD thread, COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                    COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code);

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override;
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) override;
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override;
  // FrameInfosForFailedProcess is not emulated: E_NOTIMPL.

 private:
  DWORD thread_;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
  int exit_code_;
};

}  // namespace standin
