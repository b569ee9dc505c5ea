/*
 * Carries one intercepted request from the engine to the host's handlers and their response back.
 * The event arguments hold the request and, once a handler has set it, a response; handlers read
 * and change these through COM getters and setters that first check the calling thread. When the
 * handlers and their deferrals are done, the web view takes the response from the arguments and
 * has read_head turn its status, reason and headers into plain UTF-8 data to send. The content
 * stream is left for a later step.
 */
#include "web_resource.hpp"

#include "text.hpp"

namespace standin {

// The header collection is built once, for the same thread as the request, and get_Headers hands
// out that one object, so a handler's changes to it are seen by the next handler.
WebResourceRequest::WebResourceRequest(DWORD thread, std::wstring uri, std::wstring method,
                                       ComPtr<IStream> content, HeaderList headers)
    : thread_(thread),
      uri_(std::move(uri)),
      method_(std::move(method)),
      content_(std::move(content)),
      headers_(make<RequestHeaders>(thread, std::move(headers))) {}

HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(uri_, uri);
}

HRESULT WebResourceRequest::put_Uri(LPCWSTR uri) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // Unlike the content, which may be null, the URI and the method must be texts; on null the old
  // one is kept.
  if (uri == nullptr) return E_INVALIDARG;
  uri_ = uri;
  return S_OK;
}

HRESULT WebResourceRequest::get_Method(LPWSTR* method) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(method_, method);
}

HRESULT WebResourceRequest::put_Method(LPCWSTR method) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (method == nullptr) return E_INVALIDARG;
  method_ = method;
  return S_OK;
}

HRESULT WebResourceRequest::get_Content(IStream** content) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(content_, content);
}

HRESULT WebResourceRequest::put_Content(IStream* content) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // The ComPtr takes its own reference and releases the stream it held. Null is accepted and
  // leaves the request without content.
  content_ = content;
  return S_OK;
}

HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(headers_, headers);
}

WebResourceResponse::WebResourceResponse(DWORD thread, ComPtr<IStream> content, int status,
                                         std::wstring reason, HeaderList headers)
    : thread_(thread),
      content_(std::move(content)),
      status_(status),
      reason_(std::move(reason)),
      headers_(make<ResponseHeaders>(thread, std::move(headers))) {}

HRESULT WebResourceResponse::get_Content(IStream** content) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(content_, content);
}

HRESULT WebResourceResponse::put_Content(IStream* content) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // The stream is held and not read here, so its position when it is finally read is wherever the
  // host left it.
  content_ = content;
  return S_OK;
}

HRESULT WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(headers_, headers);
}

HRESULT WebResourceResponse::get_StatusCode(int* status) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT WebResourceResponse::put_StatusCode(int status) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // Any number is taken; there is no check against the range of HTTP status codes.
  status_ = status;
  return S_OK;
}

HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return copy_out(reason_, reason);
}

HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // Null counts as an empty phrase here, where the request's text setters refuse it.
  reason_ = reason == nullptr ? L"" : reason;
  return S_OK;
}

// The response starts out null. A null response at the end means that no handler answered and the
// request goes on.
WebResourceRequestedArgs::WebResourceRequestedArgs(
    DWORD thread, ComPtr<WebResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind,
    std::shared_ptr<Deferrals> deferrals)
    : thread_(thread),
      request_(std::move(request)),
      context_(context),
      source_kind_(source_kind),
      deferrals_(std::move(deferrals)) {}

HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(request_, request);
}

HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return hand_out(response_, response);
}

HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // A later handler's response replaces an earlier one's, and null takes it back, which lets the
  // request continue to the network.
  response_ = response;
  return S_OK;
}

HRESULT WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // A new Deferral for each call, all of them over the Deferrals the web view created for this
  // event, so several handlers can hold it open independently.
  return hand_out(make<Deferral>(thread_, deferrals_), deferral);
}

HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (context == nullptr) return E_POINTER;
  *context = context_;
  return S_OK;
}

HRESULT WebResourceRequestedArgs::get_RequestedSourceKind(
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (kind == nullptr) return E_POINTER;
  *kind = source_kind_;
  return S_OK;
}

// Goes through the public interface because a handler may set any object that implements it. A
// getter that fails is no error here: the head keeps its default for that part. Call it on the
// response's thread, since the getters of WebResourceResponse check for it.
ResponseHead read_head(ICoreWebView2WebResourceResponse& response) {
  ResponseHead head;
  response.get_StatusCode(&head.status);
  LPWSTR reason = nullptr;
  if (SUCCEEDED(response.get_ReasonPhrase(&reason))) head.reason = utf8(reason);
  // Outside the test above, as freeing null does nothing and reason starts as null.
  CoTaskMemFree(reason);

  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  // Success alone is not enough: the pointers are tested as well, and without a collection or
  // iterator the head simply has no headers.
  if (SUCCEEDED(response.get_Headers(&headers)) && headers &&
      SUCCEEDED(headers->GetIterator(&iterator)) && iterator) {
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      // Declared inside the loop so that each round starts from null and frees only the texts it
      // was given.
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value))) {
        // Appended as pairs in the iterator's order, so a name that occurs twice, such as
        // Set-Cookie, stays two headers.
        head.headers.emplace_back(utf8(name), utf8(value));
      }
      CoTaskMemFree(name);
      CoTaskMemFree(value);
      BOOL next = FALSE;
      // A failed step must end the loop, or the same header could be read forever. The value in
      // next is not needed, as the loop's condition asks again.
      if (FAILED(iterator->MoveNext(&next))) break;
    }
  }
  return head;
}

}  // namespace standin
