#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/text_sink.hpp"
#include "platform/file_system.hpp"

namespace quorvia::bridge {

// What a command answers: a JSON value, or bytes whose Base64 text is the value (held, or read
// from a file piece by piece). The text is made only while the answer is written.
class Answer {
 public:
  Answer(nlohmann::json value) : value_(std::move(value)) {}
  static Answer base64_of(Bytes bytes) { return Answer(Tag{}, std::move(bytes)); }
  static Answer base64_of(std::unique_ptr<platform::FileReader> file) {
    return Answer(Tag{}, std::move(file));
  }

  // The value as one JSON document (small answers and tests), or the error of reading it.
  Result<nlohmann::json> take_json();

 private:
  friend class AnswerWriter;
  friend class LongAnswer;
  using Value = std::variant<nlohmann::json, Bytes, std::unique_ptr<platform::FileReader>>;
  struct Tag {};
  Answer(Tag, Value value) : value_(std::move(value)) {}

  Value value_;
};

// Writes answers as {"ok":value} or {"err":"text"}, with the request's "id" first when it has
// one. Never throws: text that is not UTF-8 is written with replacement characters.
class AnswerWriter {
 public:
  // The length of the text write() produces (of a file as long as it was when opened).
  static std::size_t size(const Result<Answer>& answer, const std::optional<nlohmann::json>& id);

  // Fails only when a file stops reading halfway: what was written is then no answer.
  static Result<void> write(Result<Answer>& answer, const std::optional<nlohmann::json>& id,
                            TextSink& out);
};

// An answer whose value is a long Base64 text, handed over in pieces by a transport that carries
// it in several messages (see ipc_bridge.js).
class LongAnswer {
 public:
  // The answer as a long text, when its value is the Base64 text of more than `min_chars`.
  // Otherwise nullopt, and the answer is left as it was.
  static std::optional<LongAnswer> of(Result<Answer>& answer, std::size_t min_chars);

  std::size_t length() const { return length_; }

  // Appends the next characters, at most `max_chars` (rounded down to whole quads), to `text`,
  // after what the caller put there; true when they are the last. Or the error of reading the
  // file.
  Result<bool> append_next(std::size_t max_chars, std::string& text);

 private:
  LongAnswer(Answer answer, std::size_t length) : answer_(std::move(answer)), length_(length) {}

  Answer answer_;
  std::size_t length_;
  std::size_t given_ = 0;  // characters handed over
  // The file's bytes of one piece, kept for the next: a fresh buffer per piece costs more in
  // page faults than the reading itself.
  Bytes read_buffer_;
};

// One answer as text, built in one buffer of its final size. A file that stops reading halfway
// makes it the answer of that error.
std::string answer_text(Result<Answer>& answer,
                        const std::optional<nlohmann::json>& id = std::nullopt);

// A value as JSON text, with replacement characters for text that is not UTF-8.
std::string json_text(const nlohmann::json& value);

}  // namespace quorvia::bridge
