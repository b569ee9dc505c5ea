/*
 * Declares the COM object through which host code drives one web view and hears back from it. Host
 * calls arrive through the ICoreWebView2 methods, while engine events arrive as JSON through the
 * EventTarget side. Both sides share the view, the current source, the request filters and one
 * handler list per event type. The object takes events between attach() and close().
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com_object.hpp"
#include "event_list.hpp"
#include "settings.hpp"
#include "view.hpp"

namespace standin {

// The CoreWebView2 of one controller, up to ICoreWebView2_22: navigation, scripts, web
// messages, the WebResourceRequested filters and the events the engine raises for it.
class WebView final : public ComObject<ICoreWebView2_22>, public EventTarget {
 public:
  // The web view shares ownership of the view and holds a COM reference to the environment, so
  // both stay alive at least as long as it keeps these members.
  WebView(std::shared_ptr<View> view, ComPtr<ICoreWebView2Environment> environment,
          std::wstring user_agent);
  ~WebView() override;

  // The controller was created: events reach this web view from now on.
  void attach();
  // The controller was closed: no more events, handlers released.
  void close();
  // The reference is borrowed from settings_ and takes no COM reference, so it must not be used
  // after this web view is gone.
  const Settings& settings() const { return *settings_.Get(); }

  // EventTarget
  void raise(const json& event) override;

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  // By the WebView2 convention the string is allocated for the caller, who frees it with
  // CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  // Each add_ method hands out a token, and only the remove_ method of the same event can make use
  // of it.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  // The script's id reaches the host through the completion handler; it is what
  // RemoveScriptToExecuteOnDocumentCreated takes.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  // In WebView2 the page sees the parsed value here, but plain text with PostWebMessageAsString:
  // {"a":1} arrives as an object from the first and as a string from the second.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  // In WebView2 a WebResourceRequested handler alone receives nothing; a request must also match a
  // filter.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  // ICoreWebView2_2
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  // ICoreWebView2_22
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;

 private:
  // The uri is an owned copy because the caller's LPCWSTR need not outlive the call. An empty
  // kinds differs from every number, so the same uri and context with no kinds and with kinds 1
  // are two distinct filters.
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    // The source kinds of the newer call; none for the old one.
    std::optional<std::uint32_t> kinds;
  };

  HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                     std::optional<std::uint32_t> kinds);
  HRESULT remove_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        std::optional<std::uint32_t> kinds);
  void web_resource_requested(const json& event);
  void new_window_requested(const json& event);

  std::shared_ptr<View> view_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<Settings> settings_;
  // Starts false because the object exists before its controller has been created.
  bool attached_ = false;
  std::wstring source_ = L"about:blank";
  std::vector<Filter> filters_;
  // Each list holds host handlers, which may themselves refer back to this web view; releasing
  // them on close breaks such reference cycles.
  EventList<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventList<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventList<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

}  // namespace standin
