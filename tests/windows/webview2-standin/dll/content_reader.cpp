#include "content_reader.hpp"

#include <objbase.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "text.hpp"

namespace standin {
namespace {

// What one Read asks for.
constexpr ULONG kPiece = 64 * 1024;

}  // namespace

ContentReader::ContentReader(Send send) : send_(std::move(send)), thread_([this] { run(); }) {}

ContentReader::~ContentReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ContentReader::read(int request, Microsoft::WRL::ComPtr<IStream> content) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({request, std::move(content)});
  }
  wake_.notify_all();
}

void ContentReader::run() {
  // A thread of the runtime's own, in the multithreaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const HRESULT result = job.content ? send_pieces(job) : S_OK;
    job.content.Reset();  // let go on this thread, as the runtime would
    send_({{"op", "respond_end"}, {"request", job.request}, {"hr", result}});
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.clear();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

// IStream's way: S_OK while there is more, S_FALSE (or nothing read) at the end.
HRESULT ContentReader::send_pieces(const Job& job) {
  // WebView2 rewinds the stream before it reads it.
  if (const HRESULT rewound = job.content->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
      FAILED(rewound)) {
    return rewound;
  }
  std::vector<std::uint8_t> buffer(kPiece);
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return E_ABORT;
    }
    ULONG got = 0;
    const HRESULT read = job.content->Read(buffer.data(), kPiece, &got);
    if (FAILED(read)) return read;
    if (got > kPiece) return E_UNEXPECTED;  // a stream that says it wrote past the buffer
    if (got > 0) {
      send_({{"op", "respond_body"},
             {"request", job.request},
             {"data", base64_encode(std::span<const std::uint8_t>(buffer.data(), got))}});
    }
    if (read != S_OK || got == 0) return S_OK;
  }
}

}  // namespace standin
