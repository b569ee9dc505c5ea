#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json_message.hpp"
#include "common/text_sink.hpp"

namespace quorvia::bridge {

// Reads one JSON text given in pieces. The characters of chosen string values go, unescaped, to
// a sink as they arrive instead of being kept; the rest of the text is kept and parsed at the
// end into a JsonMessage whose stand-ins refer to those sinks. Whether the text is accepted is
// exactly what nlohmann::json::parse says of the whole text.
class JsonStreamReader {
 public:
  // Asked when a string value starts. `path` names the members from the top-level object down
  // (values inside arrays are never offered); `top_level_texts` holds the text members of the
  // top-level object read so far. A sink takes the value; null keeps it in the text.
  using Router = std::function<std::shared_ptr<TextSink>(
      const std::vector<std::string>& path,
      const std::map<std::string, std::string, std::less<>>& top_level_texts)>;

  explicit JsonStreamReader(Router router);

  void feed(std::string_view piece);

  // True when nothing but JSON whitespace has been fed.
  bool blank() const;

  // The message, or nullopt when the text is not one JSON value. Once.
  std::optional<JsonMessage> finish();

 private:
  // The JSON string rules for the characters of a value handed on: escapes, control
  // characters and UTF-8, as nlohmann's lexer checks them.
  class Unescaper {
   public:
    // Consumes characters up to and including the closing quote; returns how many it took.
    std::size_t feed(std::string_view piece, TextSink& out);
    bool closed() const { return state_ == State::kClosed; }
    bool invalid() const { return state_ == State::kInvalid; }

   private:
    enum class State {
      kText,
      kEscape,
      kHex,
      kLowBackslash,
      kLowU,
      kLowHex,
      kUtf8,
      kClosed,
      kInvalid
    };
    void emit_code_point(std::uint32_t code, TextSink& out);

    State state_ = State::kText;
    std::uint32_t code_ = 0;  // the \u digits read so far
    std::uint32_t high_ = 0;  // a high surrogate waiting for its low half
    int digits_ = 0;
    std::string utf8_;  // a multi-byte character cut by the end of a piece
  };

  struct Level {
    bool object;
    bool expect_key = false;
  };

  void open_level(bool object);
  void close_level();
  void set_expect_key(bool expect_key);
  void start_string();
  void end_string();

  Router router_;
  std::string skeleton_;
  std::vector<std::size_t> closing_quotes_;
  std::vector<LongValue> taken_;
  std::vector<Level> levels_;
  // Per level, the member being read in an object (empty in an array): the router's path when
  // every level is an object reading a value, kept as it goes so that a string deep in a text
  // costs no walk over the levels above it.
  std::vector<std::string> keys_;
  std::size_t levels_reading_a_value_ = 0;  // objects past a member's colon
  std::map<std::string, std::string, std::less<>> top_level_texts_;

  enum class Mode { kOutside, kInString, kInTakenString, kBroken };
  Mode mode_ = Mode::kOutside;
  std::size_t string_start_ = 0;  // the opening quote's offset in the skeleton
  bool string_is_key_ = false;
  bool escaped_ = false;
  Unescaper unescaper_;
  std::shared_ptr<TextSink> sink_;
};

}  // namespace quorvia::bridge
