/*
 * Serves an app::MediaBody as a read-only IStream that moves forward only. Read and CopyTo both
 * hold mutex_ and draw their bytes through read_locked, which advances position_ and drops body_
 * at the end or on a failure. Seek and Stat work from position_ and length_ alone, so they keep
 * answering after the body is gone.
 */
#include "platform/windows/webview2/media_body_stream.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "platform/windows/com_reference.hpp"

namespace quorvia::platform::webview2 {
namespace {

// What CopyTo moves at a time.
constexpr ULONG kCopyPiece = 64 * 1024;

}  // namespace

Microsoft::WRL::ComPtr<IStream> MediaBodyStream::make(std::unique_ptr<app::MediaBody> body) {
  // Failed allocation gives null here instead of an exception, which make passes on to its caller.
  auto* created = new (std::nothrow) MediaBodyStream(std::move(body));
  if (created == nullptr) return nullptr;
  // COM owns it from here: Release deletes it.
  return adopt<IStream>(created);
}

// The order of the members matters: body_ is declared before length_, so it is already filled when
// the length is asked for. A null body makes an empty stream.
MediaBodyStream::MediaBodyStream(std::unique_ptr<app::MediaBody> body)
    : body_(std::move(body)), length_(body_ ? body_->length() : 0) {
  // Without the marshaler the stream still answers IAgileObject; a caller that marshals it
  // anyway gets a proxy, slower but correct.
  CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), marshaler_.GetAddressOf());
}

HRESULT MediaBodyStream::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) ||
      IsEqualIID(id, IID_IStream) || IsEqualIID(id, IID_IAgileObject)) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  // The marshaler is aggregated, so references to its IMarshal count on this stream. If it could
  // not be created, the id is refused like an unknown one.
  if (IsEqualIID(id, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(id, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaBodyStream::AddRef() { return ++references_; }

ULONG MediaBodyStream::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT MediaBodyStream::Read(void* into, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (into == nullptr && size > 0) return STG_E_INVALIDPOINTER;
  const std::lock_guard lock(mutex_);
  // The caller may pass no counter, so the bytes are counted here. They are reported on a failure
  // too, since pieces may have arrived before it.
  ULONG got = 0;
  const HRESULT result = read_locked(static_cast<std::uint8_t*>(into), size, got);
  if (read != nullptr) *read = got;
  return result;
}

// As IStream says: S_OK while the piece is full, S_FALSE once the end left it short.
HRESULT MediaBodyStream::read_locked(std::uint8_t* into, ULONG size, ULONG& read) {
  read = 0;
  // The body may give less than was asked for, so the loop goes on until the buffer is full or the
  // body ends.
  while (read < size && body_) {
    const auto piece = body_->read(std::span(into + read, size - read));
    if (!piece) {
      // Dropping the body means the failure is reported once; later reads find no body and report
      // the end.
      body_.reset();
      return STG_E_READFAULT;
    }
    if (piece.value() == 0) {
      body_.reset();
      break;
    }
    read += static_cast<ULONG>(piece.value());
    position_ += piece.value();
  }
  // Closes the body with its last byte, without waiting for another read. Of 500 bytes read by
  // hundreds, the fifth read is full and returns S_OK but already drops the body; the sixth
  // returns S_FALSE with nothing.
  if (body_ && position_ >= length_) body_.reset();
  return read == size ? S_OK : S_FALSE;
}

HRESULT MediaBodyStream::Write(const void*, ULONG, ULONG* written) {
  if (written != nullptr) *written = 0;
  return STG_E_ACCESSDENIED;
}

HRESULT MediaBodyStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  const std::lock_guard lock(mutex_);
  std::uint64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = position_;
      break;
    case STREAM_SEEK_END:
      base = length_;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // Adding 1 before the negation keeps the smallest 64-bit value from overflowing. From base 100,
  // an offset of -101 gives 100 >= 100 and is refused, while -100 gives 99 and passes on as
  // position 0.
  const std::int64_t offset = move.QuadPart;
  // Before the start is no place at all.
  if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) >= base) return STG_E_INVALIDFUNCTION;
  // Unsigned arithmetic wraps a negative offset into place.
  if (base + static_cast<std::uint64_t>(offset) != position_) return STG_E_INVALIDFUNCTION;
  if (position != nullptr) position->QuadPart = position_;
  return S_OK;
}

HRESULT MediaBodyStream::SetSize(ULARGE_INTEGER) { return STG_E_ACCESSDENIED; }

HRESULT MediaBodyStream::CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                ULARGE_INTEGER* written) {
  if (read != nullptr) read->QuadPart = 0;
  if (written != nullptr) written->QuadPart = 0;
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  std::vector<std::uint8_t> buffer;
  // An exception must not leave a COM method, so lack of memory becomes a result code.
  try {
    buffer.resize(kCopyPiece);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::uint64_t left = size.QuadPart;
  // Held for the whole copy, so that no other read takes bytes out of its middle. The mutex is not
  // recursive: the target must not call back into this stream's reading or seeking.
  const std::lock_guard lock(mutex_);
  while (left > 0) {
    ULONG got = 0;
    // The minimum is taken in 64 bits, so a huge size is cut to one piece before the cast.
    const HRESULT result = read_locked(
        buffer.data(), static_cast<ULONG>(std::min<std::uint64_t>(left, kCopyPiece)), got);
    if (FAILED(result)) return result;
    if (read != nullptr) read->QuadPart += got;
    ULONG put = 0;
    const HRESULT wrote = target->Write(buffer.data(), got, &put);
    if (written != nullptr) written->QuadPart += put;
    if (FAILED(wrote)) return wrote;
    if (put < got) return STG_E_MEDIUMFULL;
    left -= got;
    // A short piece is the last one, and it has been written by now. This is what ends a copy
    // whose size exceeds the stream.
    if (result == S_FALSE) break;
  }
  return S_OK;
}

// Nothing is ever written: nothing to commit or to undo.
HRESULT MediaBodyStream::Commit(DWORD) { return S_OK; }
HRESULT MediaBodyStream::Revert() { return S_OK; }

HRESULT MediaBodyStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return STG_E_INVALIDFUNCTION;
}
HRESULT MediaBodyStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT MediaBodyStream::Stat(STATSTG* stat, DWORD) {
  // The flags are ignored because no name is given: the cleared structure leaves it null.
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = length_;
  stat->grfMode = STGM_READ | STGM_SHARE_DENY_WRITE;
  return S_OK;
}

// A second reader would need the file opened again.
HRESULT MediaBodyStream::Clone(IStream** copy) {
  if (copy != nullptr) *copy = nullptr;
  return E_NOTIMPL;
}

}  // namespace quorvia::platform::webview2
