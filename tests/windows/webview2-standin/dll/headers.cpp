/*
 * Stores HTTP headers as an ordered list of name and value pairs and serves them through
 * WebView2's header interfaces. Header text becomes a list in parse_header_lines, a request or
 * response object takes the list over, and the helpers first_value, contains and iterate answer
 * lookups for both kinds of object. Enumeration hands out a HeaderIterator that owns the entries
 * chosen for it, so later changes to the collection do not reach it. The interface methods check
 * the calling thread before they look at their arguments, and pass that same thread on to the
 * iterators they create.
 */
#include "headers.hpp"

#include "text.hpp"

namespace standin {
namespace {

// E_BOUNDS, which mingw-w64's headers do not name.
constexpr HRESULT kPastTheEnd = static_cast<HRESULT>(0x8000000BL);

std::wstring_view trimmed(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  // A carriage return is stripped at the end only, which is what turns a CRLF line split at the
  // line feed into a plain one: " text/html\r" becomes "text/html". The result is a view into the
  // caller's text and lives no longer than it.
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// With several entries of one name, the earliest in the list wins. The output is cleared before
// the name is checked, so a null name or an absent header leaves null there and not an old
// pointer.
HRESULT first_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (name == nullptr) return E_INVALIDARG;
  for (const auto& [header, text] : headers) {
    if (same_name(header, name)) return copy_out(text, value);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// An absent header is a success with FALSE here, where first_value reports ERROR_NOT_FOUND. A null
// name fails before the output is written.
HRESULT contains(const HeaderList& headers, LPCWSTR name, BOOL* value) {
  if (value == nullptr) return E_POINTER;
  if (name == nullptr) return E_INVALIDARG;
  *value = FALSE;
  for (const auto& entry : headers) {
    if (same_name(entry.first, name)) *value = TRUE;
  }
  return S_OK;
}

// A null name selects every entry, so callers that need a name must reject null themselves. No
// match is not an error: the caller gets an iterator that has no current header.
HRESULT iterate(DWORD thread, const HeaderList& headers, LPCWSTR name,
                ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return E_POINTER;
  HeaderList chosen;
  for (const auto& entry : headers) {
    if (name == nullptr || same_name(entry.first, name)) chosen.push_back(entry);
  }
  return hand_out(make<HeaderIterator>(thread, std::move(chosen)), value);
}

}  // namespace

// Malformed lines are skipped without failing the rest. "A: 1\r\nbad\n: x\nB:\n" gives A with "1"
// and B with an empty value; "bad" has no colon and ": x" has no name. Order and duplicates are
// kept.
HeaderList parse_header_lines(std::wstring_view text) {
  HeaderList headers;
  while (!text.empty()) {
    const auto end = text.find(L'\n');
    const std::wstring_view line = trimmed(text.substr(0, end));
    // The last line may lack a line feed. Without the npos case, end + 1 would wrap to 0 and the
    // loop would take the same line for ever.
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 1);
    // The first colon separates, so later ones stay in the value: "Host: local:80" gives
    // "local:80".
    const auto colon = line.find(L':');
    if (line.empty() || colon == std::wstring_view::npos || colon == 0) continue;
    headers.emplace_back(std::wstring(trimmed(line.substr(0, colon))),
                         std::wstring(trimmed(line.substr(colon + 1))));
  }
  return headers;
}

HeaderIterator::HeaderIterator(DWORD thread, HeaderList headers)
    : thread_(thread), headers_(std::move(headers)) {}

// Gives both strings or neither. On success the caller owns them and frees them with
// CoTaskMemFree; on failure past the argument checks both outputs are null.
HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (name == nullptr || value == nullptr) return E_POINTER;
  *name = nullptr;
  *value = nullptr;
  if (position_ >= headers_.size()) return kPastTheEnd;
  if (const HRESULT copied = copy_out(headers_[position_].first, name); FAILED(copied))
    return copied;
  if (const HRESULT copied = copy_out(headers_[position_].second, value); FAILED(copied)) {
    // The name was already copied when the value failed, and the caller frees nothing after a
    // failure.
    CoTaskMemFree(*name);
    *name = nullptr;
    return copied;
  }
  return S_OK;
}

HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (has_current == nullptr) return E_POINTER;
  *has_current = position_ < headers_.size() ? TRUE : FALSE;
  return S_OK;
}

// The position stops at the list's size. With two headers the calls report TRUE, FALSE and FALSE
// again, and from the first FALSE on GetCurrentHeader returns kPastTheEnd.
HRESULT HeaderIterator::MoveNext(BOOL* has_next) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (has_next == nullptr) return E_POINTER;
  if (position_ < headers_.size()) ++position_;
  *has_next = position_ < headers_.size() ? TRUE : FALSE;
  return S_OK;
}

RequestHeaders::RequestHeaders(DWORD thread, HeaderList headers)
    : thread_(thread), headers_(std::move(headers)) {}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return first_value(headers_, name, value);
}

HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // Null would make iterate return every header instead of those of one name.
  if (name == nullptr) return E_INVALIDARG;
  return iterate(thread_, headers_, name, value);
}

HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return contains(headers_, name, value);
}

// A request holds one value per name: setting one replaces it.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  // An empty value is accepted; only an empty name or a null pointer is refused.
  if (name == nullptr || *name == L'\0' || value == nullptr) return E_INVALIDARG;
  for (auto& entry : headers_) {
    if (same_name(entry.first, name)) {
      // The entry keeps its place in the list and the spelling of its stored name.
      entry.second = value;
      return S_OK;
    }
  }
  headers_.emplace_back(name, value);
  return S_OK;
}

// Removes all entries of the name, and succeeds when there are none.
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (name == nullptr) return E_INVALIDARG;
  std::erase_if(headers_, [name](const auto& entry) { return same_name(entry.first, name); });
  return S_OK;
}

HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return iterate(thread_, headers_, nullptr, value);
}

ResponseHeaders::ResponseHeaders(DWORD thread, HeaderList headers)
    : thread_(thread), headers_(std::move(headers)) {}

// Adds without looking for the name, unlike SetHeader on a request, so a response can carry
// Set-Cookie twice. GetHeader then returns the first and GetHeaders walks both.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (name == nullptr || *name == L'\0' || value == nullptr) return E_INVALIDARG;
  headers_.emplace_back(name, value);
  return S_OK;
}

HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return contains(headers_, name, value);
}

HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return first_value(headers_, name, value);
}

HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  if (name == nullptr) return E_INVALIDARG;
  return iterate(thread_, headers_, name, value);
}

HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
  return iterate(thread_, headers_, nullptr, value);
}

}  // namespace standin
