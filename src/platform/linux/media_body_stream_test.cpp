/*
 * Reads streams made by media_body_stream through GIO's own calls and checks the bytes, the error
 * and the moment the underlying reader is destroyed. WatchedFile keeps its content in memory, can
 * be told to fail from a given offset, and sets a flag of the test in its destructor, which is how
 * the tests see the file close. The flag is held by reference, so it must outlive the reader.
 */
#include "platform/linux/media_body_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fakes.hpp"

namespace quorvia::platform {
namespace {

// A file whose reader tells when it is closed.
class WatchedFile final : public FileReader {
 public:
  WatchedFile(std::string content, bool& closed) : content_(std::move(content)), closed_(closed) {}
  ~WatchedFile() override { closed_ = true; }
  std::uint64_t size() const override { return content_.size(); }
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Checked only where a read starts: one that begins before the mark can still return bytes
    // beyond it. With pieces of 4 and a mark of 4, the first read gives "0123" and the second
    // fails.
    if (failure_at_ && at_ >= *failure_at_) return Error{"Input/output error (os error 5)"};
    const std::size_t n = std::min(into.size(), content_.size() - at_);
    std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }
  Result<void> skip_to(std::uint64_t offset) override {
    at_ = static_cast<std::size_t>(offset);
    return {};
  }
  void fail_from(std::size_t at) { failure_at_ = at; }

 private:
  std::string content_;
  std::size_t at_ = 0;
  std::optional<std::size_t> failure_at_;
  bool& closed_;
};

std::string read_in_pieces(GInputStream* stream, gsize piece_size, GError** error) {
  std::string text;
  std::string piece(piece_size, '\0');
  for (;;) {
    const gssize n = g_input_stream_read(stream, piece.data(), piece.size(), nullptr, error);
    // Ends on 0 (end of stream) and on -1 (failure) alike; the caller tells them apart by error,
    // and gets the text read before a failure.
    if (n <= 0) return text;
    text.append(piece, 0, static_cast<std::size_t>(n));
  }
}

TEST(MediaBodyStreamTest, ReadsTheStretchInTheEnginesPiecesThenClosesTheFile) {
  bool closed = false;
  auto file = std::make_unique<WatchedFile>("abcdefghijklmnopqrstuvwxyz", closed);
  ASSERT_TRUE(file->skip_to(3));
  GObjectPtr<GInputStream> stream =
      media_body_stream(std::make_unique<app::MediaBody>(std::move(file), 20));

  GError* error = nullptr;
  // Offset 3 is 'd' and the body is 20 bytes long, so the text ends at 'w' (offset 22) although
  // the file goes on to 'z'.
  EXPECT_EQ(read_in_pieces(stream.get(), 7, &error), "defghijklmnopqrstuvw");
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(closed);
  // The engine closes the stream when the load ends, or is cancelled: the file goes with it,
  // whoever still holds the stream.
  ASSERT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
  EXPECT_TRUE(closed);
}

TEST(MediaBodyStreamTest, AFailedReadIsTheStreamsErrorWithTheSystemText) {
  bool closed = false;
  auto file = std::make_unique<WatchedFile>("0123456789", closed);
  file->fail_from(4);
  GObjectPtr<GInputStream> stream =
      media_body_stream(std::make_unique<app::MediaBody>(std::move(file), 10));

  GError* error = nullptr;
  EXPECT_EQ(read_in_pieces(stream.get(), 4, &error), "0123");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED));
  EXPECT_STREQ(error->message, "Input/output error (os error 5)");
  g_error_free(error);

  stream.reset();  // dropped unclosed: the file still goes
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace quorvia::platform
