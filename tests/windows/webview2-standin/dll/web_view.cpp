/*
 * Translates between the host's calls on the web view and the JSON messages of the engine. Host
 * calls check that the view is usable, check their arguments and send an op; where an answer is
 * due, a callback is registered under a call id first. Events come in through raise(), which
 * builds the arguments and runs the handlers. Resource and window requests carry a request id, and
 * are answered after the handlers and their deferrals have finished. The View shared with the
 * controller and settings decides when all this stops: once it is closed, no op goes out.
 */
#include "web_view.hpp"

#include <shlwapi.h>

#include <string>

#include "event_args.hpp"
#include "text.hpp"
#include "web_resource.hpp"

namespace standin {
namespace {

// WebView2 refuses what is no URI: an absolute URI starts with its scheme (RFC 3986).
bool has_scheme(std::wstring_view uri) {
  const auto colon = uri.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const wchar_t c = uri[i];
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (i == 0 ? !letter
               : !(letter || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.')) {
      return false;
    }
  }
  return true;
}

// A range check: it relies on the enum's values running without gaps from ALL to OTHER.
bool valid_context(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return context >= COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL &&
         context <= COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// A missing field and one that is not text both give an empty string, so callers need no error
// path.
std::wstring text_field(const json& event, const char* name) {
  const auto found = event.find(name);
  return found != event.end() && found->is_string() ? wide(found->get<std::string>()) : L"";
}

// An id the engine may give as text or as a number.
std::wstring id_field(const json& event, const char* name) {
  const auto found = event.find(name);
  if (found == event.end()) return L"";
  if (found->is_string()) return wide(found->get<std::string>());
  // The number's JSON form is its text: 7 becomes "7".
  if (found->is_number()) return wide(found->dump());
  return L"";
}

}  // namespace

// The settings are built from the member view_, as the parameter has been moved from by then;
// view_ must therefore be initialized before settings_.
WebView::WebView(std::shared_ptr<View> view, ComPtr<ICoreWebView2Environment> environment,
                 std::wstring user_agent)
    : view_(std::move(view)),
      environment_(std::move(environment)),
      settings_(make<Settings>(view_, std::move(user_agent))) {}

// The session was given a pointer to this object, so it has to forget it before the object goes.
// After close() there is nothing left to detach.
WebView::~WebView() {
  if (attached_) view_->session->detach(view_->controller);
}

// Until this call the session has no way to reach the web view, so no events arrive.
void WebView::attach() {
  attached_ = true;
  view_->session->attach(view_->controller, this);
}

// Ends the view once; a second call does nothing. From here on the calls of the host that ask
// usable() fail, on the settings too, since they share the View.
void WebView::close() {
  if (view_->closed) return;
  // Must come before closed is set: View::send drops whatever is sent after that, and the engine
  // would not hear of the closing.
  view_->send({{"op", "close_controller"}});
  view_->closed = true;
  if (attached_) view_->session->detach(view_->controller);
  // Keeps the destructor from detaching a second time.
  attached_ = false;
  // Closed: its handlers run no more, and WebView2 lets go of them.
  web_resource_requested_.clear();
  web_message_received_.clear();
  new_window_requested_.clear();
  content_loading_.clear();
  navigation_completed_.clear();
  process_failed_.clear();
}

// Entry point for the engine's events, told apart by "ev"; a name not listed here is ignored.
// Missing fields take the defaults given, but a field present with another type makes the JSON
// library throw, so the engine must keep to the types read here.
void WebView::raise(const json& event) {
  const ComPtr<WebView> keep(this);  // a handler may release the last reference
  const DWORD thread = view_->session->thread();
  ICoreWebView2* sender = this;
  const std::string name = event.value("ev", "");
  if (name == "web_resource_requested") {
    web_resource_requested(event);
  } else if (name == "web_message") {
    // With web messages off the page has no chrome.webview.postMessage: nothing arrives.
    if (!settings_->is("IsWebMessageEnabled")) return;
    // The message stays JSON text: isString tells the arguments whether the page posted a string
    // or another value.
    const auto args = make<WebMessageReceivedArgs>(thread, text_field(event, "source"),
                                                   event.value("json", std::string("null")),
                                                   event.value("isString", false));
    web_message_received_.raise(sender, args.Get());
  } else if (name == "new_window_requested") {
    new_window_requested(event);
  } else if (name == "content_loading") {
    const auto args = make<ContentLoadingArgs>(thread, event.value("navigationId", UINT64{0}),
                                               event.value("isErrorPage", false));
    content_loading_.raise(sender, args.Get());
  } else if (name == "navigation_completed") {
    // A message without these fields reads as a failed navigation with id, error status and HTTP
    // status 0.
    const auto args = make<NavigationCompletedArgs>(
        thread, event.value("navigationId", UINT64{0}), event.value("isSuccess", false),
        static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(event.value("webErrorStatus", 0)),
        event.value("httpStatusCode", 0));
    navigation_completed_.raise(sender, args.Get());
  } else if (name == "process_failed") {
    const auto args = make<ProcessFailedArgs>(
        thread, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(event.value("kind", 0)),
        static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(event.value("reason", 0)),
        event.value("exitCode", 0));
    process_failed_.raise(sender, args.Get());
  }
}

// Handlers first, then any deferral they took; then the engine gets the response the
// handlers set (`respond`, its content following from the reading thread), or lets the request
// go on to the network (`continue`).
void WebView::web_resource_requested(const json& event) {
  const DWORD thread = view_->session->thread();
  // The engine's id for this request; it goes back in the answer so that the engine can match the
  // two.
  const int request = event.value("request", 0);
  HeaderList headers;
  if (const auto list = event.find("headers"); list != event.end() && list->is_array()) {
    for (const auto& pair : *list) {
      // An entry that is not a pair of two strings is skipped, and the rest are kept.
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        headers.emplace_back(wide(pair[0].get<std::string>()), wide(pair[1].get<std::string>()));
      }
    }
  }
  ComPtr<IStream> body;
  if (const auto text = event.find("body"); text != event.end() && text->is_string()) {
    // Text that is not base64 leaves body null, just as a missing body does.
    if (const auto bytes = base64_decode(text->get<std::string>())) {
      // SHCreateMemStream copies the bytes, so the vector may go at the end of this block. It
      // returns a reference of its own, which adopt takes over.
      body = adopt(SHCreateMemStream(bytes->data(), static_cast<UINT>(bytes->size())));
    }
  }
  const auto resource = make<WebResourceRequest>(thread, text_field(event, "uri"),
                                                 text_field(event, "method"), body, headers);
  const auto deferrals = std::make_shared<Deferrals>();
  const auto args = make<WebResourceRequestedArgs>(
      thread, resource, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(event.value("context", 0)),
      static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(event.value(
          "sourceKind", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT))),
      deferrals);
  // The callback may run long after this method, when a deferral completes, so it holds the View
  // and not the web view, which may be gone by then.
  const std::shared_ptr<View> view = view_;
  // Set before the handlers run, so that it is in place whichever way the event ends.
  deferrals->on_done([view, args, request] {
    // Nobody is left to answer once the controller is closed or the browser process has gone.
    if (view->closed || view->session->browser_gone()) return;
    const auto response = args->response();
    // No handler set a response, or one set null again.
    if (!response) {
      view->send({{"op", "continue"}, {"request", request}});
      return;
    }
    const ResponseHead head = read_head(*response.Get());
    json headers = json::array();
    for (const auto& [name, value] : head.headers) headers.push_back(json::array({name, value}));
    // The head goes out before the content is handed over for reading, as the engine needs status
    // and headers first.
    view->send({{"op", "respond"},
                {"request", request},
                {"status", head.status},
                {"reason", head.reason},
                {"headers", headers}});
    ComPtr<IStream> content;
    // A failure counts as no content. read_content is still called, with a null stream, so the
    // request takes the same path as one with content.
    if (FAILED(response->get_Content(&content))) content.Reset();
    view->session->read_content(request, std::move(content));
  });
  web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  // Without this call the event could not complete when no handler took a deferral.
  deferrals->handlers_returned();
}

// Handlers first, then any deferral they took; then the engine learns whether the host handled
// the request (unhandled, the engine opens the window).
void WebView::new_window_requested(const json& event) {
  const int request = event.value("request", 0);
  const std::wstring uri = text_field(event, "uri");
  const auto deferrals = std::make_shared<Deferrals>();
  // The arguments outlive this method through the callback, so a handler with a deferral can still
  // mark the window as handled later.
  const auto args = make<NewWindowRequestedArgs>(view_->session->thread(), uri,
                                                 event.value("userInitiated", false), deferrals);
  const std::shared_ptr<View> view = view_;
  deferrals->on_done([view, args, request, uri] {
    if (view->closed || view->session->browser_gone()) return;
    // handled() is read at this point and not when the handlers return. The URI goes back along
    // with the decision, so the engine has what it needs to open the window itself.
    view->send({{"op", "new_window_decided"},
                {"request", request},
                {"handled", args->handled()},
                {"uri", utf8(uri)}});
  });
  new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  deferrals->handlers_returned();
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return hand_out(settings_, settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // The URI as last given to Navigate. The events handled in raise() do not change it, so a
  // redirect does not show here.
  return copy_out(source_, uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // The null test comes first because has_scheme would build a view from the pointer.
  if (uri == nullptr || !has_scheme(uri)) return E_INVALIDARG;
  // Updated at once, before the engine has loaded anything, and kept if the navigation then fails.
  source_ = uri;
  view_->send({{"op", "navigate"}, {"uri", utf8(uri)}});
  return S_OK;
}

// Like the other add and remove methods, it is a matter of this side alone: the handler goes into
// a list and the engine is not told.
HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                    EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return content_loading_.add(handler, token);
}

HRESULT WebView::remove_ContentLoading(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return content_loading_.remove(token);
}

HRESULT WebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return navigation_completed_.add(handler, token);
}

HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return navigation_completed_.remove(token);
}

HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                   EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return process_failed_.add(handler, token);
}

HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return process_failed_.remove(token);
}

// Returns as soon as the script is on its way; its id comes with the engine's answer, through the
// handler.
HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (script == nullptr) return E_INVALIDARG;
  const int call = view_->session->new_id();
  // Holds a reference to the handler until the answer has come, as the host may release its own
  // right after the call. It may be null, and then the answer is dropped.
  const ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> completed(handler);
  // Registered before the op is sent, so that the answer cannot arrive without its callback.
  view_->session->expect(call, [completed](const json& answer) {
    if (!completed) return;
    // If the connection ends first, the answer is null and hresult_of makes it
    // ERROR_INVALID_STATE, so the handler still hears of the end.
    const HRESULT result = hresult_of(answer);
    const std::wstring id = SUCCEEDED(result) ? id_field(answer, "id") : L"";
    // On failure the id is a null pointer and not an empty text. The pointer is good only during
    // the call, as id is a local.
    completed->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
  });
  view_->send({{"op", "add_script"}, {"call", call}, {"script", utf8(script)}});
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (id == nullptr) return E_INVALIDARG;
  // No answer is awaited: S_OK means that the op was sent, not that such a script existed.
  view_->send({{"op", "remove_script"}, {"id", utf8(id)}});
  return S_OK;
}

// Works like the method above, with an id per call, so several scripts can be pending and their
// answers may come in any order.
HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (script == nullptr) return E_INVALIDARG;
  const int call = view_->session->new_id();
  const ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> completed(handler);
  view_->session->expect(call, [completed](const json& answer) {
    if (!completed) return;
    const HRESULT result = hresult_of(answer);
    // The handler gets JSON text in every case: "null" when there is no answer or it has no
    // result, even beside a failed HRESULT.
    const std::wstring value =
        answer.is_object() ? wide(answer.value("json", std::string("null"))) : L"null";
    completed->Invoke(result, value.c_str());
  });
  view_->send({{"op", "execute_script"}, {"call", call}, {"script", utf8(script)}});
  return S_OK;
}

HRESULT WebView::Reload() {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  view_->send({{"op", "reload"}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR text) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (text == nullptr) return E_INVALIDARG;
  const std::string message = utf8(text);
  // Parsed only to check it, without exceptions; the text then goes out as the host wrote it.
  // {"a":1} passes, while a bare hello without quotes is E_INVALIDARG.
  if (!json::accept(message)) return E_INVALIDARG;
  view_->send({{"op", "post_message"}, {"json", message}, {"isString", false}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (text == nullptr) return E_INVALIDARG;
  // Makes the text a JSON string literal, so that both post methods send JSON: a"b becomes "a\"b".
  // With replace, bytes that are not valid UTF-8 turn into the replacement character instead of
  // making dump throw.
  const std::string literal = json(utf8(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  view_->send({{"op", "post_message"}, {"json", literal}, {"isString", true}});
  return S_OK;
}

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return web_message_received_.add(handler, token);
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return web_message_received_.remove(token);
}

HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return new_window_requested_.add(handler, token);
}

HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return new_window_requested_.remove(token);
}

// A handler alone does not choose the requests: that is the work of the filters below, which are
// sent to the engine.
HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return web_resource_requested_.add(handler, token);
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  return web_resource_requested_.remove(token);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  // A filter without source kinds is kept as nullopt, which is a different thing from one that
  // names kinds: neither removes the other.
  return add_filter(uri, context, std::nullopt);
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return remove_filter(uri, context, std::nullopt);
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  // The kinds are bit flags, held as an unsigned number so that single kinds can be taken out
  // later.
  return add_filter(uri, context, static_cast<std::uint32_t>(kinds));
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  return remove_filter(uri, context, static_cast<std::uint32_t>(kinds));
}

HRESULT WebView::add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                            std::optional<std::uint32_t> kinds) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // An empty set of kinds would be a filter for no source at all, so it is refused like an unknown
  // context.
  if (!valid_context(context) || (kinds && *kinds == 0)) return E_INVALIDARG;
  // A null URI is the empty filter, which matches nothing.
  const std::wstring text = uri == nullptr ? L"" : uri;
  // Equal filters are not merged: each add makes an entry of its own, which is what lets
  // remove_filter count them.
  filters_.push_back({text, context, kinds});
  // sourceKinds is null for a filter without kinds and their bits as a number otherwise.
  view_->send({{"op", "add_filter"},
               {"uri", utf8(text)},
               {"context", static_cast<int>(context)},
               {"sourceKinds", kinds ? json(*kinds) : json(nullptr)}});
  return S_OK;
}

// A filter added n times goes after n removals; one added for several source kinds stays for
// those not removed. A filter never added (or gone already) is E_INVALIDARG.
HRESULT WebView::remove_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                               std::optional<std::uint32_t> kinds) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  if (!valid_context(context) || (kinds && *kinds == 0)) return E_INVALIDARG;
  // Null is mapped as in add_filter, so a filter added with null can be removed with null.
  const std::wstring text = uri == nullptr ? L"" : uri;
  for (auto filter = filters_.begin(); filter != filters_.end(); ++filter) {
    if (filter->uri != text || filter->context != context ||
        filter->kinds.has_value() != kinds.has_value()) {
      continue;
    }
    if (kinds) {
      // Shares no kind with this entry, so a later one is tried. With kinds 5, removing 1 leaves
      // 4, and removing 4 after that leaves 0, which erases the entry; removing 2 would not match
      // at all.
      if ((*filter->kinds & *kinds) == 0) continue;
      *filter->kinds &= ~*kinds;
      // The erased iterator is not used again, as the method returns below without another step of
      // the loop.
      if (*filter->kinds == 0) filters_.erase(filter);
    } else {
      filters_.erase(filter);
    }
    // Sent only after a match, so the engine hears of no removal that failed here. It gets the
    // kinds the caller named, even if the entry held just some of them.
    view_->send({{"op", "remove_filter"},
                 {"uri", utf8(text)},
                 {"context", static_cast<int>(context)},
                 {"sourceKinds", kinds ? json(*kinds) : json(nullptr)}});
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  if (const HRESULT usable = view_->usable(); FAILED(usable)) return usable;
  // The environment given at construction; the web view holds a reference to it, so it stays alive
  // as long as the web view does.
  return hand_out(environment_, environment);
}

}  // namespace standin
