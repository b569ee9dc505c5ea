/*
 * Answers the host's questions about one event from values fixed when the arguments were made;
 * only the handled flag of a new-window request can change afterwards. Each getter checks first
 * that it is called on the thread given to the constructor, then the out pointer, then copies the
 * value out. Plain values go through one shared template and texts through `copy_out`. A
 * new-window request also hands out deferrals, which let the host decide after its handler has
 * returned.
 */
#include "event_args.hpp"

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace standin {

namespace {
// Shared body of the getters for plain values. On a failed check `*out` is left untouched. The
// cast lets the kept type differ from the one the interface asks for; texts cannot come this way,
// as they need memory of their own.
template <typename Value, typename Out>
HRESULT give(DWORD thread, Value value, Out* out) {
  if (const HRESULT usable = on_thread(thread); FAILED(usable)) return usable;
  if (out == nullptr) return E_POINTER;
  *out = static_cast<Out>(value);
  return S_OK;
}
}  // namespace

// The JSON text and the string flag are taken as given and not compared here;
// TryGetWebMessageAsString checks both when it is asked.
WebMessageReceivedArgs::WebMessageReceivedArgs(DWORD thread, std::wstring source, std::string json,
                                               bool is_string)
    : thread_(thread), source_(std::move(source)), json_(std::move(json)), is_string_(is_string) {}

HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* source) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(source_, source);
}

// Gives the JSON form whatever was posted, so a posted string hi comes back with its quotes, as
// "hi".
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* json) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(json_, json);
}

HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* text) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // The result is cleared right after this check, so a host that ignores the E_INVALIDARG below
  // finds null, not an old pointer.
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  if (!is_string_) return E_INVALIDARG;  // the page posted something else than a string
  // The last argument turns exceptions off, as none may cross a COM call. Text that does not parse
  // gives a discarded value, which is not a string and so ends in E_INVALIDARG. Parsing also
  // removes the quotes and escapes: "a\nb" in JSON becomes two lines.
  const auto value = nlohmann::json::parse(json_, nullptr, false);
  if (!value.is_string()) return E_INVALIDARG;
  return copy_out(value.get<std::string>(), text);
}

// The deferrals are shared with whoever raises the event, who sets there what happens once the
// event is done.
NewWindowRequestedArgs::NewWindowRequestedArgs(DWORD thread, std::wstring uri, bool user_initiated,
                                               std::shared_ptr<Deferrals> deferrals)
    : thread_(thread),
      uri_(std::move(uri)),
      user_initiated_(user_initiated),
      deferrals_(std::move(deferrals)) {}

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(uri_, uri);
}

HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** window) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (window == nullptr) return E_POINTER;
  *window = nullptr;  // never set: put_NewWindow is not emulated
  return S_OK;
}

HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // May be called more than once, and the last value counts. With a deferral taken, the host can
  // still set it after its handler has returned, until it completes the deferral.
  handled_ = handled != FALSE;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) {
  return give(thread_, handled_ ? TRUE : FALSE, handled);
}

HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* user_initiated) {
  return give(thread_, user_initiated_ ? TRUE : FALSE, user_initiated);
}

HRESULT NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // Making the object is what counts the deferral as outstanding, and each call makes a new one.
  // After two calls the event is done only when both have been completed and the handlers have
  // returned.
  return hand_out(make<Deferral>(thread_, deferrals_), deferral);
}

ContentLoadingArgs::ContentLoadingArgs(DWORD thread, UINT64 navigation, bool error_page)
    : thread_(thread), navigation_(navigation), error_page_(error_page) {}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* error_page) {
  return give(thread_, error_page_ ? TRUE : FALSE, error_page);
}

HRESULT ContentLoadingArgs::get_NavigationId(UINT64* navigation) {
  return give(thread_, navigation_, navigation);
}

// Success, error status and HTTP status are kept side by side and none is derived from another, so
// the caller has to pass values that agree.
NavigationCompletedArgs::NavigationCompletedArgs(DWORD thread, UINT64 navigation, bool success,
                                                 COREWEBVIEW2_WEB_ERROR_STATUS error,
                                                 int http_status)
    : thread_(thread),
      navigation_(navigation),
      success_(success),
      error_(error),
      http_status_(http_status) {}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
  return give(thread_, success_ ? TRUE : FALSE, success);
}

// Answers S_OK for a failed navigation too: the HRESULT tells only whether the getter worked, the
// navigation's own outcome is in the value.
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) {
  return give(thread_, error_, error);
}

HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* navigation) {
  return give(thread_, navigation_, navigation);
}

HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* status) {
  return give(thread_, http_status_, status);
}

// Kind and reason arrive already as WebView2's enumeration values; nothing is translated or
// checked here.
ProcessFailedArgs::ProcessFailedArgs(DWORD thread, COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                     COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code)
    : thread_(thread), kind_(kind), reason_(reason), exit_code_(exit_code) {}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  return give(thread_, kind_, kind);
}

HRESULT ProcessFailedArgs::get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) {
  return give(thread_, reason_, reason);
}

HRESULT ProcessFailedArgs::get_ExitCode(int* exit_code) {
  return give(thread_, exit_code_, exit_code);
}

// WebView2 describes only some kinds of process (utility processes) and leaves the rest empty.
HRESULT ProcessFailedArgs::get_ProcessDescription(LPWSTR* description) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(std::wstring_view(), description);
}

}  // namespace standin
