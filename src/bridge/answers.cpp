#include "bridge/answers.hpp"

#include <algorithm>

#include "store/base64.hpp"

namespace quorvia::bridge {
namespace {

// Bytes encoded per piece: whole triples, so the pieces join into the one text.
constexpr std::size_t kPieceBytes = 3 * 64 * 1024;

// The text around the value: {"id":..,"ok": and }, or the whole error answer.
struct Frame {
  std::string head;
  std::string tail;
};

Frame frame_of(const Result<Answer>& answer, const std::optional<nlohmann::json>& id) {
  Frame frame{"{", "}"};
  if (id) frame.head += "\"id\":" + json_text(*id) + ",";
  if (!answer) {
    frame.head += "\"err\":" + json_text(answer.error());
  } else {
    frame.head += "\"ok\":";
  }
  return frame;
}

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void write(std::string_view piece) override { text_.append(piece); }

 private:
  std::string& text_;
};

}  // namespace

nlohmann::json Answer::to_json() const {
  if (const auto* value = std::get_if<nlohmann::json>(&value_)) return *value;
  return base64::encode(std::get<Base64Of>(value_).bytes);
}

std::size_t AnswerWriter::size(const Result<Answer>& answer,
                               const std::optional<nlohmann::json>& id) {
  const Frame frame = frame_of(answer, id);
  std::size_t size = frame.head.size() + frame.tail.size();
  if (!answer) return size;
  if (const auto* value = std::get_if<nlohmann::json>(&answer.value().value_)) {
    return size + json_text(*value).size();
  }
  return size + 2 +
         base64::encoded_size(std::get<Answer::Base64Of>(answer.value().value_).bytes.size());
}

void AnswerWriter::write(const Result<Answer>& answer, const std::optional<nlohmann::json>& id,
                         TextSink& out) {
  const Frame frame = frame_of(answer, id);
  out.write(frame.head);
  if (answer) {
    if (const auto* value = std::get_if<nlohmann::json>(&answer.value().value_)) {
      out.write(json_text(*value));
    } else {
      // Base64 needs no escaping inside a JSON string.
      const ByteView bytes = std::get<Answer::Base64Of>(answer.value().value_).bytes;
      std::string piece;
      piece.reserve(base64::encoded_size(std::min(bytes.size(), kPieceBytes)) + 1);
      out.write("\"");
      for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
        piece.clear();
        base64::encode_append(bytes.subspan(at, std::min(kPieceBytes, bytes.size() - at)), piece);
        out.write(piece);
      }
      out.write("\"");
    }
  }
  out.write(frame.tail);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_text(const Result<Answer>& answer, const std::optional<nlohmann::json>& id) {
  std::string text;
  text.reserve(AnswerWriter::size(answer, id));
  StringSink sink(text);
  AnswerWriter::write(answer, id, sink);
  return text;
}

}  // namespace quorvia::bridge
