#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace quorvia::bridge {

// What a command answers: a JSON value, or bytes whose Base64 text is the value. The text is
// made only while the answer is written, piece by piece.
class Answer {
 public:
  Answer(nlohmann::json value) : value_(std::move(value)) {}
  static Answer base64_of(Bytes bytes) { return Answer(Base64Of{std::move(bytes)}); }

  // The value as a JSON document (whole: for small answers and tests).
  nlohmann::json to_json() const;

 private:
  friend class AnswerWriter;
  struct Base64Of {
    Bytes bytes;
  };
  explicit Answer(Base64Of bytes) : value_(std::move(bytes)) {}

  std::variant<nlohmann::json, Base64Of> value_;
};

// Where an answer's text goes, piece by piece.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view piece) = 0;
};

// Writes answers as {"ok":value} or {"err":"text"}, with the request's "id" first when it has
// one. Never throws: text that is not UTF-8 is written with replacement characters.
class AnswerWriter {
 public:
  // The exact length of the text write() produces.
  static std::size_t size(const Result<Answer>& answer, const std::optional<nlohmann::json>& id);
  static void write(const Result<Answer>& answer, const std::optional<nlohmann::json>& id,
                    TextSink& out);
};

// One answer as text, built in one buffer of its final size.
std::string answer_text(const Result<Answer>& answer,
                        const std::optional<nlohmann::json>& id = std::nullopt);

// A value as JSON text, with replacement characters for text that is not UTF-8.
std::string json_text(const nlohmann::json& value);

}  // namespace quorvia::bridge
