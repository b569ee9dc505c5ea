/*
 * Turns a command's outcome into JSON text, encoding Base64 piece by piece as it is written.
 * frame_of() builds what surrounds the value, AnswerWriter puts the value between head and tail,
 * and answer_text() collects the whole in one string sized beforehand. LongAnswer takes over the
 * bytes or the reader and hands out the same Base64 without the frame. Reading a file uses up its
 * reader, so such an answer can be written only once.
 */
#include "bridge/answers.hpp"

#include <algorithm>

#include "store/base64.hpp"

namespace quorvia::bridge {
namespace {

// Bytes encoded per piece: whole triples, so the pieces join into the one text.
constexpr std::size_t kPieceBytes = 3 * 256 * 1024;

// The text around the value: {"id":..,"ok": and }, or the whole error answer.
struct Frame {
  std::string head;
  std::string tail;
};

Frame frame_of(const Result<Answer>& answer, const std::optional<nlohmann::json>& id) {
  Frame frame{"{", "}"};
  if (id) frame.head += "\"id\":" + json_text(*id) + ",";
  // An error goes whole into the head, so the closing brace follows it directly.
  frame.head += answer ? "\"ok\":" : "\"err\":" + json_text(answer.error());
  return frame;
}

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void write(std::string_view piece) override { text_.append(piece); }

 private:
  std::string& text_;
};

// Base64 needs no escaping inside a JSON string.
void write_base64(ByteView bytes, std::string& piece, TextSink& out) {
  piece.clear();
  base64::encode_append(bytes, piece);
  out.write(piece);
}

// Fills the buffer over as many reads as it takes and encodes it only when full or at the end,
// which a read of 0 marks. A full buffer is 786432 bytes, 262144 whole triples, so its 1048576
// characters carry no padding; only the last piece may end in =.
Result<void> write_base64_of_file(platform::FileReader& file, TextSink& out) {
  Bytes bytes(kPieceBytes);
  std::string piece;
  piece.reserve(base64::encoded_size(kPieceBytes));
  std::size_t held = 0;  // bytes waiting for a whole triple
  for (;;) {
    Result<std::size_t> read = file.read(std::span(bytes).subspan(held));
    if (!read) return Error{read.error()};
    held += read.value();
    if (read.value() == 0 || held == bytes.size()) {
      const std::size_t whole = read.value() == 0 ? held : held / 3 * 3;
      write_base64(ByteView(bytes).first(whole), piece, out);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                bytes.begin() + static_cast<std::ptrdiff_t>(held), bytes.begin());
      held -= whole;
      if (read.value() == 0) return {};
    }
  }
}

}  // namespace

Result<nlohmann::json> Answer::take_json() {
  if (auto* value = std::get_if<nlohmann::json>(&value_)) return *value;
  if (auto* bytes = std::get_if<Bytes>(&value_)) return nlohmann::json(base64::encode(*bytes));
  std::string text;
  StringSink sink(text);
  if (Result<void> read = write_base64_of_file(*std::get<2>(value_), sink); !read) {
    return Error{read.error()};
  }
  return nlohmann::json(std::move(text));
}

std::size_t AnswerWriter::size(const Result<Answer>& answer,
                               const std::optional<nlohmann::json>& id) {
  const Frame frame = frame_of(answer, id);
  std::size_t size = frame.head.size() + frame.tail.size();
  if (!answer) return size;
  const auto& value = answer.value().value_;
  if (const auto* json = std::get_if<nlohmann::json>(&value)) return size + json_text(*json).size();
  const std::uint64_t bytes = std::holds_alternative<Bytes>(value) ? std::get<Bytes>(value).size()
                                                                   : std::get<2>(value)->size();
  // The 2 counts the quotes around the Base64 text.
  return size + 2 + base64::encoded_size(static_cast<std::size_t>(bytes));
}

Result<void> AnswerWriter::write(Result<Answer>& answer, const std::optional<nlohmann::json>& id,
                                 TextSink& out) {
  const Frame frame = frame_of(answer, id);
  out.write(frame.head);
  if (answer) {
    auto& value = answer.value().value_;
    if (const auto* json = std::get_if<nlohmann::json>(&value)) {
      out.write(json_text(*json));
    } else {
      out.write("\"");
      if (const auto* bytes = std::get_if<Bytes>(&value)) {
        std::string piece;
        for (std::size_t at = 0; at < bytes->size(); at += kPieceBytes) {
          write_base64(ByteView(*bytes).subspan(at, std::min(kPieceBytes, bytes->size() - at)),
                       piece, out);
        }
      } else if (Result<void> read = write_base64_of_file(*std::get<2>(value), out); !read) {
        // Leaves without the closing quote and the tail: the text in `out` is cut off and the
        // caller must discard it.
        return read;
      }
      out.write("\"");
    }
  }
  out.write(frame.tail);
  return {};
}

// The answer is moved from only after every check has passed. With min_chars 8, 6 bytes give 8
// characters and stay; 7 bytes give 12 and become a LongAnswer.
std::optional<LongAnswer> LongAnswer::of(Result<Answer>& answer, std::size_t min_chars) {
  if (!answer) return std::nullopt;
  const auto& value = answer.value().value_;
  if (std::holds_alternative<nlohmann::json>(value)) return std::nullopt;
  const std::uint64_t bytes = std::holds_alternative<Bytes>(value) ? std::get<Bytes>(value).size()
                                                                   : std::get<2>(value)->size();
  const std::size_t length = base64::encoded_size(static_cast<std::size_t>(bytes));
  if (length <= min_chars) return std::nullopt;
  return LongAnswer(std::move(answer).value(), length);
}

Result<bool> LongAnswer::append_next(std::size_t max_chars, std::string& text) {
  // Whole quads come from whole triples: max_chars 10 gives 2 quads, so 6 bytes and 8 characters.
  // A limit below 4 still gives one quad, so that each call moves on.
  const std::size_t max_bytes = std::max<std::size_t>(max_chars / 4, 1) * 3;
  const std::size_t start = text.size();
  bool last = false;
  auto& value = answer_.value_;
  if (auto* bytes = std::get_if<Bytes>(&value)) {
    // Holds while the pieces given have no padding, as is so for all but the last: 8 characters
    // given mean byte 6 is next. After a true result there must be no further call.
    const std::size_t at = given_ / 4 * 3;
    const std::size_t n = std::min(max_bytes, bytes->size() - at);
    base64::encode_append(ByteView(*bytes).subspan(at, n), text);
    last = at + n == bytes->size();
  } else {
    platform::FileReader& file = *std::get<2>(value);
    read_buffer_.resize(max_bytes);
    const std::span<std::uint8_t> read(read_buffer_);
    std::size_t filled = 0;
    // A read may return less than asked; encoding a partly filled buffer could put padding in the
    // middle of the text.
    while (filled < read.size()) {
      Result<std::size_t> got = file.read(read.subspan(filled));
      if (!got) return Error{got.error()};
      if (got.value() == 0) {
        last = true;
        break;
      }
      filled += got.value();
    }
    base64::encode_append(read.first(filled), text);
  }
  given_ += text.size() - start;
  // A file of exactly the expected length ends here without another read to find its end.
  return last || given_ >= length_;
}

std::string json_text(const nlohmann::json& value) {
  // Under its default handler dump() would throw on text that is not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_text(Result<Answer>& answer, const std::optional<nlohmann::json>& id) {
  std::string text;
  text.reserve(AnswerWriter::size(answer, id));
  StringSink sink(text);
  if (Result<void> written = AnswerWriter::write(answer, id, sink); !written) {
    // The half-written text is dropped. An error answer reads no file, so the second call cannot
    // fail in turn.
    Result<Answer> failed = Error{written.error()};
    return answer_text(failed, id);
  }
  return text;
}

}  // namespace quorvia::bridge
