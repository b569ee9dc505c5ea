/*
 * Splits a JSON text that comes in pieces into a skeleton, kept for the parser, and chosen string
 * values, which go to sinks unescaped. Outside strings it follows only brackets, commas and
 * colons, enough to know which member is being read and to ask the router about its value. Each
 * taken value leaves an empty string in the skeleton and its closing quote's offset; finish parses
 * the skeleton and joins the two. Grammar errors in the kept part are left to that parse, so sinks
 * may get characters of a text that is refused in the end.
 */
#include "bridge/json_stream_reader.hpp"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/json_string_scan.hpp"
#include "common/utf8.hpp"

namespace quorvia::bridge {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence a lead byte starts (0: not a lead byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

// True when every byte is a continuation byte of a multi-byte character.
bool continues(std::string_view bytes) {
  // No bytes at all also pass: a lead byte may be the last of its piece.
  for (const char b : bytes) {
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Keys and short texts of the kept part: what the parser will make of their quoted text.
std::optional<std::string> unquote(std::string_view quoted) {
  const nlohmann::json value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Top-level texts kept for the router: enough for a command name.
constexpr std::size_t kTopLevelTextBytes = 1024;

}  // namespace

// Writes the code point as UTF-8: 0xE9 falls in the second range and becomes C3 A9.
void JsonStreamReader::Unescaper::emit_code_point(std::uint32_t code, TextSink& out) {
  char bytes[4];
  std::size_t n = 0;
  if (code < 0x80) {
    bytes[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
    bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  out.write(std::string_view(bytes, n));
}

// Plain characters are written in runs straight from the piece; a run ends at a quote, an escape,
// a cut character or the end of the piece. What is left half read stays in the fields for the next
// call.
std::size_t JsonStreamReader::Unescaper::feed(std::string_view piece, TextSink& out) {
  const char* const data = piece.data();
  const std::size_t size = piece.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the plain characters not yet written
  const auto flush = [&](std::size_t end) {
    if (end > run) out.write(std::string_view(data + run, end - run));
  };
  while (i < size && state_ != State::kClosed && state_ != State::kInvalid) {
    const char c = data[i];
    switch (state_) {
      case State::kText: {
        while (i + 8 <= size && !needs_a_look(data + i)) i += 8;
        if (i >= size) break;
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '"') {
          flush(i);
          state_ = State::kClosed;
          ++i;
        } else if (byte == '\\') {
          flush(i);
          state_ = State::kEscape;
          run = ++i;
        } else if (byte < 0x20) {
          state_ = State::kInvalid;
        } else if (byte >= 0x80) {
          if (const std::optional<DecodedChar> decoded = decode_utf8(piece.substr(i))) {
            i += decoded->length;
          } else if (const std::size_t needed = utf8_length(byte);
                     needed > size - i && continues(piece.substr(i + 1))) {
            // Cut by the end of the piece: finished with the next one.
            flush(i);
            utf8_.assign(data + i, size - i);
            state_ = State::kUtf8;
            i = run = size;
          } else {
            state_ = State::kInvalid;
          }
        } else {
          ++i;
        }
        break;
      }
      case State::kUtf8: {
        // The character is written from utf8_ when complete, so the run starts after this byte.
        run = ++i;
        utf8_ += c;
        if (!continues(std::string_view(&c, 1))) {
          state_ = State::kInvalid;
        } else if (utf8_.size() == utf8_length(static_cast<unsigned char>(utf8_.front()))) {
          if (decode_utf8(utf8_)) {
            out.write(utf8_);
            utf8_.clear();
            state_ = State::kText;
          } else {
            state_ = State::kInvalid;
          }
        }
        break;
      }
      case State::kEscape: {
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        if (c == 'u') {
          state_ = State::kHex;
          code_ = 0;
          digits_ = 0;
        } else if (const std::size_t at = kFrom.find(c); at != std::string_view::npos) {
          out.write(kTo.substr(at, 1));
          state_ = State::kText;
        } else {
          state_ = State::kInvalid;
        }
        run = ++i;
        break;
      }
      case State::kHex:
      case State::kLowHex: {
        const int digit = hex_value(c);
        run = ++i;
        if (digit < 0) {
          state_ = State::kInvalid;
          break;
        }
        code_ = (code_ << 4) | static_cast<std::uint32_t>(digit);
        if (++digits_ < 4) break;
        if (state_ == State::kLowHex) {
          if (code_ < 0xDC00 || code_ > 0xDFFF) {
            state_ = State::kInvalid;
            break;
          }
          emit_code_point(0x10000 + ((high_ - 0xD800) << 10) + (code_ - 0xDC00), out);
          state_ = State::kText;
        } else if (code_ >= 0xD800 && code_ <= 0xDBFF) {
          high_ = code_;
          state_ = State::kLowBackslash;
        } else if (code_ >= 0xDC00 && code_ <= 0xDFFF) {
          // A low half without a high one before it is no character.
          state_ = State::kInvalid;
        } else {
          emit_code_point(code_, out);
          state_ = State::kText;
        }
        break;
      }
      case State::kLowBackslash:
        state_ = c == '\\' ? State::kLowU : State::kInvalid;
        run = ++i;
        break;
      case State::kLowU:
        state_ = c == 'u' ? State::kLowHex : State::kInvalid;
        code_ = 0;
        digits_ = 0;
        run = ++i;
        break;
      case State::kClosed:
      case State::kInvalid:
        break;
    }
  }
  // The piece may be gone after this call, so plain characters still pending go out now.
  if (state_ == State::kText) flush(i);
  return i;
}

JsonStreamReader::JsonStreamReader(Router router) : router_(std::move(router)) {}

void JsonStreamReader::open_level(bool object) {
  // An object begins by waiting for a key and so is not yet counted in levels_reading_a_value_. An
  // array never is, which keeps the router from being asked about anything inside one.
  levels_.push_back({.object = object, .expect_key = object});
  keys_.emplace_back();
}

void JsonStreamReader::close_level() {
  // A closing bracket too many is ignored; it stays in the skeleton, where the parser refuses it.
  if (levels_.empty()) return;
  // Only an object past a colon was counted: {"a":1} gives its count back here, {} has none to
  // give.
  if (levels_.back().object && !levels_.back().expect_key) --levels_reading_a_value_;
  levels_.pop_back();
  keys_.pop_back();
}

void JsonStreamReader::set_expect_key(bool expect_key) {
  // Commas in arrays change nothing, and a second colon in a row is not counted twice.
  if (levels_.empty() || !levels_.back().object || levels_.back().expect_key == expect_key) return;
  levels_.back().expect_key = expect_key;
  if (expect_key) {
    --levels_reading_a_value_;
  } else {
    ++levels_reading_a_value_;
  }
}

void JsonStreamReader::start_string() {
  string_is_key_ = !levels_.empty() && levels_.back().object && levels_.back().expect_key;
  // The count equals the depth only when every open level is an object reading a value. In
  // {"args":{"key":" both are 2 and the path is args, key; in {"x":[" the depth is 2 and the count
  // 1, so the string is kept.
  const bool offered = !levels_.empty() && levels_reading_a_value_ == levels_.size();
  if (offered) sink_ = router_(keys_, top_level_texts_);
  if (sink_) {
    skeleton_.pop_back();  // the opening quote comes back with the closing one
    unescaper_ = Unescaper();
    mode_ = Mode::kInTakenString;
  } else {
    string_start_ = skeleton_.size() - 1;
    escaped_ = false;
    mode_ = Mode::kInString;
  }
}

void JsonStreamReader::end_string() {
  mode_ = Mode::kOutside;
  const std::string_view quoted =
      std::string_view(skeleton_).substr(string_start_, skeleton_.size() - string_start_);
  if (string_is_key_) {
    // A key that cannot be read makes the parser refuse the text later, so an empty name will do
    // until then.
    keys_.back() = unquote(quoted).value_or(std::string());
    return;
  }
  // The limit includes the quotes; a longer text is still in the skeleton but the router does not
  // see it.
  if (levels_.size() == 1 && levels_.back().object && quoted.size() <= kTopLevelTextBytes) {
    if (std::optional<std::string> text = unquote(quoted)) {
      // A repeated key replaces its earlier text here, as it does in the document.
      top_level_texts_.insert_or_assign(keys_.back(), std::move(*text));
    }
  }
}

void JsonStreamReader::feed(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    switch (mode_) {
      case Mode::kOutside: {
        const char c = piece[i++];
        skeleton_ += c;
        switch (c) {
          case '{':
          case '[':
            open_level(c == '{');
            break;
          case '}':
          case ']':
            close_level();
            break;
          case ',':
          case ':':
            set_expect_key(c == ',');
            break;
          case '"':
            start_string();
            break;
          default:
            break;
        }
        break;
      }
      case Mode::kInString: {
        const char c = piece[i++];
        skeleton_ += c;
        // escaped_ is a field because a piece can end between a backslash and the character after
        // it.
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          end_string();
        }
        break;
      }
      case Mode::kInTakenString: {
        i += unescaper_.feed(piece.substr(i), *sink_);
        if (unescaper_.invalid()) {
          mode_ = Mode::kBroken;
        } else if (unescaper_.closed()) {
          skeleton_ += "\"\"";
          closing_quotes_.push_back(skeleton_.size() - 1);
          taken_.push_back({{}, std::move(sink_)});
          sink_.reset();
          mode_ = Mode::kOutside;
        }
        break;
      }
      case Mode::kBroken:
        return;  // the text breaks the JSON rules: nothing more matters
    }
  }
}

bool JsonStreamReader::blank() const {
  return mode_ == Mode::kOutside && taken_.empty() &&
         skeleton_.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::optional<JsonMessage> JsonStreamReader::finish() {
  // Any other mode means that the text stopped inside a string or broke the string rules.
  if (mode_ != Mode::kOutside) return std::nullopt;
  return JsonMessage::from_skeleton(skeleton_, closing_quotes_, std::move(taken_));
}

}  // namespace quorvia::bridge
