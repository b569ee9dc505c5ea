/*
 * Checks the page protocol from the shell's side: tests hand message texts to message_arrived and
 * compare what comes back through the reply, or through the transport when there is none.
 * PageProtocolTest uses a stub command handler for sender checks, answer shapes and events.
 * PageProtocolLargeValueTest puts the protocol before a real HostBridge with in-memory stores, to
 * follow megabytes through whole calls, calls in parts and answers in pieces. SlowCommandTest
 * attaches a UI thread whose posted work runs when the test says so, which makes the order of late
 * answers predictable.
 */
#include "bridge/page_protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui_thread_queue.hpp"
#include "bridge/host_bridge.hpp"
#include "store/base64.hpp"
#include "testing/fakes.hpp"
#include "testing/plain_json.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// A shell's transport that records what it is asked to do.
class RecordingTransport final : public platform::PageTransport {
 public:
  std::string connect_script() const override { return "connectToShell"; }
  void run_at_document_start(const std::string& script) override { scripts.push_back(script); }
  void deliver_to_page(const std::string& text) override { delivered.push_back(text); }
  std::shared_ptr<platform::UiThread> ui_thread() override { return ui; }

  std::vector<std::string> scripts;
  std::vector<std::string> delivered;
  std::shared_ptr<platform::UiThread> ui;  // none: slow commands answer at once
};

// One call that reached the command handler. The caller is the pointer that was given to
// message_arrived and is not owned here.
struct Call {
  std::string name;
  json args;
  platform::Window* caller;
};

// The operations cover subscribing and unsubscribing. Invokes are not listed and still run, which
// RestrictedPageProtocolTest shows with an empty set.
const platform::PermissionSet kPagePermissions{
    .window = "main", .operations = {"event:listen", "event:unlisten"}, .opener_schemes = {}};

// "fail" answers with an error; every other command answers its own name.
class PageProtocolTest : public ::testing::Test {
 protected:
  // The default argument lets TEST_F build the fixture without arguments, while a derived fixture
  // can pass other permissions.
  explicit PageProtocolTest(platform::PermissionSet permissions = kPagePermissions)
      : protocol_(
            std::move(permissions),
            [this](std::string_view name, const json& args, LongValues long_values,
                   platform::Window* caller) {
              calls_.push_back(
                  {std::string(name), testing_support::plain_json(args, long_values), caller});
              if (name == "fail") return Result<Answer>(Error{"it failed"});
              return Result<Answer>(Answer(std::string(name)));
            },
            "tok-1") {
    // Attaching injects the script at once, so a test body already finds one entry in
    // transport_.scripts.
    protocol_.attach(transport_);
  }

  // The direct reply to one message: the answer's text, or "error: " and the error text.
  std::string reply_to(std::string_view text) {
    std::optional<std::string> replied;
    // The lambda refers to a local of this method, so the helper suits only answers given before
    // message_arrived returns. That holds in this fixture because its transport has no UI thread.
    protocol_.message_arrived(text, &window_, [&](const Result<std::string>& answer) {
      EXPECT_FALSE(replied) << "answered twice";
      replied = answer ? answer.value() : "error: " + answer.error();
    });
    // An unanswered message is reported here and then yields an empty text, so the test goes on to
    // its remaining cases.
    EXPECT_TRUE(replied) << "not answered: " << text;
    return replied.value_or("");
  }

  // The handler writes to calls_ and the protocol keeps a pointer to transport_, so protocol_ is
  // declared last: it is built after them and destroyed before them.
  RecordingTransport transport_;
  fakes::QuietWindow window_;
  std::vector<Call> calls_;
  PageProtocol protocol_;
};

TEST_F(PageProtocolTest, InjectsTheSharedScriptBoundToItsTokenAndTheShellsChannel) {
  ASSERT_EQ(transport_.scripts.size(), 1u);
  const std::string& script = transport_.scripts.front();
  EXPECT_EQ(script, page_script("tok-1", "connectToShell"));
  EXPECT_NE(script.find("__QUORVIA_IPC__"), std::string::npos);
  // The tail shows how the values are bound: the token is passed as a quoted string, the connect
  // script as bare code for the page to evaluate.
  EXPECT_TRUE(script.ends_with(")(\"tok-1\", connectToShell);")) << script;
}

// A message and the expected text: in the form of reply_to where there is a direct reply,
// otherwise exactly as delivered to the page.
struct MessageCase {
  std::string message;
  std::string reply;
};

TEST_F(PageProtocolTest, ChecksTheSenderAndShapesEveryAnswer) {
  // A direct reply carries an error as the bare text without the call's id. The subscription
  // 4294967297 is 2^32 + 1, which would turn into the valid-looking 1 if it were cut to 32 bits;
  // it has to be refused instead. Unlistening from 12, which was never handed out, is no error and
  // answers null.
  const std::vector<MessageCase> cases = {
      {"not json", "error: malformed bridge message"},
      {"[1,2]", "error: malformed bridge message"},
      {"", "error: malformed bridge message"},
      {R"({"id":1,"kind":"invoke","name":"check_for_update","args":{}})",
       "error: the command bridge serves only the player's page"},
      {R"({"token":"guess","id":1,"kind":"invoke","name":"check_for_update","args":{}})",
       "error: the command bridge serves only the player's page"},
      {R"({"token":7,"id":1,"kind":"invoke","name":"check_for_update","args":{}})",
       "error: the command bridge serves only the player's page"},
      {R"({"token":"tok-1","id":3,"kind":"invoke","name":"check_for_update","args":{}})",
       R"({"id":3,"ok":"check_for_update"})"},
      {R"({"token":"tok-1","id":4,"kind":"invoke","name":"fail","args":{}})", "error: it failed"},
      // An id the page did not make is not echoed.
      {R"({"token":"tok-1","id":"x","kind":"invoke","name":"a","args":{}})", R"({"ok":"a"})"},
      {R"({"token":"tok-1","id":-1,"kind":"invoke","name":"a","args":{}})", R"({"ok":"a"})"},
      {R"({"token":"tok-1","id":5,"kind":"listen","event":""})",
       "error: an event name is required"},
      {R"({"token":"tok-1","id":6,"kind":"listen"})", "error: an event name is required"},
      {R"({"token":"tok-1","id":7,"kind":"unlisten"})", "error: a subscription id is required"},
      {R"({"token":"tok-1","id":8,"kind":"unlisten","subscription":"1"})",
       "error: a subscription id is required"},
      {R"({"token":"tok-1","id":9,"kind":"unlisten","subscription":4294967297})",
       "error: a subscription id is required"},
      {R"({"token":"tok-1","id":10,"kind":"unlisten","subscription":12})",
       R"({"id":10,"ok":null})"},
      {R"({"token":"tok-1","id":11,"kind":"reload"})", R"(error: the page may not use "reload")"},
      {R"({"token":"tok-1","id":12})", R"(error: the page may not use "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_to(c.message), c.reply) << c.message;
  // Of the four check_for_update messages three have a missing, wrong or non-text token, so the
  // name may appear just once in the list.
  std::vector<std::string> invoked;
  for (const Call& call : calls_) invoked.push_back(call.name);
  EXPECT_EQ(invoked, (std::vector<std::string>{"check_for_update", "fail", "a", "a"}))
      << "only the token's invokes reach the commands";
}

TEST_F(PageProtocolTest, HandsInvokesToTheCommandsWithTheirArgumentsAndCaller) {
  reply_to(R"({"token":"tok-1","id":1,"kind":"invoke","name":"save_to_disk",)"
           R"("args":{"key":"k","dataBase64":"AA=="}})");
  // This call has no "args" member at all; the handler still has to get an object, so that
  // commands need not tell a missing member from an empty one.
  reply_to(R"({"token":"tok-1","id":2,"kind":"invoke","name":"check_for_update"})");
  // An array is no usable set of named arguments, yet the protocol passes it on unchanged and
  // leaves the refusal to the command.
  reply_to(R"({"token":"tok-1","id":3,"kind":"invoke","name":"set_brightness","args":[1]})");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].name, "save_to_disk");
  EXPECT_EQ(calls_[0].args, json::parse(R"({"key":"k","dataBase64":"AA=="})"));
  EXPECT_EQ(calls_[0].caller, &window_);
  EXPECT_EQ(calls_[1].args, json::object()) << "no arguments are an empty object";
  EXPECT_EQ(calls_[2].args, json::parse("[1]")) << "the commands judge the arguments";
}

TEST_F(PageProtocolTest, WithoutAReplyTheAnswerReachesThePageAsText) {
  // Without a reply the text itself must say which call it settles, so errors carry the id here,
  // even for a wrong token. The message "{" cannot be read, so there is no id to give back.
  const std::vector<MessageCase> cases = {
      {R"({"token":"tok-1","id":1,"kind":"invoke","name":"check_for_update"})",
       R"({"id":1,"ok":"check_for_update"})"},
      {R"({"token":"tok-1","id":2,"kind":"invoke","name":"fail"})",
       R"({"id":2,"err":"it failed"})"},
      {R"({"token":"guess","id":3,"kind":"invoke","name":"fail"})",
       R"({"id":3,"err":"the command bridge serves only the player's page"})"},
      {"{", R"({"err":"malformed bridge message"})"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the comparison also proves that exactly one text was
    // delivered.
    transport_.delivered.clear();
    protocol_.message_arrived(c.message, &window_, {});
    EXPECT_EQ(transport_.delivered, std::vector<std::string>{c.reply}) << c.message;
  }
}

// Without direct replies each part is acknowledged by a text of its own, so that the page
// sends the next one only then.
TEST_F(PageProtocolTest, AShellWithoutRepliesAcknowledgesEachPartByAText) {
  // The marker is the character 0x1E followed by "+" for a part with more to come or "." for the
  // last. The cuts fall between JSON members here, and the call is read as one text across them.
  protocol_.message_arrived("\x1e+{\"token\":\"tok-1\",\"id\":7,", &window_, {});
  EXPECT_EQ(transport_.delivered, std::vector<std::string>{"\x1e!"});
  protocol_.message_arrived("\x1e+\"kind\":\"invoke\",", &window_, {});
  protocol_.message_arrived("\x1e.\"name\":\"check_for_update\"}", &window_, {});
  // The last part gets the call's answer in place of an acknowledgement: three parts give two
  // "\x1e!" and one answer.
  EXPECT_EQ(transport_.delivered,
            (std::vector<std::string>{"\x1e!", "\x1e!", R"({"id":7,"ok":"check_for_update"})"}));
}

TEST_F(PageProtocolTest, EventsWaitForAListenerAndStopWithItsDocument) {
  // Nobody listens yet, so the event is kept rather than delivered. It must come out when the
  // listen call arrives.
  protocol_.emit("display-power-changed", false);
  EXPECT_TRUE(transport_.delivered.empty());

  // The waiting event goes out before the answer, so the page's listener is already there.
  protocol_.message_arrived(
      R"({"token":"tok-1","id":1,"kind":"listen","event":"display-power-changed"})", &window_, {});
  protocol_.emit("display-power-changed", true);
  // Has no listener, so it must not show up among the delivered texts below.
  protocol_.emit("other", 1);
  EXPECT_EQ(transport_.delivered,
            (std::vector<std::string>{R"({"event":"display-power-changed","payload":false})",
                                      R"({"id":1,"ok":1})",
                                      R"({"event":"display-power-changed","payload":true})"}));

  transport_.delivered.clear();
  // Drops the old document's subscriptions. Without this, events would go to a page whose
  // listeners are gone, and the new page would miss what was sent before it subscribed.
  protocol_.document_replaced();
  protocol_.emit("display-power-changed", false);
  EXPECT_TRUE(transport_.delivered.empty()) << "a new document has no listeners yet";
  // The subscription id is 2, not 1: numbering goes on across documents. The answer returns
  // through the reply here, while the event that waited goes through the transport, which is why
  // it alone is in delivered.
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":2,"kind":"listen","event":"display-power-changed"})"),
            R"({"id":2,"ok":2})");
  EXPECT_EQ(transport_.delivered,
            std::vector<std::string>{R"({"event":"display-power-changed","payload":false})"});

  transport_.delivered.clear();
  // Takes the id that the second listen call returned; from then on the event has no listener and
  // is held back again.
  reply_to(R"({"token":"tok-1","id":3,"kind":"unlisten","subscription":2})");
  protocol_.emit("display-power-changed", true);
  EXPECT_TRUE(transport_.delivered.empty());
}

TEST_F(PageProtocolTest, TextThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  reply_to(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})");
  // The byte 0xFE cannot occur in UTF-8, and the JSON library's dump throws on such text unless
  // told to replace it. EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
  protocol_.emit("e", std::string("\xfe"));
  EXPECT_EQ(transport_.delivered,
            std::vector<std::string>{"{\"event\":\"e\",\"payload\":\"\xEF\xBF\xBD\"}"});

  // The same rule for a command's answer. This protocol is never attached: a direct reply needs no
  // transport.
  PageProtocol odd(
      kPagePermissions,
      [](std::string_view, const json&, LongValues, platform::Window*) {
        return Result<Answer>(Answer(std::string("a\xff")));
      },
      "t");
  std::string replied;
  odd.message_arrived(R"({"token":"t","id":1,"kind":"invoke","name":"x"})", nullptr,
                      [&](const Result<std::string>& answer) { replied = answer.value(); });
  EXPECT_EQ(replied, "{\"id\":1,\"ok\":\"a\xEF\xBF\xBD\"}");
}

TEST_F(PageProtocolTest, AfterDetachNothingReachesTheShell) {
  protocol_.detach();
  // With no reply given, the transport would be the way for this answer, so an empty list shows
  // that both the answer and the event below were held back.
  protocol_.message_arrived(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})", &window_,
                            {});
  protocol_.emit("e", true);
  EXPECT_TRUE(transport_.delivered.empty());
}

class RestrictedPageProtocolTest : public PageProtocolTest {
 protected:
  // The token stays valid and only the operations are empty, so a refusal in this fixture comes
  // from the permissions and not from the sender check.
  RestrictedPageProtocolTest()
      : PageProtocolTest({.window = "main", .operations = {}, .opener_schemes = {}}) {}
};

TEST_F(RestrictedPageProtocolTest, SubscriptionsNeedThePagesPermission) {
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})"),
            R"(error: the page may not use "listen")");
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":2,"kind":"unlisten","subscription":1})"),
            R"(error: the page may not use "unlisten")");
  // An invoke is not held back by the empty operations; the command handler gets it as usual.
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":3,"kind":"invoke","name":"a"})"),
            R"({"id":3,"ok":"a"})");
}

// The protocol in front of the real commands and stores in memory, with values far longer than
// what the message reader copies.
class PageProtocolLargeValueTest : public ::testing::Test {
 protected:
  // The protocol is not attached to a transport in this fixture, so answers can be seen only
  // through the reply. The second lambda offers the bridge's readers for arguments that arrive in
  // parts; the first takes the finished calls.
  PageProtocolLargeValueTest()
      : directory_(store::StoreLocation{folders_, disk_, "com.quorvia.windows"}),
        content_(directory_),
        partials_(directory_),
        secrets_(directory_, protector_),
        bridge_(content_, partials_, secrets_, power_, display_, monitors_, log_.log),
        protocol_(
            kPagePermissions,
            [this](std::string_view name, const json& args, LongValues long_values,
                   platform::Window* caller) {
              return bridge_.answer(name, args, long_values, caller);
            },
            "tok-1",
            [this](std::string_view name, std::string_view argument) {
              return bridge_.argument_reader(name, argument);
            }) {
    // The pattern repeats every 251 bytes. As 251 is a prime and no divisor of the power-of-two
    // piece sizes, a lost, doubled or swapped piece changes the bytes and fails the comparison.
    for (std::size_t i = 0; i < value_.size(); ++i) value_[i] = static_cast<std::uint8_t>(i % 251);
  }

  // Gives an empty text if no answer came, which matches none of the expected ones. The caller is
  // null, so the commands used here have to do without a window.
  std::string reply_to(const std::string& text) {
    std::string replied;
    protocol_.message_arrived(text, nullptr, [&](Result<std::string> answer) {
      replied = answer ? answer.value() : "error: " + answer.error();
    });
    return replied;
  }

  std::string save(const std::string& token, const std::string& key, const std::string& data) {
    // The members in the order the page's script sends them: the token last.
    return reply_to(R"({"kind":"invoke","name":"save_to_disk","args":{"key":")" + key +
                    R"(","dataBase64":")" + data + R"("},"id":1,"token":")" + token + R"("})");
  }

  // HostBridge needs a power interface; the commands under test do not depend on it, so it does
  // nothing.
  class QuietPower final : public platform::PowerManagement {
   public:
    void keep_system_awake() override {}
    void allow_display_blanking(bool) override {}
    bool only_idle_standby() override { return false; }
  };

  // The file the store uses for the key "video". The download test takes its parent folder for the
  // partial file, so both kinds lie side by side.
  const std::filesystem::path kEntry = "/data/com.quorvia.windows/content-cache/video";
  fakes::FixedFolders folders_;
  fakes::MemoryFileSystem disk_;
  fakes::FakeProtector protector_;
  QuietPower power_;
  fakes::RecordingDisplay display_;
  fakes::ScriptedMonitors monitors_;
  // The order of declaration matters from here on: the directory refers to folders_ and disk_, the
  // stores to the directory, the bridge to the stores, and the protocol's lambdas to the bridge.
  // Members are built in this order and destroyed in reverse.
  store::StoreDirectory directory_;
  store::ContentStore content_;
  store::PartialMedia partials_;
  store::SecretStore secrets_;
  fakes::QuietLog log_;
  HostBridge bridge_;
  PageProtocol protocol_;
  // 3145728 bytes divide by three, so the Base64 text has exactly 4194304 characters and no
  // padding: four times the length from which an answer is long.
  Bytes value_ = Bytes(3 * 1024 * 1024);
};

TEST_F(PageProtocolLargeValueTest, SavesALargeValueThatComesWholeByteForByte) {
  const std::string text = base64::encode(value_);
  EXPECT_EQ(save("tok-1", "video", text), R"({"id":1,"ok":null})");
  EXPECT_TRUE(disk_.files.at(kEntry) == value_);
  // The count of writes tells a store that streams the value from one that first collects it and
  // writes it in a single go.
  EXPECT_GT(disk_.pieces_written, 2u) << "written in pieces";
}

TEST_F(PageProtocolLargeValueTest, ErrorsKeepTheirOrderWhateverTheValuesSize) {
  std::string text = base64::encode(value_);
  // '-' is character 45, which standard Base64 does not use. The error names that code and the
  // offset in the Base64 text, not in the message around it.
  text[3'000'000] = '-';
  // The calls run while this list is built, from top to bottom, so the loop below only compares.
  // In the second case both key and value are wrong, which shows which error wins.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Not the page's message: nothing is decoded or written.
      {save("guess", "video", text), "error: the command bridge serves only the player's page"},
      // The value's error comes before the key's.
      {save("tok-1", "vi.deo", text), "error: Invalid symbol 45, offset 3000000."},
      {save("tok-1", "video", text), "error: Invalid symbol 45, offset 3000000."},
      {save("tok-1", "vi.deo", base64::encode(value_)),
       R"(error: clave de caché inválida: "vi.deo")"},
  };
  for (const auto& [replied, expected] : cases) EXPECT_EQ(replied, expected);
  EXPECT_TRUE(disk_.files.empty());
}

// The call as the page's script sends it in parts: "\x1e+" parts and a last "\x1e." part; with
// `bare`, the parts between the first and the last without their marker.
std::vector<std::string> in_parts(const std::string& text, std::size_t size, bool bare = false) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size(); at += size) {
    // With ">=", a text that is an exact multiple of the size ends in a full last part: 8
    // characters by 4 give two parts, not two and an empty third.
    const bool last = at + size >= text.size();
    // Ten characters by 4 give "\x1e+" with 4, "\x1e+" with 4 and "\x1e." with 2; with bare, the
    // middle one has no marker. A text that fits in one part gets just the last marker, bare or
    // not.
    const std::string marker = bare && at > 0 && !last ? "" : last ? "\x1e." : "\x1e+";
    parts.push_back(marker + text.substr(at, size));
  }
  return parts;
}

TEST_F(PageProtocolLargeValueTest, ACallInPartsGoesStraightIntoTheStore) {
  const std::string text = base64::encode(value_);
  for (const bool bare : {false, true}) {
    // The entry of the first round must go, or the checks in the second would see the old file.
    disk_.files.clear();
    // The value alone fills four parts of 1048576 characters and the text around it spills into a
    // fifth, so three middle parts go bare in the second round.
    const std::vector<std::string> parts =
        in_parts(R"({"token":"tok-1","id":4,"kind":"invoke","name":"save_to_disk",)"
                 R"("args":{"key":"video","dataBase64":")" +
                     text + R"("}})",
                 1 << 20, bare);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      EXPECT_EQ(reply_to(parts[i]), "\x1e!") << "a part is acknowledged";
      EXPECT_TRUE(disk_.files.empty()) << "nothing is stored before the call is whole";
    }
    EXPECT_EQ(reply_to(parts.back()), R"({"id":4,"ok":null})");
    EXPECT_TRUE(disk_.files.at(kEntry) == value_) << "bare middle parts: " << bare;
  }
  EXPECT_GT(disk_.pieces_written, 2u);
  // A bare text is a part only while a call comes in parts.
  EXPECT_EQ(reply_to(text.substr(0, 64)), "error: malformed bridge message");
}

TEST_F(PageProtocolLargeValueTest, ACallInPartsAnswersItsErrorsInTheirOrder) {
  std::string spoiled = base64::encode(value_);
  spoiled[2'500'000] = '!';
  // The tail closes args and then the call. Passing "}" leaves the outer object open, so the text
  // ends in the middle of the JSON.
  const auto send_in_parts = [&](const std::string& token, const std::string& key,
                                 const std::string& data, const std::string& tail = "}}") {
    const std::vector<std::string> parts =
        in_parts(R"({"token":")" + token +
                     R"(","id":5,"kind":"invoke","name":"save_to_disk",)"
                     R"("args":{"key":")" +
                     key + R"(","dataBase64":")" + data + "\"" + tail,
                 1 << 20);
    // The replies to the earlier parts are not looked at; the error is expected in answer to the
    // last one, even when the wrong token stood in the first part.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) reply_to(parts[i]);
    return reply_to(parts.back());
  };
  EXPECT_EQ(send_in_parts("guess", "video", base64::encode(value_)),
            "error: the command bridge serves only the player's page");
  EXPECT_EQ(send_in_parts("tok-1", "vi deo", spoiled), "error: Invalid symbol 33, offset 2500000.");
  EXPECT_EQ(send_in_parts("tok-1", "vi deo", base64::encode(value_)),
            R"(error: clave de caché inválida: "vi deo")");
  EXPECT_EQ(send_in_parts("tok-1", "video", base64::encode(value_), "}"),
            "error: malformed bridge message");
  EXPECT_TRUE(disk_.files.empty());
  // "*" is none of the marks that may follow 0x1E.
  EXPECT_EQ(reply_to("\x1e*"), "error: malformed bridge message");
}

// A download's piece, whole or in parts as the page's script sends it (decoded as they come), is
// appended byte for byte, with the same answers and errors in the same order.
TEST_F(PageProtocolLargeValueTest, APieceOfADownloadInPartsIsAppendedAsAWholeOneIs) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::filesystem::path partial = kEntry.parent_path() / (id + ".partial");
  const std::string text = base64::encode(value_);
  std::string spoiled = text;
  spoiled[2'500'000] = '!';
  enum class Sent { kWhole, kInParts, kInBareParts };
  const auto append = [&](const std::string& of, const std::string& data, Sent sent) {
    const std::string call =
        R"({"token":"tok-1","id":6,"kind":"invoke","name":"append_partial_media",)"
        R"("args":{"id":")" +
        of + R"(","offset":0,"dataBase64":")" + data + R"("}})";
    // The call text is the same for the three ways of sending, so a difference in the answers can
    // come only from the way it was sent.
    if (sent == Sent::kWhole) return reply_to(call);
    const std::vector<std::string> parts = in_parts(call, 1 << 20, sent == Sent::kInBareParts);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(reply_to(parts[i]), "\x1e!");
    return reply_to(parts.back());
  };
  for (const Sent sent : {Sent::kWhole, Sent::kInParts, Sent::kInBareParts}) {
    const std::string begin = R"({"token":"tok-1","id":7,"kind":"invoke",)"
                              R"("name":"begin_partial_media","args":{"id":")" +
                              id + R"(","total":)" + std::to_string(value_.size()) +
                              R"(,"validator":""}})";
    // Begun anew in each round with the same id, so that the append at offset 0 fits again.
    ASSERT_EQ(reply_to(begin), R"({"id":7,"ok":null})");
    // The value's error comes before the id's.
    EXPECT_EQ(append("x/y", spoiled, sent), "error: Invalid symbol 33, offset 2500000.");
    EXPECT_EQ(append("x/y", text, sent), R"(error: id de medio inválido: "x/y")");
    EXPECT_EQ(append(id, spoiled, sent), "error: Invalid symbol 33, offset 2500000.");
    // The answer is the length reached, 3145728. The append at offset 0 also shows that the
    // spoiled one before it left nothing behind that gets in its way.
    EXPECT_EQ(append(id, text, sent), R"({"id":6,"ok":)" + std::to_string(value_.size()) + "}");
    EXPECT_TRUE(disk_.files.at(partial) == value_) << static_cast<int>(sent);
  }
}

// Nesting as deep as a message may bring it, whole or in parts: answered with the value's kind.
TEST_F(PageProtocolLargeValueTest, DeepNestingInACallIsAnsweredByTheValuesKind) {
  // A million levels: code that called itself once per level would be likely to run out of stack,
  // while reading, judging or freeing the value.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string call =
      R"({"token":"tok-1","id":2,"kind":"invoke","name":"load_from_disk","args":{"key":)" + deep +
      "}}";
  const std::string expected =
      "error: invalid args `key` for command `load_from_disk`: invalid type: sequence, expected a "
      "string";
  EXPECT_EQ(reply_to(call), expected);
  // Parts of 262144 characters cut the two million brackets into eight, so the depth has to be
  // carried over from part to part.
  const std::vector<std::string> parts = in_parts(call, 1 << 18);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(reply_to(parts[i]), "\x1e!");
  EXPECT_EQ(reply_to(parts.back()), expected);
  // The nesting now stands where the token belongs. It is no text, so the sender check refuses the
  // call, and the plain call after it must still be answered.
  EXPECT_EQ(
      reply_to(R"({"token":)" + deep + R"(,"id":3,"kind":"invoke","name":"check_for_update"})"),
      "error: the command bridge serves only the player's page");
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":3,"kind":"invoke","name":"check_for_update"})"),
            R"({"id":3,"ok":null})");
}

TEST_F(PageProtocolLargeValueTest, ALongAnswerIsAnnouncedThenHandedOverInPieces) {
  const std::string text = base64::encode(value_);
  ASSERT_EQ(save("tok-1", "video", text), R"({"id":1,"ok":null})");
  const std::string load =
      R"({"token":"tok-1","id":9,"kind":"invoke","name":"load_from_disk","args":{"key":"video"}})";
  // The answer has only the lengths: 4194304 characters in pieces of 1048576. The text itself is
  // fetched with "\x1e?" and the call's id.
  EXPECT_EQ(reply_to(load),
            "\x1e"
            R"({"id":9,"long":)" +
                std::to_string(text.size()) + R"(,"piece":)" +
                std::to_string(PageProtocol::kAnswerPieceChars) + "}");
  std::string received;
  for (;;) {
    const std::string piece = reply_to("\x1e?9");
    ASSERT_TRUE(piece.starts_with("\x1e+9:") || piece.starts_with("\x1e.9:")) << piece.substr(0, 9);
    // Skips the four characters of the prefix: 0x1E, the mark, the one-digit id and the colon. A
    // longer id would need a larger offset.
    received += piece.substr(4);
    // "." marks the last piece. If a reply has neither mark, the assertion above leaves the test,
    // so the loop cannot run on forever.
    if (piece[1] == '.') break;
  }
  EXPECT_TRUE(received == text);
  EXPECT_EQ(reply_to("\x1e?9"), "error: malformed bridge message") << "handed over once";

  // A file that stops reading halfway fails the call with the system's text.
  EXPECT_TRUE(reply_to(load).starts_with("\x1e"));
  // Set after the announcement, which has already succeeded: the file is read as pieces are asked
  // for, so a failure can still come up in between and must then take the place of a piece.
  disk_.read_error = "Input/output error (os error 5)";
  disk_.read_error_after = 2'000'000;
  std::string last;
  // Stops at the first reply that is not a piece with more to follow. Were the error missed, the
  // last piece would end the loop and fail the comparison.
  do last = reply_to("\x1e?9");
  while (last.starts_with("\x1e+"));
  EXPECT_EQ(last, "error: Input/output error (os error 5)");
}

// A shell's UI thread in the test's hands: the test runs what reached it, as the loop would.
class TestUiThread {
 public:
  // The callback may run on a worker's thread, hence the lock. It uses the mutex, the condition
  // and the counter, so queue_ is declared after them.
  TestUiThread()
      : queue_(app::UiThreadQueue::make([this](std::shared_ptr<app::UiThreadQueue>) {
          std::lock_guard lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        })) {}

  ~TestUiThread() { queue_->close(); }  // a worker that finishes later wakes nobody

  std::shared_ptr<platform::UiThread> ui_thread() const { return queue_; }

  // Waits until something was posted (at most ten seconds), then runs it here.
  bool run_when_posted() {
    {
      std::unique_lock lock(mutex_);
      // Wakes are counted, so one that came before this wait is not lost. The time limit turns a
      // missing answer into a failed test instead of a hang.
      if (!woken_.wait_for(lock, std::chrono::seconds(10), [&] { return wakes_ > 0; })) {
        return false;
      }
      --wakes_;
    }
    // Runs after the lock is released: if the posted work led to another wake, the callback would
    // lock mutex_ again, and a std::mutex must not be locked twice by one thread.
    queue_->run_posted();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  std::shared_ptr<app::UiThreadQueue> queue_;
};

// Holds slow parts back until the test opens it.
class Gate {
 public:
  // Stays open for good, so a slow part that reaches wait() later goes straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// "slow" answers "done" from its slow part, once the test lets it go on; "slow_fail" fails there.
class SlowCommandTest : public ::testing::Test {
 protected:
  SlowCommandTest()
      : protocol_(
            kPagePermissions,
            [this](std::string_view name, const json&, LongValues,
                   platform::Window*) -> CommandOutcome {
              if (name == "slow") {
                // The slow part holds its own share of the gate, so the gate lives as long as a
                // worker may still wait on it.
                return SlowPart{[gate = gate_] {
                  gate->wait();
                  return Result<Answer>(Answer("done"));
                }};
              }
              if (name == "slow_fail") {
                return SlowPart{[] { return Result<Answer>(Error{"the monitor did not answer"}); }};
              }
              return Answer(std::string(name));
            },
            "tok-1") {
    // Must come before attach, which takes the UI thread from the transport; slow parts run on a
    // worker only while there is one.
    transport_.ui = ui_.ui_thread();
    protocol_.attach(transport_);
  }
  // The body runs before the members are destroyed, so a slow part still held back, for instance
  // after a failed assertion, is let go before the protocol and its worker end.
  ~SlowCommandTest() override { gate_->open(); }

  static std::string invoke(int id, const std::string& name) {
    return R"({"token":"tok-1","id":)" + std::to_string(id) + R"(,"kind":"invoke","name":")" +
           name + R"("})";
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  TestUiThread ui_;
  RecordingTransport transport_;
  fakes::QuietWindow window_;
  PageProtocol protocol_;
};

TEST_F(SlowCommandTest, TheUiThreadGoesOnWhileASlowCommandWorks) {
  std::vector<std::string> replies;
  // Needs no lock although a worker is involved: late answers are run by run_when_posted, on the
  // test's own thread.
  const auto record = [&](const Result<std::string>& answer) {
    replies.push_back(answer ? answer.value() : "error: " + answer.error());
  };
  protocol_.message_arrived(invoke(1, "slow"), &window_, record);
  // Not answered yet, and other calls are answered meanwhile.
  protocol_.message_arrived(invoke(2, "check_for_update"), &window_, record);
  EXPECT_EQ(replies, std::vector<std::string>{R"({"id":2,"ok":"check_for_update"})"});

  gate_->open();
  ASSERT_TRUE(ui_.run_when_posted());
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":2,"ok":"check_for_update"})",
                                               R"({"id":1,"ok":"done"})"}));
}

TEST_F(SlowCommandTest, ASlowFailureRejectsWithItsText) {
  std::optional<std::string> replied;
  protocol_.message_arrived(invoke(1, "slow_fail"), &window_, [&](const Result<std::string>& a) {
    replied = a ? a.value() : "error: " + a.error();
  });
  // No race, even if the worker has already finished: its answer waits in the queue until the next
  // line runs it.
  EXPECT_FALSE(replied);
  ASSERT_TRUE(ui_.run_when_posted());
  EXPECT_EQ(replied, "error: the monitor did not answer");
}

TEST_F(SlowCommandTest, WithoutAReplyTheLateAnswerReachesTheSameDocumentAsText) {
  protocol_.message_arrived(invoke(1, "slow_fail"), &window_, {});
  EXPECT_TRUE(transport_.delivered.empty());
  ASSERT_TRUE(ui_.run_when_posted());
  EXPECT_EQ(transport_.delivered,
            std::vector<std::string>{R"({"id":1,"err":"the monitor did not answer"})"});
}

TEST_F(SlowCommandTest, ALateAnswerForADocumentThatWasReplacedIsDropped) {
  protocol_.message_arrived(invoke(1, "slow_fail"), &window_, {});
  // The new document numbers its calls from 1 again: the old answer must not settle its call.
  protocol_.document_replaced();
  // Waiting for the post proves that the late answer did arrive, so the empty list below means it
  // was dropped and not merely still on its way.
  ASSERT_TRUE(ui_.run_when_posted());
  EXPECT_TRUE(transport_.delivered.empty());
}

TEST_F(SlowCommandTest, SlowPartsRunInTheOrderTheyCame) {
  std::vector<std::string> replies;
  const auto record = [&](const Result<std::string>& answer) {
    replies.push_back(answer ? answer.value() : "error: " + answer.error());
  };
  protocol_.message_arrived(invoke(1, "slow"), &window_, record);
  // This one does not wait at the gate. If slow parts ran side by side, its answer would overtake
  // the first; behind it in one queue, it comes second.
  protocol_.message_arrived(invoke(2, "slow_fail"), &window_, record);
  gate_->open();
  // Counts replies rather than wakes, since one run may settle both calls. It also ends when
  // nothing is posted in time, and the comparison then fails.
  while (replies.size() < 2 && ui_.run_when_posted()) {
  }
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":1,"ok":"done"})",
                                               "error: the monitor did not answer"}));
}

TEST_F(PageProtocolTest, WithoutAUiThreadASlowCommandAnswersAtOnce) {
  PageProtocol protocol(
      kPagePermissions,
      [](std::string_view, const json&, LongValues, platform::Window*) -> CommandOutcome {
        return SlowPart{[] { return Result<Answer>(Answer(true)); }};
      },
      "tok-1");
  // Its ui stays null, so the slow part has to run inside message_arrived; the reply is checked
  // right after, without waiting.
  RecordingTransport transport;
  protocol.attach(transport);
  std::optional<std::string> replied;
  protocol.message_arrived(R"({"token":"tok-1","id":1,"kind":"invoke","name":"x"})", &window_,
                           [&](const Result<std::string>& a) { replied = a.value(); });
  EXPECT_EQ(replied, R"({"id":1,"ok":true})");
}

}  // namespace
}  // namespace quorvia::bridge
