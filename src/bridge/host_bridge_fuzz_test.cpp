// A bounded randomized run over the bridge's argument decoding and the store commands behind it:
// whatever the page sends, the bridge answers a value or one of its known error texts, and never
// crashes or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bridge/host_bridge.hpp"
#include "bridge/json_line_session.hpp"
#include "bridge/json_stream_reader.hpp"
#include "store/base64.hpp"
#include "testing/fakes.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// Does nothing and always answers false, so that the random calls vary only in what the page
// sends.
class QuietPower final : public platform::PowerManagement {
 public:
  void keep_system_awake() override {}
  void allow_display_blanking(bool) override {}
  bool only_idle_standby() override { return false; }
};

class QuietDisplay final : public platform::DisplayControl {
 public:
  void force_power(bool) override {}
  void nudge_pointer(int) override {}
};

using fakes::QuietWindow;

// Every command the bridge answers.
const std::vector<std::string> kHostCommands = {"enter_kiosk",
                                                "set_display_power",
                                                "set_brightness",
                                                "prevent_sleep",
                                                "es_modern_standby_only",
                                                "check_for_update",
                                                "save_to_disk",
                                                "load_from_disk",
                                                "guardar_secreto",
                                                "leer_secreto",
                                                "remove_unused_media",
                                                "write_log",
                                                "partial_media",
                                                "begin_partial_media",
                                                "append_partial_media",
                                                "complete_partial_media",
                                                "discard_partial_media"};

std::vector<std::string> with(std::vector<std::string> names,
                              std::initializer_list<std::string> more) {
  names.insert(names.end(), more);
  return names;
}

// The commands and names that only look like one.
const std::vector<std::string> kCommands =
    with(kHostCommands, {"Save_To_Disk", "", "unknown", "enter_kiosk ", "leer_secreto\n", "ñandú"});
const std::vector<std::string> kKeys = {
    "on",      "nivel", "key",     "dataBase64", "extra", "ON",     "keep",  "entries",
    "dropped", "level", "message", "time",       "id",    "offset", "total", "validator"};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  // Up to 11 bytes. The alphabet mixes base64 characters with a quote, a backslash and control
  // characters. The bytes C3 and A9 form one letter together but are drawn singly, so malformed
  // UTF-8 is common, and FF is never valid.
  std::string text() {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_. "
        "\\\"\n\t\x01\xc3\xa9\xff";
    std::string out;
    for (std::size_t n = below(12); n > 0; --n) out += kAlphabet[below(kAlphabet.size())];
    return out;
  }

  json value(int depth = 0) {
    // Beyond depth 1 the last two cases, array and object, can't be drawn, which ends the
    // recursion: an array in an array holds only plain values.
    switch (below(depth > 1 ? 7 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        // The generator gives 0 to 2^32 - 1, so the shift yields -2^31 to 2^31 - 1 and about half
        // the integers are negative.
        return static_cast<std::int64_t>(random_()) - (1ll << 31);
      case 3: {
        // 4294967295 is the largest u32 and must be accepted, 4294967296 is the first to be
        // refused, and the last is the largest unsigned 64-bit value.
        static const std::uint64_t kEdges[] = {0, 1, 4294967295ull, 4294967296ull,
                                               18446744073709551615ull};
        return kEdges[below(std::size(kEdges))];
      }
      case 4:
        return std::uniform_real_distribution<double>(-1e10, 1e10)(random_);
      case 5:
        return text();
      case 6:
        return "AAAA";
      case 7: {
        json array = json::array();
        for (std::size_t n = below(3); n > 0; --n) array.push_back(value(depth + 1));
        return array;
      }
      default:
        return object(depth + 1);
    }
  }

  json object(int depth = 0) {
    json out = json::object();
    // Up to three members; a name drawn twice keeps the later value.
    for (std::size_t n = below(4); n > 0; --n) out[kKeys[below(kKeys.size())]] = value(depth);
    return out;
  }

 private:
  std::mt19937 random_;
};

bool is_known_error(const std::string& command, const std::string& text) {
  // Short texts only: std::regex recurses once per character. The partial downloads' texts name
  // a checked media id, and their longest (two MD5s) stays under 200.
  static const std::regex kStoreOrDecoder(
      "Invalid symbol \\d+, offset \\d+\\.|"
      "Invalid input length: \\d+|Invalid last symbol \\d+, offset \\d+\\.|Invalid padding|"
      "CryptProtectData falló|CryptUnprotectData falló|"
      "no hay descarga parcial de .*|la descarga parcial de .* tiene \\d+ bytes, no \\d+|"
      "la descarga de .* pasa de sus \\d+ bytes: descartada|"
      "la descarga parcial de .* tiene \\d+ de sus \\d+ bytes|"
      "no hay espacio para la descarga de .*: \\d+ bytes, \\d+ libres, \\d+ para otras descargas "
      "\\(margen \\d+\\)|"
      "el MD5 de .* \\([0-9a-f]{32}\\) no es el de su ETag \\([0-9a-f]{32}\\): descartada");
  if (text == "Command " + command + " not found") return true;
  for (const std::string_view quoted :
       {"clave de caché inválida: \"", "id de medio inválido: \""}) {
    if (text.starts_with(quoted) && text.ends_with("\"")) return true;
  }
  const std::string prefix_of_key = "invalid args `";
  if (text.starts_with(prefix_of_key)) {
    auto key_end = text.find('`', prefix_of_key.size());
    std::string key = text.substr(prefix_of_key.size(), key_end - prefix_of_key.size());
    std::string rest = text.substr(key_end);
    std::string head = "` for command `" + command + "`: ";
    if (!rest.starts_with(head)) return false;
    std::string detail = rest.substr(head.size());
    return detail == "command " + command + " missing required key " + key ||
           (detail.starts_with("invalid type: ") &&
            (detail.ends_with(", expected a boolean") || detail.ends_with(", expected u32") ||
             detail.ends_with(", expected a byte count") ||
             detail.ends_with(", expected a string") ||
             detail.ends_with(", expected a sequence of strings") ||
             detail.ends_with(", expected a sequence") || detail.ends_with(", expected u64"))) ||
           (command == "write_log" && key == "entries" && detail.starts_with("entry ")) ||
           (detail.starts_with("invalid value: integer `") &&
            (detail.ends_with("`, expected u64") || detail.ends_with("`, expected u32") ||
             detail.ends_with("`, expected a byte count")));
  }
  return text.size() < 200 && std::regex_match(text, kStoreOrDecoder);
}

TEST(HostBridgeFuzzTest, EveryCallAnswersAValueOrAKnownErrorText) {
  fakes::FixedFolders folders;
  fakes::MemoryFileSystem files;
  fakes::FakeProtector protector;
  QuietPower power;
  QuietWindow window;
  store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
  store::ContentStore content(directory);
  store::PartialMedia partials(directory);
  store::SecretStore secrets(directory, protector);
  QuietDisplay display;
  fakes::ScriptedMonitors monitors;
  fakes::QuietLog log;
  HostBridge bridge(content, partials, secrets, power, display, monitors, log.log);

  Generator generate(::testing::UnitTest::GetInstance()->random_seed());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int calls = 0;
  while (calls < 2000000 && std::chrono::steady_clock::now() < deadline) {
    const std::string& command = kCommands[generate.below(kCommands.size())];
    // Mostly objects, sometimes whatever else a transport might hand over.
    json args = generate.below(10) == 0 ? generate.value() : generate.object();
    Result<json> answer = bridge.handle(command, args, generate.below(8) == 0 ? nullptr : &window);
    ++calls;
    if (answer) continue;
    if (answer.error() == "no window hosts the calling page") continue;
    ASSERT_TRUE(is_known_error(command, answer.error()))
        << "command " << command << " args "
        << args.dump(-1, ' ', false, json::error_handler_t::replace) << " answered "
        << answer.error();
  }
  EXPECT_GT(calls, 1000);
}

// One bridge over stores of its own.
struct World {
  fakes::FixedFolders folders;
  fakes::MemoryFileSystem files;
  fakes::FakeProtector protector;
  QuietPower power;
  QuietDisplay display;
  fakes::ScriptedMonitors monitors;
  store::StoreDirectory directory{{folders, files, "com.quorvia.windows"}};
  store::ContentStore content{directory};
  store::PartialMedia partials{directory};
  store::SecretStore secrets{directory, protector};
  fakes::QuietLog log;
  HostBridge bridge{content, partials, secrets, power, display, monitors, log.log};
};

// The answer text of a request read as the window-less tool reads it: in pieces, with a save's
// value handed to the store as it arrives.
std::string answer_streamed(World& world, const std::string& text, std::size_t cut) {
  // Only a direct member of "args" can get a reader, and only if "cmd" has been read before it,
  // because the command decides who takes the value. In other cases a null sink is returned.
  JsonStreamReader reader([&](const std::vector<std::string>& path, const auto& texts) {
    const auto cmd = texts.find("cmd");
    if (path.size() != 2 || path[0] != "args" || cmd == texts.end()) {
      return std::shared_ptr<TextSink>();
    }
    return world.bridge.argument_reader(cmd->second, path[1]);
  });
  // cut may be 0 or the full length, which makes one of the two pieces empty.
  reader.feed(std::string_view(text).substr(0, cut));
  reader.feed(std::string_view(text).substr(cut));
  std::optional<JsonMessage> message = reader.finish();
  if (!message) return "malformed";
  Result<Answer> answer =
      world.bridge.answer(message->root()["cmd"].get<std::string>(), message->root()["args"],
                          message->long_values(), nullptr);
  return answer_text(answer);
}

// The three ways a request reaches the commands give the same answers and leave the same files:
// a whole document, a message whose long texts stay in place, a request read in pieces.
TEST(HostBridgeFuzzTest, MessagesReadInPlaceOrInPiecesAnswerLikeDocuments) {
  // Each way has its own files, so a difference in what was stored can't hide behind another's
  // writes.
  World whole, in_place, in_pieces;
  Generator generate(::testing::UnitTest::GetInstance()->random_seed());
  const std::vector<std::string> kStoreCommands = {
      "save_to_disk", "load_from_disk", "guardar_secreto", "leer_secreto", "remove_unused_media"};
  const std::string kMediaId = "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69";
  for (int call = 0; call < 20000; ++call) {
    // Three calls in four go to the store commands, the rest to any name, unknown ones included.
    const std::string command = generate.below(4) == 0 ? kCommands[generate.below(kCommands.size())]
                                                       : kStoreCommands[generate.below(5)];
    json args = generate.object();
    if (generate.below(2) == 0) {
      // With just four possible keys, loads and removals often meet something saved earlier.
      args["key"] = generate.below(3) == 0 ? kMediaId : std::string(1, "abc"[generate.below(3)]);
    }
    if (generate.below(2) == 0) {
      args["keep"] = generate.below(2) == 0 ? json::array() : json::array({kMediaId, "a"});
    }
    if (generate.below(2) == 0) {
      Bytes bytes(generate.below(40));
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generate.below(256));
      std::string text = base64::encode(bytes);
      // "*" is not in the base64 alphabet, so about a quarter of the non-empty values compare
      // error texts, too.
      if (!text.empty() && generate.below(4) == 0) text[generate.below(text.size())] = '*';
      args["dataBase64"] = text;
    }
    const std::string text = json_text(json{{"cmd", command}, {"args", args}});
    // The expected answer comes from the parsed text, not from args, so all three ways start from
    // the same characters.
    const json document = json::parse(text);

    Result<Answer> expected = whole.bridge.answer(command, document["args"], {}, nullptr);
    const std::string expected_text = answer_text(expected);

    // The threshold runs from 0 to 11 bytes. At 0 every plain string becomes a long text, even
    // member names and "cmd", which is why the command below is taken from the local variable.
    std::optional<JsonMessage> message = JsonMessage::parse(text, generate.below(12));
    ASSERT_TRUE(message);
    Result<Answer> placed =
        in_place.bridge.answer(command, message->root()["args"], message->long_values(), nullptr);
    ASSERT_EQ(answer_text(placed), expected_text) << text;
    ASSERT_EQ(answer_streamed(in_pieces, text, generate.below(text.size() + 1)), expected_text)
        << text;
  }
  // Equal answers are not enough: the stored files must match as well, and the last check makes
  // sure that it was not two empty sets that matched.
  EXPECT_EQ(in_place.files.files, whole.files.files);
  EXPECT_EQ(in_pieces.files.files, whole.files.files);
  EXPECT_FALSE(whole.files.files.empty());
}

// Hostile requests. Nesting is as deep as a line may bring it: no part of the bridge may walk
// outside JSON by recursion (a Windows main thread has 1 MiB of stack, 2 MiB as mingw links it).
constexpr std::size_t kDeep = 1'000'000;
const std::string kMalformed = "malformed request: expected {\"cmd\": text, \"args\": object}";

// `depth` levels of arrays, or of objects whose one member is the next level.
std::string nested_text(std::size_t depth, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  if (objects) text += "1";
  return text.append(depth, objects ? '}' : ']');
}

json nested(std::size_t depth, bool objects) {
  json value = objects ? json(1) : json::array();
  for (std::size_t i = objects ? 0 : 1; i < depth; ++i) {
    json outer = objects ? json::object() : json::array();
    if (objects) {
      outer["a"] = std::move(value);
    } else {
      outer.push_back(std::move(value));
    }
    value = std::move(outer);
  }
  return value;
}

std::string abbreviated(std::string_view text) {
  return text.size() <= 300
             ? std::string(text)
             : std::string(text.substr(0, 300)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// One answer line of the protocol, {"ok": value} or {"err": text}, the text one of those the
// bridge has for `command`.
::testing::AssertionResult is_well_formed_answer(const std::string& answer,
                                                 const std::string& command) {
  if (answer.empty() || answer.find('\n') != answer.size() - 1) {
    return ::testing::AssertionFailure() << "not one line: " << abbreviated(answer);
  }
  const json parsed = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || parsed.size() != 1) {
    return ::testing::AssertionFailure() << "not an answer: " << abbreviated(answer);
  }
  if (parsed.contains("ok")) return ::testing::AssertionSuccess();
  const auto err = parsed.find("err");
  if (err == parsed.end() || !err->is_string() || err->get_ref<const std::string&>().empty()) {
    return ::testing::AssertionFailure() << "no error text: " << abbreviated(answer);
  }
  const std::string& text = err->get_ref<const std::string&>();
  if (text == kMalformed || text == "no window hosts the calling page" ||
      is_known_error(command, text)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "an unknown error text: " << abbreviated(text);
}

class Collector final : public TextSink {
 public:
  void write(std::string_view piece) override { text += piece; }
  std::string text;
};

// The window-less bridge as quorvia-bridge runs it: lines through its own protocol.
struct LineBridge {
  // The answer to one line fed in two pieces (nothing for a blank line).
  std::string answer(std::string_view line, std::size_t cut) {
    out.text.clear();
    cut = std::min(cut, line.size());
    session.feed(line.substr(0, cut));
    session.feed(line.substr(cut));
    session.end_line();
    return std::move(out.text);
  }

  World world;
  Collector out;
  JsonLineSession session{world.bridge, out};
};

// A request that the bridge answers the same way before and after whatever came between.
const std::string kProbe = R"({"cmd":"load_from_disk","args":{"key":"sonda"}})";
const std::string kProbeAnswer = "{\"ok\":\"AAEC/w==\"}\n";

// Values of every kind a hostile page or test can put in a JSON text, and some it cannot.
std::vector<std::string> hostile_values() {
  return {
      // Wrong types and edges of the right ones.
      "null",
      "true",
      "false",
      "0",
      "-1",
      "50",
      "4294967295",
      "4294967296",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "1.5",
      "-0.0",
      "50.0",
      "1e308",
      "1e-400",
      R"("")",
      R"("k")",
      R"("a b")",
      R"("\u0000")",
      R"("true")",
      "[]",
      R"(["k"])",
      "[1]",
      R"([null,"k"])",
      "{}",
      R"({"a":1})",
      R"({"key":"k"})",
      // Numbers too large for any type, and tokens JSON does not have.
      "1e999999999",
      "NaN",
      "-NaN",
      "nan",
      "Infinity",
      "-Infinity",
      "inf",
      "undefined",
      "0x10",
      "01",
      "+1",
      ".5",
      "1.",
      "1e",
      "-",
      "tru",
      "nul",
      "'k'",
      // Strings JSON refuses: raw controls, bad escapes, lone surrogates, malformed UTF-8.
      "\"a\tb\"",
      R"("\x")",
      R"("\ud800")",
      R"("\udc00\ud800")",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"unterminated",
      // Well-formed strings of every other sort: escapes, characters beyond ASCII.
      R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
  };
}

// Huge strings (plain ones stay where they are in the message, escaped ones are unescaped by the
// parser, and one breaks the UTF-8 rules at its very end) and numbers too long for any type.
std::vector<std::string> huge_values() {
  constexpr std::size_t kHuge = 256 * 1024;
  std::string escaped = "\"";
  while (escaped.size() < kHuge) escaped += "\\n\\u00e9";
  return {"\"" + std::string(kHuge, 'Q') + "\"",
          escaped + "\"",
          "\"" + std::string(kHuge, 'Q') + "\xff\"",
          std::string(kHuge, '9'),
          "-" + std::string(kHuge, '9'),
          "0." + std::string(kHuge, '0') + "1"};
}

// Every value at every argument position of every command, in a line as the page's developers
// or an attacker may write it, and lines that are hardly requests: each gets one well-formed
// answer, and the bridge answers the next request as before.
TEST(HostBridgeFuzzTest, HostileLinesGetOneWellFormedAnswerEachAndTheBridgeGoesOn) {
  LineBridge bridge;
  Generator generate(::testing::UnitTest::GetInstance()->random_seed());
  ASSERT_EQ(
      bridge.answer(R"({"cmd":"save_to_disk","args":{"key":"sonda","dataBase64":"AAEC/w=="}})", 0),
      "{\"ok\":null}\n");
  ASSERT_EQ(bridge.answer(kProbe, 0), kProbeAnswer);

  struct Line {
    std::string text;
    std::string command;  // the one named last, for the error texts
  };
  std::vector<Line> lines;
  // With a partial download's arguments too, so that a hostile value meets each of them.
  const std::string kValid =
      R"("on":true,"nivel":50,"key":"w","dataBase64":"AAEC","keep":["0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"],)"
      R"("id":"0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69","offset":0,"total":3,"validator":"\"v\"")";
  const std::vector<std::string> kNames = with(kHostCommands, {"Save_To_Disk"});
  const auto add_lines = [&](const std::string& value, const std::string& command) {
    const std::string cmd = json_text(command);
    for (const std::string& key : kKeys) {
      // Last, the value replaces the valid one of its key (a repeated key keeps its last value);
      // first, the valid one replaces it, and only the reading of the text meets it.
      lines.push_back(
          {R"({"cmd":)" + cmd + R"(,"args":{)" + kValid + ",\"" + key + "\":" + value + "}}",
           command});
      lines.push_back(
          {R"({"cmd":)" + cmd + R"(,"args":{")" + key + "\":" + value + "," + kValid + "}}",
           command});
    }
    lines.push_back({R"({"cmd":)" + cmd + R"(,"args":{"keep":["a",)" + value + "]}}", command});
    lines.push_back({R"({"cmd":)" + cmd + R"(,"args":)" + value + "}", command});
    lines.push_back(
        {R"({"args":{)" + kValid + R"(},"cmd":)" + cmd + R"(,"extra":)" + value + "}", command});
  };
  const auto add_line_level = [&](const std::string& value) {
    const json decoded = json::parse(value, nullptr, /*allow_exceptions=*/false);
    lines.push_back({R"({"cmd":)" + value + R"(,"args":{"key":"k"}})",
                     decoded.is_string() ? decoded.get<std::string>() : ""});
    lines.push_back({R"({"cmd":)" + value + R"(,"cmd":"load_from_disk","args":{"key":"k"}})",
                     "load_from_disk"});
    lines.push_back({value, ""});
  };
  for (const std::string& value : hostile_values()) {
    for (const std::string& command : kNames) add_lines(value, command);
    add_line_level(value);
  }
  // Huge values where a command reads them.
  for (const std::string& value : huge_values()) {
    for (const auto& [command, key] :
         std::vector<std::pair<std::string, std::string>>{{"set_display_power", "on"},
                                                          {"save_to_disk", "key"},
                                                          {"save_to_disk", "dataBase64"},
                                                          {"begin_partial_media", "id"},
                                                          {"begin_partial_media", "validator"},
                                                          {"append_partial_media", "dataBase64"},
                                                          {"remove_unused_media", "keep"}}) {
      lines.push_back(
          {R"({"cmd":")" + command + R"(","args":{)" + kValid + ",\"" + key + "\":" + value + "}}",
           command});
    }
    lines.push_back({R"({"cmd":"remove_unused_media","args":{"keep":["a",)" + value + "]}}",
                     "remove_unused_media"});
    add_line_level(value);
  }
  // Requests cut anywhere, a save's value among them.
  for (const std::string& whole :
       {std::string(R"({"cmd":"save_to_disk","args":{"key":"w","dataBase64":"QUJD\/REVG"}})"),
        std::string(R"({"cmd":"remove_unused_media","args":{"keep":["0b7e5c1a-2f3d"]}})"),
        std::string(R"({"cmd":"guardar_secreto","args":{"dataBase64":"AAEC","key":"s\u0041"}})")}) {
    const std::string command = json::parse(whole)["cmd"];
    for (std::size_t length = 0; length < whole.size(); ++length) {
      lines.push_back({whole.substr(0, length), command});
    }
  }
  // Lines that are hardly requests.
  for (const std::string& text :
       std::vector<std::string>{"",
                                " ",
                                "\t",
                                "\r",
                                " \r ",
                                "\xef\xbb\xbf{\"cmd\":\"check_for_update\"}",
                                "\xff",
                                std::string("{\"cmd\":\"check_for_update\"}\0", 27),
                                "{",
                                "}",
                                "[",
                                "]",
                                ",",
                                ":",
                                "\"",
                                R"({"cmd":"check_for_update"} {"cmd":"check_for_update"})",
                                R"([{"cmd":"check_for_update"}])",
                                R"({"cmd":"check_for_update","args":{}}})",
                                R"({"cmd":"check_for_update",})",
                                R"({"cmd":"check_for_update","args":{"on":true,"on":false}})",
                                R"({cmd:"check_for_update"})",
                                R"({"cmd":"check_for_update","args":{,}})",
                                R"({"CMD":"check_for_update"})",
                                R"({"\u0063md":"check_for_update"})"}) {
    lines.push_back({text, "check_for_update"});
  }

  for (const Line& line : lines) {
    const std::string answer = bridge.answer(line.text, generate.below(line.text.size() + 1));
    const bool blank = line.text.find_first_not_of(" \t\r") == std::string::npos;
    if (blank) {
      ASSERT_EQ(answer, "") << "a blank line is no request: " << abbreviated(line.text);
    } else {
      ASSERT_TRUE(is_well_formed_answer(answer, line.command)) << abbreviated(line.text);
    }
    ASSERT_EQ(bridge.answer(kProbe, generate.below(kProbe.size() + 1)), kProbeAnswer)
        << "after " << abbreviated(line.text);
  }
}

// Nesting a million deep in every argument position of every command, as arrays and as
// objects: a well-formed answer each, whose error text names only the kind of the value.
TEST(HostBridgeFuzzTest, DeepNestingAnywhereInTheArgumentsIsNamedByItsKind) {
  World world;
  QuietWindow window;
  const json kValid = {{"on", true},
                       {"nivel", 50},
                       {"key", "w"},
                       {"dataBase64", "AAEC"},
                       {"keep", json::array({"0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"})},
                       {"id", "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"},
                       {"offset", 0},
                       {"total", 3},
                       {"validator", "\"v\""}};
  for (const bool objects : {false, true}) {
    json deep = nested(kDeep, objects);
    const auto expect_answer = [&](const std::string& command, const json& args,
                                   const std::string& where) {
      for (platform::Window* caller :
           {static_cast<platform::Window*>(&window), static_cast<platform::Window*>(nullptr)}) {
        Result<Answer> answer = world.bridge.answer(command, args, {}, caller);
        const std::string text = answer_text(answer) + "\n";
        ASSERT_TRUE(is_well_formed_answer(text, command)) << command << " " << where;
        EXPECT_LT(text.size(), 200u) << "the value's kind only: " << abbreviated(text);
      }
    };
    for (const std::string& command : kCommands) {
      for (const std::string& key : kKeys) {
        json args = kValid;
        args[key] = std::move(deep);
        expect_answer(command, args, key + (objects ? " (objects)" : " (arrays)"));
        deep = std::move(args[key]);
      }
      json args = kValid;
      args["keep"].push_back(std::move(deep));
      expect_answer(command, args, "an element of keep");
      deep = std::move(args["keep"].back());
      expect_answer(command, deep, "the arguments");
      if (::testing::Test::HasFatalFailure()) return;
    }
    // The members of a log entry, and an entry itself.
    for (const std::string member : {"level", "message", "time", ""}) {
      json entry = {{"level", "log"}, {"message", "m"}, {"time", 1}};
      json args = {{"entries", json::array()}};
      if (member.empty()) {
        args["entries"].push_back(std::move(deep));
      } else {
        entry[member] = std::move(deep);
        args["entries"].push_back(std::move(entry));
      }
      expect_answer("write_log", args, "entry " + (member.empty() ? "itself" : member));
      deep = member.empty() ? std::move(args["entries"][0]) : std::move(args["entries"][0][member]);
      if (::testing::Test::HasFatalFailure()) return;
    }
    Result<Answer> answer = world.bridge.answer("load_from_disk", {{"key", "w"}}, {}, nullptr);
    EXPECT_TRUE(answer) << "the bridge goes on";
  }
}

// The same nesting in the text of a line, where the reader and the parser meet it first: the
// answers quorvia-bridge gives, exactly, and the bridge answers the next line.
TEST(HostBridgeFuzzTest, DeeplyNestedLinesGetTheirErrorTexts) {
  LineBridge bridge;
  ASSERT_EQ(
      bridge.answer(R"({"cmd":"save_to_disk","args":{"key":"sonda","dataBase64":"AAEC/w=="}})", 0),
      "{\"ok\":null}\n");
  const std::string arrays = nested_text(kDeep, false);
  const auto error = [](const std::string& key, const std::string& command,
                        const std::string& detail) {
    return json_text(json{
               {"err", "invalid args `" + key + "` for command `" + command + "`: " + detail}}) +
           "\n";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cmd":"load_from_disk","args":{"key":)" + arrays + "}}",
       error("key", "load_from_disk", "invalid type: sequence, expected a string")},
      // Where a save's value is taken as it arrives: a member at every level.
      {R"({"cmd":"save_to_disk","args":{"key":"w","dataBase64":)" + nested_text(kDeep, true) + "}}",
       error("dataBase64", "save_to_disk", "invalid type: map, expected a string")},
      {R"({"cmd":"prevent_sleep","args":)" + arrays + "}",
       error("on", "prevent_sleep", "command prevent_sleep missing required key on")},
      // Cut before its closing brackets: refused once all of it has been read.
      {arrays.substr(0, kDeep), json_text(json{{"err", kMalformed}}) + "\n"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(bridge.answer(line, line.size() / 2), expected) << abbreviated(line);
    EXPECT_EQ(bridge.answer(kProbe, 0), kProbeAnswer) << "after " << abbreviated(line);
  }
}

}  // namespace
}  // namespace quorvia::bridge
