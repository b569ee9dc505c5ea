#pragma once

#include <windows.h>
// windows.h first: objidl.h builds on it.
#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/media_response.hpp"

namespace quorvia::platform::webview2 {

// The content of a media answer for WebView2: reads the answer's stretch of the file in pieces as
// the runtime asks for them, so that the file never gathers in memory. The runtime reads it on a
// thread of its own: the stream is agile (free-threaded, no proxy back to the window's thread)
// and takes one call at a time. Forward only: a seek may only name where it stands (WebView2
// rewinds a stream before it reads it). The file is closed once its last byte has been read,
// since the runtime may keep the stream for as long as the page lives.
class MediaBodyStream final : public IStream {
 public:
  // Null when no COM object could be made (out of memory).
  static Microsoft::WRL::ComPtr<IStream> make(std::unique_ptr<app::MediaBody> body);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* from, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                       DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                         DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override;

 private:
  explicit MediaBodyStream(std::unique_ptr<app::MediaBody> body);
  ~MediaBodyStream() = default;

  // Fills `into` from the body; under mutex_.
  HRESULT read_locked(std::uint8_t* into, ULONG size, ULONG& read);

  std::atomic<ULONG> references_{1};
  // The free-threaded marshaler, aggregated: marshalled within the process, the stream is
  // handed over as it is.
  Microsoft::WRL::ComPtr<IUnknown> marshaler_;
  std::mutex mutex_;
  std::unique_ptr<app::MediaBody> body_;  // null once read to its end
  const std::uint64_t length_;
  std::uint64_t position_ = 0;
};

}  // namespace quorvia::platform::webview2
