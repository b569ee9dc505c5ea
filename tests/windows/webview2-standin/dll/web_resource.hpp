/*
 * Declares the request, the response and the event arguments that a handler of
 * WebResourceRequested works with, and the plain form in which a response's head leaves for the
 * engine. The arguments own a reference to both objects, so these last as long as the event,
 * deferrals included. The methods called by the host are bound to the one thread given at
 * construction; response() and read_head serve the web view once the event is over.
 */
#pragma once

#include <memory>
#include <string>

#include "deferral.hpp"
#include "headers.hpp"

namespace standin {

// A mutable copy of what the engine reported: the setters change this object and send nothing.
class WebResourceRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  WebResourceRequest(DWORD thread, std::wstring uri, std::wstring method, ComPtr<IStream> content,
                     HeaderList headers);

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

 private:
  // Kept for the check at the start of the COM methods; the header collection gets the same id.
  DWORD thread_;
  std::wstring uri_;
  std::wstring method_;
  // Null when the request has no body.
  ComPtr<IStream> content_;
  ComPtr<RequestHeaders> headers_;
};

// Status, reason, headers and content can still be changed after a handler has set the response;
// what counts is their state when the event completes.
class WebResourceResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(DWORD thread, ComPtr<IStream> content, int status, std::wstring reason,
                      HeaderList headers);

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

 private:
  DWORD thread_;
  ComPtr<IStream> content_;
  // Sent as it stands when the event ends, with no link to the reason phrase: changing one leaves
  // the other.
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_;
};

// One object serves all handlers of one event, which is how a later one sees the response set by
// an earlier one.
class WebResourceRequestedArgs final
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  WebResourceRequestedArgs(DWORD thread, ComPtr<WebResourceRequest> request,
                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind,
                           std::shared_ptr<Deferrals> deferrals);
  // The response the handlers set, if any.
  ComPtr<ICoreWebView2WebResourceResponse> response() const { return response_; }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override;

 private:
  DWORD thread_;
  ComPtr<WebResourceRequest> request_;
  // Held by its interface, not as WebResourceResponse, since the host may supply its own
  // implementation.
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind_;
  // Shared with the web view, which completes the event through it after the handlers have
  // returned.
  std::shared_ptr<Deferrals> deferrals_;
};

// What of a response goes to the engine first: status, reason and headers (the content stream
// is read afterwards, on the reading thread).
struct ResponseHead {
  // What remains if the response does not tell its status.
  int status = 200;
  std::string reason;
  // UTF-8 name and value pairs, in order and with repeated names kept.
  std::vector<std::pair<std::string, std::string>> headers;
};
ResponseHead read_head(ICoreWebView2WebResourceResponse& response);

}  // namespace standin
