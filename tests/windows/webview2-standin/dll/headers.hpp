#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com_object.hpp"

namespace standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines (CRLF or LF), as CreateWebResourceResponse takes its headers.
HeaderList parse_header_lines(std::wstring_view text);

// Walks a copy of the headers taken when it was made.
class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  HeaderIterator(DWORD thread, HeaderList headers);

  // Does not advance; MoveNext does that.
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

 private:
  DWORD thread_;
  HeaderList headers_;
  // Index of the current header; equal to the list's size once the walk is over, and at once for
  // an empty list.
  std::size_t position_ = 0;
};

// Headers that a client can replace by name or remove.
class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  RequestHeaders(DWORD thread, HeaderList headers);
  // A reference into this object: a later SetHeader or RemoveHeader changes what it shows.
  const HeaderList& list() const { return headers_; }

  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  DWORD thread_;
  HeaderList headers_;
};

// Headers that a client can only add to, so a name may occur more than once.
class ResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeaders(DWORD thread, HeaderList headers);
  const HeaderList& list() const { return headers_; }

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  // The thread the methods accept, also given to the iterators made here.
  DWORD thread_;
  HeaderList headers_;
};

}  // namespace standin
