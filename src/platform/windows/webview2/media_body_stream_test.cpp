/*
 * Checks MediaBodyStream against a fake file whose bytes follow from their offsets, so that any
 * stretch can be computed and compared. Each stream owns a MediaBody, which owns the FakeFile, and
 * the file's destructor sets a flag of the test: that shows when the stream lets go of it. The
 * tests cover reading in pieces, use from another apartment, seeking, a failing file and CopyTo.
 */
#include "platform/windows/webview2/media_body_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/com_reference.hpp"
#include "platform/windows/unique_handle.hpp"

namespace quorvia::platform::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// The shell's thread: a single-threaded apartment.
class MediaBodyStreamTest : public ::testing::Test {
 protected:
  // S_OK and not S_FALSE: the thread must not have been initialized before. TearDown undoes
  // exactly this call.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// A file of `size` bytes (byte i holds i % 251), read from `start` on; it says when it is closed
// and can fail once `fail_at` bytes of it have been read.
class FakeFile final : public platform::FileReader {
 public:
  FakeFile(std::uint64_t size, std::uint64_t start, bool* closed,
           std::optional<std::uint64_t> fail_at = std::nullopt)
      : size_(size), at_(start), closed_(closed), fail_at_(fail_at) {}
  ~FakeFile() override { *closed_ = true; }
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // At the end of the file this is 0, which the stream takes as its end.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - at_));
    // The limit is an offset in the file, and a piece that would cross it fails whole, with
    // nothing delivered. A piece ending exactly on it still succeeds.
    if (fail_at_ && at_ + n > *fail_at_) return Error{"The device is not ready. (os error 21)"};
    // 251 does not divide the usual powers of two, so a lost or repeated piece shifts the pattern:
    // 4096 bytes move it by 80.
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((at_ + i) % 251);
    at_ += n;
    return n;
  }
  Result<void> skip_to(std::uint64_t offset) override {
    at_ = std::min(offset, size_);
    return {};
  }

 private:
  std::uint64_t size_;
  std::uint64_t at_;
  bool* closed_;
  std::optional<std::uint64_t> fail_at_;
};

// Start is an offset in the file, not in the stream: for 30,000 the first byte is 30,000 % 251 =
// 131.
std::vector<std::uint8_t> expected(std::uint64_t start, std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint64_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>((start + i) % 251);
  return bytes;
}

ComPtr<IStream> stream_over(std::uint64_t size, std::uint64_t start, std::uint64_t length,
                            bool* closed, std::optional<std::uint64_t> fail_at = std::nullopt) {
  // The flag is written when the file is destroyed, so it must outlive the stream.
  return MediaBodyStream::make(std::make_unique<app::MediaBody>(
      std::make_unique<FakeFile>(size, start, closed, fail_at), length));
}

// The whole stream, read as WebView2 does: rewound, then Read until it says the end.
std::vector<std::uint8_t> read_all(IStream& stream, ULONG piece) {
  // The stream accepts this seek only while it stands at 0, so read_all needs a stream from which
  // nothing has been read.
  EXPECT_EQ(stream.Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> buffer(piece);
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream.Read(buffer.data(), piece, &got);
    EXPECT_TRUE(result == S_OK || result == S_FALSE) << std::hex << result;
    // Full pieces until the end; the end is the first short one.
    EXPECT_EQ(result == S_OK, got == piece);
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    if (result != S_OK) return all;
  }
}

TEST_F(MediaBodyStreamTest, ReadsItsStretchInPiecesOfAnySizeAndClosesTheFileAtTheEnd) {
  // The sizes reach the end in different ways. 1 and 7 divide 50,001, so a last empty read tells
  // the end; 4096 leaves a short piece of 849 bytes, and the largest takes everything in one short
  // read.
  for (const ULONG piece : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    bool closed = false;
    // The stretch ends at 80,001, before the end of the file, so the reading has to stop at the
    // body's length.
    const auto stream = stream_over(100'000, 30'000, 50'001, &closed);
    ASSERT_TRUE(stream);
    EXPECT_EQ(read_all(*stream.Get(), piece), expected(30'000, 50'001)) << piece;
    EXPECT_TRUE(closed) << "the runtime may keep the stream: the file goes at its end";
    // Starts at 1 so that the 0 expected below must have been written by Read.
    ULONG got = 1;
    std::uint8_t byte;
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
  }
}

TEST_F(MediaBodyStreamTest, IsAgileAndReadOnAnotherThreadAsTheRuntimeDoes) {
  bool closed = false;
  const auto stream = stream_over(10'000, 0, 10'000, &closed);
  ComPtr<IUnknown> agile;
  EXPECT_EQ(
      stream->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(agile.GetAddressOf())),
      S_OK);
  // Marshalled to a thread of another apartment it stays itself: no proxy to this thread.
  struct Shared {
    IStream* carrier = nullptr;
    IStream* arrived = nullptr;
    std::vector<std::uint8_t> read;
    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  };
  // Shared with the thread, because after a timeout the detached thread may outlive this test.
  const auto shared = std::make_shared<Shared>();
  ASSERT_TRUE(shared->done.valid());
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, stream.Get(), &shared->carrier),
            S_OK);
  std::thread reader([shared] {
    // A multithreaded apartment, unlike the test's own, so the interface really has to be
    // marshalled.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(shared->carrier, IID_IStream,
                                                 reinterpret_cast<void**>(&shared->arrived)))) {
      shared->read = read_all(*shared->arrived, 4096);
      // Released before the apartment closes. The pointer stays behind only to be compared, while
      // the test still holds the stream.
      shared->arrived->Release();
    }
    CoUninitialize();
    // Set last, so the test's thread goes on handling messages until the other apartment has been
    // closed.
    SetEvent(shared->done.get());
  });
  // A proxy would call back into this thread: its messages flow meanwhile, so that a stream that
  // is not agile fails the checks below instead of hanging here.
  const HANDLE done = shared->done.get();
  const ULONGLONG deadline = GetTickCount64() + 20'000;
  // Wakes for the event, for a message or after 100 ms, so the deadline is checked even when
  // nothing arrives.
  while (MsgWaitForMultipleObjects(1, &done, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
    if (GetTickCount64() > deadline) {
      // A std::thread destroyed while still joinable would end the whole program.
      reader.detach();
      FAIL() << "the reading thread did not finish";
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  reader.join();
  // The same address proves that the other thread got the stream itself and not a proxy.
  EXPECT_EQ(shared->arrived, stream.Get());
  EXPECT_EQ(shared->read, expected(0, 10'000));
}

TEST_F(MediaBodyStreamTest, SeeksOnlyToWhereItStandsAndTellsItsLength) {
  bool closed = false;
  const auto stream = stream_over(1'000, 200, 500, &closed);
  ULARGE_INTEGER at{};
  LARGE_INTEGER offset{};
  EXPECT_EQ(stream->Seek(offset, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 0u);
  std::uint8_t buffer[100];
  ULONG got = 0;
  // Moves the stream to 100, the one position that the seeks below may name. It can be reached as
  // 100 from the start, 0 from here or 500 - 400 from the end; -101 from here would lie before the
  // start.
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);

  struct Case {
    LONGLONG offset;
    DWORD origin;
    HRESULT result;
  };
  for (const Case& seek :
       {Case{100, STREAM_SEEK_SET, S_OK}, Case{0, STREAM_SEEK_CUR, S_OK},
        Case{-400, STREAM_SEEK_END, S_OK}, Case{0, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION},
        Case{1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION},
        Case{-101, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION},
        Case{0, STREAM_SEEK_END, STG_E_INVALIDFUNCTION}, Case{100, 7, STG_E_INVALIDFUNCTION}}) {
    offset.QuadPart = seek.offset;
    // A value that no seek gives, so a success has to write the position.
    at.QuadPart = 12345;
    EXPECT_EQ(stream->Seek(offset, seek.origin, &at), seek.result)
        << seek.offset << " from " << seek.origin;
    if (seek.result == S_OK) {
      EXPECT_EQ(at.QuadPart, 100u);
    }
  }

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  // The length of the stretch, not the 1,000 bytes of the file.
  EXPECT_EQ(stat.cbSize.QuadPart, 500u);
  EXPECT_EQ(stat.pwcsName, nullptr);
  ULONG written = 1;
  EXPECT_EQ(stream->Write(buffer, 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
}

TEST_F(MediaBodyStreamTest, AFileThatFailsFailsTheReadAndIsClosed) {
  bool closed = false;
  const auto stream = stream_over(10'000, 0, 10'000, &closed, 5'000);
  std::vector<std::uint8_t> buffer(4096);
  ULONG got = 0;
  // The first piece ends at 4,096, below the limit of 5,000; the second would reach 8,192 and
  // fails.
  ASSERT_EQ(stream->Read(buffer.data(), 4096, &got), S_OK);
  EXPECT_EQ(stream->Read(buffer.data(), 4096, &got), STG_E_READFAULT);
  EXPECT_TRUE(closed);
  // The body went with the failure, so the stream now reports its end and not the error again.
  EXPECT_EQ(stream->Read(buffer.data(), 4096, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

TEST_F(MediaBodyStreamTest, CopiesItselfToAnotherStream) {
  bool closed = false;
  const auto stream = stream_over(300'000, 1, 200'000, &closed);
  IStream* raw = nullptr;
  // TRUE lets the target free its memory with its last reference, which adopt takes over.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
  const ComPtr<IStream> target = adopt(raw);
  ULARGE_INTEGER all{};
  // Asks for more than there is, so the end of the stream stops the copy: three pieces of 65,536
  // bytes, then a short one of 3,392.
  all.QuadPart = ~0ull;
  ULARGE_INTEGER read{};
  ULARGE_INTEGER written{};
  ASSERT_EQ(stream->CopyTo(target.Get(), all, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 200'000u);
  EXPECT_EQ(written.QuadPart, 200'000u);
  // Larger than the copy, so that surplus bytes would show in the comparison.
  std::vector<std::uint8_t> copied(300'000);
  ULONG got = 0;
  // The writing left the target at its end, so it has to be rewound before it is read.
  ASSERT_EQ(target->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  target->Read(copied.data(), static_cast<ULONG>(copied.size()), &got);
  copied.resize(got);
  EXPECT_EQ(copied, expected(1, 200'000));
}

}  // namespace
}  // namespace quorvia::platform::webview2
