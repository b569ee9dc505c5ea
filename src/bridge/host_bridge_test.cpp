#include "bridge/host_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

using fakes::FakeProtector;
using fakes::FixedFolders;
using fakes::MemoryFileSystem;

// Writes each call down in order. It reports idle standby as true, which es_modern_standby_only
// must pass on unchanged.
class RecordingPower final : public platform::PowerManagement {
 public:
  void keep_system_awake() override { calls.push_back("awake"); }
  void allow_display_blanking(bool allowed) override {
    calls.push_back(allowed ? "blank" : "no-blank");
  }
  bool only_idle_standby() override { return true; }
  std::vector<std::string> calls;
};

// Both steps succeed and leave their name, so a test can see that they ran and in which order.
class RecordingWindow final : public platform::Window {
 public:
  Result<void> remove_decorations() override {
    calls.push_back("undecorate");
    return {};
  }
  Result<void> fullscreen_on_current_monitor() override {
    calls.push_back("fullscreen");
    return {};
  }
  platform::NativeWindowHandle native_handle() const override { return nullptr; }
  std::vector<std::string> calls;
};

class HostBridgeTest : public ::testing::Test {
 protected:
  HostBridgeTest()
      : directory_(store::StoreLocation{folders_, files_, "com.quorvia.windows"}),
        content_(directory_),
        partials_(directory_),
        secrets_(directory_, protector_),
        bridge_(content_, partials_, secrets_, power_, display_, monitors_, log_.log) {}

  // The answer as the page would see it: {"ok": value} or {"err": text}.
  json call(const std::string& command, const std::string& args, bool with_window = true) {
    // Malformed args in a test would throw here, before the bridge is reached.
    auto answer = bridge_.handle(command, json::parse(args), with_window ? &window_ : nullptr);
    // nlohmann reads a braced pair that starts with a string as an object member, so this gives
    // {"ok": value} and not an array.
    return answer ? json{{"ok", answer.value()}} : json{{"err", answer.error()}};
  }

  FixedFolders folders_;
  MemoryFileSystem files_;
  FakeProtector protector_;
  RecordingPower power_;
  RecordingWindow window_;
  fakes::RecordingDisplay display_;
  fakes::ScriptedMonitors monitors_;
  store::StoreDirectory directory_;
  store::ContentStore content_;
  store::PartialMedia partials_;
  store::SecretStore secrets_;
  fakes::QuietLog log_;
  HostBridge bridge_;
};

struct DecodingCase {
  std::string command;
  std::string args;
  std::string expected;  // the JSON answer as {"ok":..} or {"err":..}
};

// A partial download through the commands, as the page drives one; the bytes go as Base64.
TEST_F(HostBridgeTest, PartialMediaCommandsResumeCompleteAndAnswerTheirErrors) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string of_id = R"("id":")" + id + R"(")";
  EXPECT_EQ(call("partial_media", "{" + of_id + "}"), json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("begin_partial_media", "{" + of_id + R"(,"total":5,"validator":"\"v\""})"),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("append_partial_media", "{" + of_id + R"(,"offset":0,"dataBase64":"aG9s"})"),
            json::parse(R"({"ok":3})"));
  EXPECT_EQ(call("partial_media", "{" + of_id + "}"),
            json::parse(R"({"ok":{"size":3,"total":5,"validator":"\"v\""}})"));
  EXPECT_EQ(
      call("complete_partial_media", "{" + of_id + "}"),
      json::parse(R"({"err":"la descarga parcial de )" + id + R"( tiene 3 de sus 5 bytes"})"));
  EXPECT_EQ(call("append_partial_media", "{" + of_id + R"(,"offset":3,"dataBase64":"YSE="})"),
            json::parse(R"({"ok":5})"));
  EXPECT_EQ(call("complete_partial_media", "{" + of_id + "}"), json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("load_from_disk", "{\"key\":\"" + id + "\"}"),
            json::parse(R"({"ok":"aG9sYSE="})"));

  const std::vector<DecodingCase> errors = {
      {"begin_partial_media", "{" + of_id + R"(,"total":-1,"validator":""})",
       R"({"err":"invalid args `total` for command `begin_partial_media`: invalid value: integer `-1`, expected a byte count"})"},
      {"begin_partial_media", "{" + of_id + R"(,"total":9007199254740992,"validator":""})",
       R"({"err":"invalid args `total` for command `begin_partial_media`: invalid value: integer `9007199254740992`, expected a byte count"})"},
      {"begin_partial_media", "{" + of_id + R"(,"total":1})",
       R"({"err":"invalid args `validator` for command `begin_partial_media`: command begin_partial_media missing required key validator"})"},
      {"append_partial_media", "{" + of_id + R"(,"offset":1.5,"dataBase64":""})",
       R"({"err":"invalid args `offset` for command `append_partial_media`: invalid type: floating point `1.5`, expected a byte count"})"},
      {"append_partial_media", "{" + of_id + R"(,"offset":0,"dataBase64":"*"})",
       R"({"err":"Invalid symbol 42, offset 0."})"},
      {"discard_partial_media", R"({"id":"x/y"})", R"({"err":"id de medio inválido: \"x/y\""})"},
  };
  for (const auto& c : errors)
    EXPECT_EQ(call(c.command, c.args), json::parse(c.expected)) << c.args;
}

TEST_F(HostBridgeTest, DecodesArgumentsInTableOrderWithExactTexts) {
  const std::vector<DecodingCase> cases = {
      {"Enter_Kiosk", "{}", R"({"err":"Command Enter_Kiosk not found"})"},
      {"PREVENT_SLEEP", R"({"on":true})", R"({"err":"Command PREVENT_SLEEP not found"})"},
      {"reboot", "{}", R"({"err":"Command reboot not found"})"},
      {"set_display_power", R"({"on":"true"})",
       R"({"err":"invalid args `on` for command `set_display_power`: invalid type: string \"true\", expected a boolean"})"},
      {"set_display_power", "{}",
       R"({"err":"invalid args `on` for command `set_display_power`: command set_display_power missing required key on"})"},
      {"set_display_power", R"({"on":false,"extra":[1,2]})", R"({"ok":null})"},
      {"prevent_sleep", R"({"on":1})",
       R"({"err":"invalid args `on` for command `prevent_sleep`: invalid type: integer `1`, expected a boolean"})"},
      {"prevent_sleep", R"({"on":null})",
       R"({"err":"invalid args `on` for command `prevent_sleep`: invalid type: null, expected a boolean"})"},
      {"set_brightness", R"({"nivel":0})", R"({"ok":false})"},
      {"set_brightness", R"({"nivel":4294967295})", R"({"ok":false})"},
      {"set_brightness", R"({"nivel":50.0})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid type: floating point `50.0`, expected u32"})"},
      {"set_brightness", R"({"nivel":50.5})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid type: floating point `50.5`, expected u32"})"},
      {"set_brightness", R"({"nivel":-1})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid value: integer `-1`, expected u32"})"},
      {"set_brightness", R"({"nivel":4294967296})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid value: integer `4294967296`, expected u32"})"},
      {"set_brightness", R"({"nivel":"50"})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid type: string \"50\", expected u32"})"},
      {"set_brightness", R"({"nivel":1e2})",
       R"({"err":"invalid args `nivel` for command `set_brightness`: invalid type: floating point `100.0`, expected u32"})"},
      {"save_to_disk", "{}",
       R"({"err":"invalid args `key` for command `save_to_disk`: command save_to_disk missing required key key"})"},
      {"save_to_disk", R"({"key":"a"})",
       R"({"err":"invalid args `dataBase64` for command `save_to_disk`: command save_to_disk missing required key dataBase64"})"},
      {"guardar_secreto", R"({"key":7,"dataBase64":"AA=="})",
       R"({"err":"invalid args `key` for command `guardar_secreto`: invalid type: integer `7`, expected a string"})"},
      {"load_from_disk", R"({"key":["a"]})",
       R"({"err":"invalid args `key` for command `load_from_disk`: invalid type: sequence, expected a string"})"},
      {"leer_secreto", R"({"key":{}})",
       R"({"err":"invalid args `key` for command `leer_secreto`: invalid type: map, expected a string"})"},
      {"es_modern_standby_only", R"({"ignored":true})", R"({"ok":true})"},
      {"check_for_update", R"({"anything":1})", R"({"ok":null})"},
      {"remove_unused_media", "{}",
       R"({"err":"invalid args `keep` for command `remove_unused_media`: command remove_unused_media missing required key keep"})"},
      {"remove_unused_media", R"({"keep":"0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"})",
       R"({"err":"invalid args `keep` for command `remove_unused_media`: invalid type: string \"0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69\", expected a sequence of strings"})"},
      {"remove_unused_media", R"({"keep":["a",null]})",
       R"({"err":"invalid args `keep` for command `remove_unused_media`: invalid type: null, expected a string"})"},
      {"remove_unused_media", R"({"keep":[]})", R"({"ok":0})"},
      {"Remove_Unused_Media", R"({"keep":[]})",
       R"({"err":"Command Remove_Unused_Media not found"})"},
      {"write_log", "{}",
       R"({"err":"invalid args `entries` for command `write_log`: command write_log missing required key entries"})"},
      {"write_log", R"({"entries":{"level":"log"}})",
       R"({"err":"invalid args `entries` for command `write_log`: invalid type: map, expected a sequence"})"},
      {"write_log", R"({"entries":["x"]})",
       R"({"err":"invalid args `entries` for command `write_log`: entry 0 is not a map with level and message"})"},
      {"write_log",
       R"({"entries":[{"level":"log","message":"a"},{"level":"trace","message":"b"}]})",
       R"({"err":"invalid args `entries` for command `write_log`: entry 1 has no level among debug, log, info, warn, error"})"},
      {"write_log", R"({"entries":[{"level":"warn","message":5}]})",
       R"({"err":"invalid args `entries` for command `write_log`: entry 0 has no text as its message"})"},
      {"write_log", R"({"entries":[{"level":"warn","message":"m","time":-1}]})",
       R"({"err":"invalid args `entries` for command `write_log`: entry 0 has a time that is not milliseconds since 1970"})"},
      {"write_log", R"({"entries":[],"dropped":-3})",
       R"({"err":"invalid args `dropped` for command `write_log`: invalid value: integer `-3`, expected u64"})"},
      {"write_log", R"({"entries":[],"dropped":"3"})",
       R"({"err":"invalid args `dropped` for command `write_log`: invalid type: string \"3\", expected u64"})"},
      {"write_log", R"({"entries":[{"level":"info","message":""}],"dropped":0})", R"({"ok":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), json::parse(c.expected)) << c.command << " " << c.args;
  }
}

TEST_F(HostBridgeTest, StoreCommandsRoundTripThroughTheBridge) {
  // A key never saved answers null, not an error.
  EXPECT_EQ(call("load_from_disk", R"({"key":"ultimo-contenido-conocido"})"),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(
      call("save_to_disk", R"({"key":"ultimo-contenido-conocido","dataBase64":"eyJhIjoxfQ=="})"),
      json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("load_from_disk", R"({"key":"ultimo-contenido-conocido"})"),
            json::parse(R"({"ok":"eyJhIjoxfQ=="})"));
  EXPECT_EQ(call("guardar_secreto", R"({"key":"sesion-dsp-token","dataBase64":"dG9rZW4="})"),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("leer_secreto", R"({"key":"sesion-dsp-token"})"),
            json::parse(R"({"ok":"dG9rZW4="})"));
  // The same key names one file in both stores: the content store sees the protected bytes.
  EXPECT_NE(call("load_from_disk", R"({"key":"sesion-dsp-token"})"),
            json::parse(R"({"ok":"dG9rZW4="})"));
  // Key and data are both bad here, and the answer names the data: the base64 text is decoded
  // before the key is checked.
  EXPECT_EQ(call("save_to_disk", R"({"key":"a_b","dataBase64":"A"})"),
            json::parse(R"({"err":"Invalid input length: 1"})"));
  // With data that decodes, the same key now gets its own error, so the underscore is what the
  // store refuses.
  EXPECT_EQ(call("save_to_disk", R"({"key":"a_b","dataBase64":"AA=="})"),
            json::parse(R"({"err":"clave de caché inválida: \"a_b\""})"));
}

// Two media ids, an ordinary content key and a secret lie side by side, and only a media id that
// is not in the list may go.
TEST_F(HostBridgeTest, RemoveUnusedMediaLeavesTheKeptIdsAndEverythingElse) {
  const std::string kept = "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69";
  const std::string unused = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  for (const std::string& key : {kept, unused, std::string("ultimo-contenido-conocido")}) {
    ASSERT_EQ(call("save_to_disk", R"({"key":")" + key + R"(","dataBase64":"AA=="})"),
              json::parse(R"({"ok":null})"));
  }
  // The secret is a file in the same directory, so the clean-up has to pass it over as well.
  ASSERT_EQ(call("guardar_secreto", R"({"key":"sesion-dsp-token","dataBase64":"dG9rZW4="})"),
            json::parse(R"({"ok":null})"));

  // Ids that are no keys, or that try to leave the directory, are only compared, never used.
  EXPECT_EQ(
      call("remove_unused_media", R"({"keep":[")" + kept + R"(","../x","",7e0]})"),
      json::parse(
          R"({"err":"invalid args `keep` for command `remove_unused_media`: invalid type: floating point `7.0`, expected a string"})"));
  // The refused call before removed nothing, since the list is decoded in full before the store is
  // asked; the one unused id is therefore still there to be counted. Odd strings in the list match
  // no file and change nothing.
  EXPECT_EQ(call("remove_unused_media", R"({"keep":[")" + kept + R"(","../x","","a/b\\c"]})"),
            json::parse(R"({"ok":1})"));
  // null shows that the file is gone, not merely unreadable, which would be an error.
  EXPECT_EQ(call("load_from_disk", R"({"key":")" + unused + R"("})"),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("load_from_disk", R"({"key":")" + kept + R"("})"),
            json::parse(R"({"ok":"AA=="})"));
  EXPECT_EQ(call("load_from_disk", R"({"key":"ultimo-contenido-conocido"})"),
            json::parse(R"({"ok":"AA=="})"));
  EXPECT_EQ(call("leer_secreto", R"({"key":"sesion-dsp-token"})"),
            json::parse(R"({"ok":"dG9rZW4="})"));
  // An empty list keeps no media at all, yet the count is 1: the id kept so far goes, while the
  // content key and the secret are not counted.
  EXPECT_EQ(call("remove_unused_media", R"({"keep":[]})"), json::parse(R"({"ok":1})"));
}

TEST_F(HostBridgeTest, CommandsOnTheWindowNeedOne) {
  EXPECT_EQ(call("enter_kiosk", "{}"), json::parse(R"({"ok":null})"));
  // The decorations must go before the window is made fullscreen.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"undecorate", "fullscreen"}));
  // Without a window the command fails instead of answering null.
  EXPECT_TRUE(call("enter_kiosk", "{}", /*with_window=*/false).contains("err"));
  // The window is extracted before the page's arguments.
  EXPECT_EQ(call("set_brightness", R"({"nivel":"x"})", /*with_window=*/false),
            call("enter_kiosk", "{}", /*with_window=*/false));
}

TEST_F(HostBridgeTest, DisplayCommandsReachTheMonitors) {
  EXPECT_EQ(call("set_display_power", R"({"on":false})"), json::parse(R"({"ok":null})"));
  // Switching the display needs no window, unlike enter_kiosk and set_brightness.
  EXPECT_EQ(call("set_display_power", R"({"on":true})", /*with_window=*/false),
            json::parse(R"({"ok":null})"));
  // Off is a single call. On is followed by a pointer nudge of +1 and one of -1, which leaves the
  // pointer where it was.
  EXPECT_EQ(display_.calls, (std::vector<std::string>{"off", "on", "nudge +1", "nudge -1"}));

  auto monitor = std::make_shared<fakes::MonitorScript>();
  monitor->range = platform::BrightnessRange{20, 80};
  // The bridge holds a reference to monitors_, so assigning to it after construction is enough for
  // the next call to see the new monitor.
  monitors_ = fakes::ScriptedMonitors({monitor});
  EXPECT_EQ(call("set_brightness", R"({"nivel":33})"), json::parse(R"({"ok":true})"));
  // The level is a percentage of the monitor's own range: 20 + (80 - 20) * 33 / 100 is 39.8, and
  // the fraction is dropped, giving 39. Exactly one value is written.
  EXPECT_EQ(monitor->values, (std::vector<std::uint32_t>{39}));
}

// The flag decides only about blanking: true forbids it and false allows it, while "awake" is
// asked for both times.
TEST_F(HostBridgeTest, PreventSleepAlwaysKeepsTheSystemAwake) {
  EXPECT_EQ(call("prevent_sleep", R"({"on":true})"), json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("prevent_sleep", R"({"on":false})"), json::parse(R"({"ok":null})"));
  // A string is no boolean. The call fails while decoding, so it adds nothing to the four recorded
  // calls below.
  EXPECT_EQ(call("prevent_sleep", R"({"on":"false"})").count("err"), 1u);
  EXPECT_EQ(power_.calls, (std::vector<std::string>{"awake", "no-blank", "awake", "blank"}));
}

// The page's console lines reach the log in order, at the page's time, with its drop count after
// them; a token the page stored never appears.
TEST_F(HostBridgeTest, WriteLogPutsThePagesLinesInTheLog) {
  fakes::MemoryFileSystem disk;
  const auto now = [] { return log::TimePoint{} + std::chrono::hours(1); };
  auto log = std::make_unique<log::Log>(
      log_.standard_error,
      std::make_unique<log::LogWriter>(disk, "/logs", now, log_.standard_error), now);
  HostBridge bridge(content_, partials_, secrets_, power_, display_, monitors_, *log);
  ASSERT_TRUE(bridge.handle("guardar_secreto",
                            {{"key", "sesion-dsp-token"}, {"dataBase64", "dG9rLTVmMWMyYTll"}},
                            nullptr));
  const auto written = bridge.handle("write_log", json::parse(R"j({"entries":[
      {"level":"warn","message":"Falló prepararArchivo: Error: Descarga falló: 404 Not Found (x)","time":1500.7},
      {"level":"log","message":"sesión tok-5f1c2a9e\nlista"}],"dropped":12})j"),
                                     nullptr);
  ASSERT_TRUE(written) << written.error();
  log.reset();
  const Bytes& file = disk.files.at("/logs/quorvia.log");
  EXPECT_EQ(
      std::string(file.begin(), file.end()),
      "1970-01-01T00:00:01.500Z page warn Falló prepararArchivo: Error: Descarga falló: 404 "
      "Not Found (x)\n"
      "1970-01-01T01:00:00.000Z page log sesión [redacted]\\nlista\n"
      "1970-01-01T01:00:00.000Z page warn 12 console lines of the page were dropped: too many "
      "at once\n");
}

}  // namespace
}  // namespace quorvia::bridge
