/*
 * Reads a JSON text into an nlohmann document while leaving its long strings uncopied. A scan
 * finds the strings that can stay, an iterator hands the parser the text without their characters,
 * and a SAX handler puts a numbered empty binary value where each one ended. That number is the
 * string's index in the span list and again in the message's long values, so both lists must keep
 * text order. A skeleton whose strings were emptied beforehand takes the same route.
 */
#include "bridge/json_message.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "bridge/json_string_scan.hpp"
#include "common/utf8.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// Where a long text's characters sit in the message: between its quotes.
struct Span {
  std::size_t begin;  // first character after the opening quote
  std::size_t end;    // the closing quote
};

// Finds every string in the text and keeps those that can stay where they are: long, with no
// escape, no control character and only well-formed UTF-8. A string the scan gets wrong only
// follows an error that makes the parser refuse the text anyway.
std::vector<Span> find_long_texts(std::string_view text, std::size_t long_text_bytes) {
  std::vector<Span> spans;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const void* quote = std::memchr(data + i, '"', size - i);
    if (quote == nullptr) break;
    const std::size_t begin = static_cast<std::size_t>(static_cast<const char*>(quote) - data) + 1;
    std::size_t j = begin;
    bool plain = true;
    for (;;) {
      while (j + 8 <= size && !needs_a_look(data + j)) j += 8;
      if (j >= size) return spans;  // unterminated: the parser refuses it
      const auto byte = static_cast<unsigned char>(data[j]);
      if (byte == '"') break;
      if (byte == '\\') {
        plain = false;
        // An escaped quote must not end the string, so both characters are passed at once. This
        // can carry j beyond size, which the test above covers with >=.
        j += 2;
      } else if (byte < 0x20) {
        plain = false;
        ++j;
      } else if (byte >= 0x80) {
        const std::optional<DecodedChar> decoded = decode_utf8(text.substr(j));
        if (!decoded) plain = false;
        // A malformed byte is passed alone, so the scan still finds the closing quote after it.
        j += decoded ? decoded->length : 1;
      } else {
        ++j;
      }
    }
    // In {"a":"long-enough"} with a limit of 4, the key is too short and the value gives the span
    // 6 to 17. With a limit of 0 even an empty string is kept, as a span whose two ends are equal.
    if (plain && j - begin >= long_text_bytes) spans.push_back({begin, j});
    i = j + 1;
  }
  return spans;
}

// What the parser reads instead of the text: the same characters, with each long text's
// characters left out. It remembers whether the character read last closed a long text.
struct SkippedTexts {
  std::string_view text;
  const std::vector<Span>* spans;
  std::size_t closed_by_last_read = kNone;  // index into spans, or kNone
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};

class SkippingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SkippingIterator(SkippedTexts* state, std::size_t position) : state_(state), position_(position) {
    skip_if_at_long_text();
  }

  // The mark is set on reading, not on moving: by the time the builder asks, the iterator may
  // already stand past the quote. It lives in the shared state because iterators are copied.
  char operator*() const {
    state_->closed_by_last_read =
        position_ == closing_quote_ ? closing_index_ : SkippedTexts::kNone;
    return state_->text[position_];
  }
  SkippingIterator& operator++() {
    ++position_;
    skip_if_at_long_text();
    return *this;
  }
  SkippingIterator operator++(int) {
    SkippingIterator before = *this;
    ++*this;
    return before;
  }
  // Positions alone decide: the end iterator has passed no spans, so its other fields can differ
  // from those of one that got there by moving.
  bool operator==(const SkippingIterator& other) const { return position_ == other.position_; }
  bool operator!=(const SkippingIterator& other) const { return position_ != other.position_; }

 private:
  // The spans come in text order, so looking at the next one is enough. An empty span moves
  // nothing but still marks its closing quote.
  void skip_if_at_long_text() {
    const std::vector<Span>& spans = *state_->spans;
    if (next_ < spans.size() && position_ == spans[next_].begin) {
      position_ = spans[next_].end;
      closing_quote_ = position_;
      closing_index_ = next_;
      ++next_;
    }
  }

  SkippedTexts* state_;
  std::size_t position_;
  std::size_t next_ = 0;
  std::size_t closing_quote_ = static_cast<std::size_t>(-1);
  std::size_t closing_index_ = SkippedTexts::kNone;
};

// Builds the document the way nlohmann's own parser does (a repeated key keeps its last value),
// putting a stand-in where a long text ended.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(const SkippedTexts& state) : state_(state) {}

  json take() { return std::move(root_); }

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return put(json(value)); }
  bool binary(json::binary_t& value) { return put(json(std::move(value))); }
  bool string(std::string& value) {
    // The span's index travels as the binary's subtype; the bytes stay empty.
    if (const auto index = closed_long_text()) return put(json::binary({}, *index));
    return put(json(std::move(value)));
  }
  bool key(std::string& name) {
    const auto index = closed_long_text();
    object_member_ = &(*open_.back())[index ? std::string(long_text(*index)) : std::move(name)];
    return true;
  }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  std::optional<std::size_t> closed_long_text() const {
    if (state_.closed_by_last_read == SkippedTexts::kNone) return std::nullopt;
    return state_.closed_by_last_read;
  }
  std::string_view long_text(std::size_t index) const {
    const Span& span = (*state_.spans)[index];
    return state_.text.substr(span.begin, span.end - span.begin);
  }

  // Returns where the value now lives, so that open() can keep the address of a container.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      // Growth may move the array's earlier elements, but none of them is still open, so the
      // addresses in open_ stay good.
      container.push_back(std::move(value));
      return &container.back();
    }
    *object_member_ = std::move(value);
    return object_member_;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  const SkippedTexts& state_;
  json root_;
  std::vector<json*> open_;
  json* object_member_ = nullptr;
};

// Parses `text` with the spans' characters left out; stand-in i stands for span i.
std::optional<json> parse_skipping(std::string_view text, const std::vector<Span>& spans) {
  SkippedTexts state{text, &spans};
  DocumentBuilder builder(state);
  if (!json::sax_parse(SkippingIterator(&state, 0), SkippingIterator(&state, text.size()),
                       &builder)) {
    return std::nullopt;
  }
  return builder.take();
}

}  // namespace

std::optional<JsonMessage> JsonMessage::parse(std::string_view text, std::size_t long_text_bytes) {
  const std::vector<Span> spans = find_long_texts(text, long_text_bytes);
  std::optional<json> root = parse_skipping(text, spans);
  if (!root) return std::nullopt;
  JsonMessage message;
  message.root_ = std::move(*root);
  for (const Span& span : spans) {
    message.long_values_.push_back({text.substr(span.begin, span.end - span.begin), nullptr});
  }
  return message;
}

std::optional<JsonMessage> JsonMessage::from_skeleton(
    std::string_view skeleton, const std::vector<std::size_t>& closing_quotes,
    std::vector<LongValue> values) {
  std::vector<Span> spans;
  // An empty span at the closing quote leaves out nothing and only marks the value. In {"a":""}
  // that quote is at offset 6.
  for (const std::size_t quote : closing_quotes) spans.push_back({quote, quote});
  std::optional<json> root = parse_skipping(skeleton, spans);
  if (!root) return std::nullopt;
  JsonMessage message;
  message.root_ = std::move(*root);
  message.long_values_ = std::move(values);
  return message;
}

const LongValue* long_value_of(const json& value, LongValues long_values) {
  if (!value.is_binary() || !value.get_binary().empty() || !value.get_binary().has_subtype() ||
      value.get_binary().subtype() >= long_values.size()) {
    return nullptr;
  }
  return &long_values[value.get_binary().subtype()];
}

std::optional<std::string_view> text_of(const json& value, LongValues long_values) {
  if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
  const LongValue* long_value = long_value_of(value, long_values);
  // A value handed to a sink has no text here, so the caller gets nullopt as for a number; an
  // empty text would look like a real one.
  if (long_value != nullptr && !long_value->taken) return long_value->text;
  return std::nullopt;
}

}  // namespace quorvia::bridge
