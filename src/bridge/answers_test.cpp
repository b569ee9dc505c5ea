/*
 * Compares whole answer texts with the expected JSON, for values read from a file, held as bytes
 * or given as JSON, and for errors. The files live in a MemoryFileSystem that can be set to fail.
 * The parametrised test also holds AnswerWriter::size() to the length really written.
 */
#include "bridge/answers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/base64.hpp"
#include "testing/fakes.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

Bytes bytes_of_size(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return bytes;
}

std::unique_ptr<platform::FileReader> opened(fakes::MemoryFileSystem& disk, const Bytes& content) {
  disk.files["/f"] = content;
  return std::move(*disk.open_for_reading("/f").value());
}

// Sizes around the encoder's piece of 768 KiB, whose bytes must join into one text.
class FileAnswer : public testing::TestWithParam<std::size_t> {};

TEST_P(FileAnswer, IsTheBase64OfTheFileWhateverItsSize) {
  fakes::MemoryFileSystem disk;
  const Bytes content = bytes_of_size(GetParam());
  Result<Answer> answer = Answer::base64_of(opened(disk, content));
  const std::size_t expected_size = AnswerWriter::size(answer, json(7));
  const std::string text = answer_text(answer, json(7));
  EXPECT_EQ(text, R"({"id":7,"ok":")" + base64::encode(content) + R"("})");
  EXPECT_EQ(text.size(), expected_size);
}

// Sizes 0 to 3 cover the empty text and each padding; 786432 is exactly one piece, and the last
// size is two pieces and two bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, FileAnswer,
                         testing::Values(0, 1, 2, 3, 786431, 786432, 786433, 786434,
                                         2 * 786432 + 2));

TEST(Answers, AFileThatStopsReadingHalfwayIsAnsweredWithTheError) {
  fakes::MemoryFileSystem disk;
  Result<Answer> answer = Answer::base64_of(opened(disk, bytes_of_size(2'000'000)));
  disk.read_error = "Input/output error (os error 5)";
  // Past the first piece of 786432 bytes, so some Base64 is already in the text that the error
  // answer replaces.
  disk.read_error_after = 1'000'000;
  // The message holds a parenthesis followed by a quote, which would end a raw string without the
  // x delimiter.
  EXPECT_EQ(answer_text(answer, json(3)), R"x({"id":3,"err":"Input/output error (os error 5)"})x");
}

TEST(Answers, HeldBytesAndJsonValuesAreWrittenAsBefore) {
  Result<Answer> bytes = Answer::base64_of(Bytes{0, 1, 2, 255});
  EXPECT_EQ(answer_text(bytes), R"({"ok":"AAEC/w=="})");
  Result<Answer> value = Answer(json(nullptr));
  EXPECT_EQ(answer_text(value, json(1)), R"({"id":1,"ok":null})");
  // Quotes and backslashes get escaped; the accented letters pass unchanged.
  Result<Answer> failed = Error{"clave de caché inválida: \"a\\\"b\""};
  EXPECT_EQ(answer_text(failed), R"({"err":"clave de caché inválida: \"a\\\"b\""})");
}

}  // namespace
}  // namespace quorvia::bridge
