// A bounded randomized run over the bridge's argument decoding and the store commands behind it:
// whatever the page sends, the bridge answers a value or one of its known error texts, and never
// crashes or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bridge/host_bridge.hpp"
#include "bridge/json_stream_reader.hpp"
#include "store/base64.hpp"
#include "testing/fakes.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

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

const std::vector<std::string> kCommands = {"enter_kiosk",
                                            "set_display_power",
                                            "set_brightness",
                                            "prevent_sleep",
                                            "es_modern_standby_only",
                                            "check_for_update",
                                            "save_to_disk",
                                            "load_from_disk",
                                            "guardar_secreto",
                                            "leer_secreto",
                                            "Save_To_Disk",
                                            "",
                                            "unknown",
                                            "enter_kiosk ",
                                            "leer_secreto\n",
                                            "ñandú",
                                            "remove_unused_media",
                                            "partial_media",
                                            "begin_partial_media",
                                            "append_partial_media",
                                            "complete_partial_media",
                                            "discard_partial_media"};
const std::vector<std::string> kKeys = {"on",   "nivel", "key",    "dataBase64", "extra",    "ON",
                                        "keep", "id",    "offset", "total",      "validator"};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string text() {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_. "
        "\\\"\n\t\x01\xc3\xa9\xff";
    std::string out;
    for (std::size_t n = below(12); n > 0; --n) out += kAlphabet[below(kAlphabet.size())];
    return out;
  }

  json value(int depth = 0) {
    switch (below(depth > 1 ? 7 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        return static_cast<std::int64_t>(random_()) - (1ll << 31);
      case 3: {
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
    for (std::size_t n = below(4); n > 0; --n) out[kKeys[below(kKeys.size())]] = value(depth);
    return out;
  }

 private:
  std::mt19937 random_;
};

bool is_known_error(const std::string& command, const std::string& text) {
  static const std::regex kStoreOrDecoder(
      "clave de caché inválida: \".*\"|Invalid symbol \\d+, offset \\d+\\.|"
      "Invalid input length: \\d+|Invalid last symbol \\d+, offset \\d+\\.|Invalid padding|"
      "CryptProtectData falló|CryptUnprotectData falló|id de medio inválido: \".*\"|"
      "no hay descarga parcial de .*|la descarga parcial de .* tiene \\d+ bytes, no \\d+|"
      "la descarga de .* pasa de sus \\d+ bytes: descartada|"
      "la descarga parcial de .* tiene \\d+ de sus \\d+ bytes|"
      "el MD5 de .* \\([0-9a-f]{32}\\) no es el de su ETag \\([0-9a-f]{32}\\): descartada");
  if (text == "Command " + command + " not found") return true;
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
             detail.ends_with(", expected a sequence of strings"))) ||
           (detail.starts_with("invalid value: integer `") &&
            (detail.ends_with("`, expected u32") || detail.ends_with("`, expected a byte count")));
  }
  return std::regex_match(text, kStoreOrDecoder);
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
  HostBridge bridge(content, partials, secrets, power, display, monitors);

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
  HostBridge bridge{content, partials, secrets, power, display, monitors};
};

// The answer text of a request read as the window-less tool reads it: in pieces, with a save's
// value handed to the store as it arrives.
std::string answer_streamed(World& world, const std::string& text, std::size_t cut) {
  JsonStreamReader reader([&](const std::vector<std::string>& path, const auto& texts) {
    const auto cmd = texts.find("cmd");
    if (path.size() != 2 || path[0] != "args" || cmd == texts.end()) {
      return std::shared_ptr<TextSink>();
    }
    return world.bridge.argument_reader(cmd->second, path[1]);
  });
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
  World whole, in_place, in_pieces;
  Generator generate(::testing::UnitTest::GetInstance()->random_seed());
  const std::vector<std::string> kStoreCommands = {
      "save_to_disk", "load_from_disk", "guardar_secreto", "leer_secreto", "remove_unused_media"};
  const std::string kMediaId = "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69";
  for (int call = 0; call < 20000; ++call) {
    const std::string command = generate.below(4) == 0 ? kCommands[generate.below(kCommands.size())]
                                                       : kStoreCommands[generate.below(5)];
    json args = generate.object();
    if (generate.below(2) == 0) {
      args["key"] = generate.below(3) == 0 ? kMediaId : std::string(1, "abc"[generate.below(3)]);
    }
    if (generate.below(2) == 0) {
      args["keep"] = generate.below(2) == 0 ? json::array() : json::array({kMediaId, "a"});
    }
    if (generate.below(2) == 0) {
      Bytes bytes(generate.below(40));
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generate.below(256));
      std::string text = base64::encode(bytes);
      if (!text.empty() && generate.below(4) == 0) text[generate.below(text.size())] = '*';
      args["dataBase64"] = text;
    }
    const std::string text = json_text(json{{"cmd", command}, {"args", args}});
    const json document = json::parse(text);

    Result<Answer> expected = whole.bridge.answer(command, document["args"], {}, nullptr);
    const std::string expected_text = answer_text(expected);

    std::optional<JsonMessage> message = JsonMessage::parse(text, generate.below(12));
    ASSERT_TRUE(message);
    Result<Answer> placed =
        in_place.bridge.answer(command, message->root()["args"], message->long_values(), nullptr);
    ASSERT_EQ(answer_text(placed), expected_text) << text;
    ASSERT_EQ(answer_streamed(in_pieces, text, generate.below(text.size() + 1)), expected_text)
        << text;
  }
  EXPECT_EQ(in_place.files.files, whole.files.files);
  EXPECT_EQ(in_pieces.files.files, whole.files.files);
  EXPECT_FALSE(whole.files.files.empty());
}

}  // namespace
}  // namespace quorvia::bridge
