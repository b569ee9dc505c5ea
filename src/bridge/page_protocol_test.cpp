#include "bridge/page_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// A shell's transport that records what it is asked to do.
class RecordingTransport final : public platform::PageTransport {
 public:
  std::string connect_script() const override { return "connectToShell"; }
  void run_at_document_start(const std::string& script) override { scripts.push_back(script); }
  void deliver_to_page(const std::string& text) override { delivered.push_back(text); }

  std::vector<std::string> scripts;
  std::vector<std::string> delivered;
};

struct Call {
  std::string name;
  json args;
  platform::Window* caller;
};

const platform::PermissionSet kPagePermissions{
    .window = "main", .operations = {"event:listen", "event:unlisten"}, .opener_schemes = {}};

// "fail" answers with an error; every other command answers its own name.
class PageProtocolTest : public ::testing::Test {
 protected:
  explicit PageProtocolTest(platform::PermissionSet permissions = kPagePermissions)
      : protocol_(
            std::move(permissions),
            [this](std::string_view name, const json& args, LongTexts long_texts,
                   platform::Window* caller) {
              calls_.push_back({std::string(name), plain_json(args, long_texts), caller});
              if (name == "fail") return Result<Answer>(Error{"it failed"});
              return Result<Answer>(Answer(std::string(name)));
            },
            "tok-1") {
    protocol_.attach(transport_);
  }

  // The direct reply to one message: the answer's text, or "error: " and the error text.
  std::string reply_to(std::string_view text) {
    std::optional<std::string> replied;
    protocol_.message_arrived(text, &window_, [&](const Result<std::string>& answer) {
      EXPECT_FALSE(replied) << "answered twice";
      replied = answer ? answer.value() : "error: " + answer.error();
    });
    EXPECT_TRUE(replied) << "not answered: " << text;
    return replied.value_or("");
  }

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
  EXPECT_TRUE(script.ends_with(")(\"tok-1\", connectToShell);")) << script;
}

struct MessageCase {
  std::string message;
  std::string reply;
};

TEST_F(PageProtocolTest, ChecksTheSenderAndShapesEveryAnswer) {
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
  std::vector<std::string> invoked;
  for (const Call& call : calls_) invoked.push_back(call.name);
  EXPECT_EQ(invoked, (std::vector<std::string>{"check_for_update", "fail", "a", "a"}))
      << "only the token's invokes reach the commands";
}

TEST_F(PageProtocolTest, HandsInvokesToTheCommandsWithTheirArgumentsAndCaller) {
  reply_to(R"({"token":"tok-1","id":1,"kind":"invoke","name":"save_to_disk",)"
           R"("args":{"key":"k","dataBase64":"AA=="}})");
  reply_to(R"({"token":"tok-1","id":2,"kind":"invoke","name":"check_for_update"})");
  reply_to(R"({"token":"tok-1","id":3,"kind":"invoke","name":"set_brightness","args":[1]})");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].name, "save_to_disk");
  EXPECT_EQ(calls_[0].args, json::parse(R"({"key":"k","dataBase64":"AA=="})"));
  EXPECT_EQ(calls_[0].caller, &window_);
  EXPECT_EQ(calls_[1].args, json::object()) << "no arguments are an empty object";
  EXPECT_EQ(calls_[2].args, json::parse("[1]")) << "the commands judge the arguments";
}

TEST_F(PageProtocolTest, WithoutAReplyTheAnswerReachesThePageAsText) {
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
    transport_.delivered.clear();
    protocol_.message_arrived(c.message, &window_, {});
    EXPECT_EQ(transport_.delivered, std::vector<std::string>{c.reply}) << c.message;
  }
}

TEST_F(PageProtocolTest, EventsWaitForAListenerAndStopWithItsDocument) {
  protocol_.emit("display-power-changed", false);
  EXPECT_TRUE(transport_.delivered.empty());

  // The waiting event goes out before the answer, so the page's listener is already there.
  protocol_.message_arrived(
      R"({"token":"tok-1","id":1,"kind":"listen","event":"display-power-changed"})", &window_, {});
  protocol_.emit("display-power-changed", true);
  protocol_.emit("other", 1);
  EXPECT_EQ(transport_.delivered,
            (std::vector<std::string>{R"({"event":"display-power-changed","payload":false})",
                                      R"({"id":1,"ok":1})",
                                      R"({"event":"display-power-changed","payload":true})"}));

  transport_.delivered.clear();
  protocol_.document_replaced();
  protocol_.emit("display-power-changed", false);
  EXPECT_TRUE(transport_.delivered.empty()) << "a new document has no listeners yet";
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":2,"kind":"listen","event":"display-power-changed"})"),
            R"({"id":2,"ok":2})");
  EXPECT_EQ(transport_.delivered,
            std::vector<std::string>{R"({"event":"display-power-changed","payload":false})"});

  transport_.delivered.clear();
  reply_to(R"({"token":"tok-1","id":3,"kind":"unlisten","subscription":2})");
  protocol_.emit("display-power-changed", true);
  EXPECT_TRUE(transport_.delivered.empty());
}

TEST_F(PageProtocolTest, TextThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  reply_to(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})");
  protocol_.emit("e", std::string("\xfe"));
  EXPECT_EQ(transport_.delivered,
            std::vector<std::string>{"{\"event\":\"e\",\"payload\":\"\xEF\xBF\xBD\"}"});

  PageProtocol odd(
      kPagePermissions,
      [](std::string_view, const json&, LongTexts, platform::Window*) {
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
  protocol_.message_arrived(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})", &window_,
                            {});
  protocol_.emit("e", true);
  EXPECT_TRUE(transport_.delivered.empty());
}

class RestrictedPageProtocolTest : public PageProtocolTest {
 protected:
  RestrictedPageProtocolTest()
      : PageProtocolTest({.window = "main", .operations = {}, .opener_schemes = {}}) {}
};

TEST_F(RestrictedPageProtocolTest, SubscriptionsNeedThePagesPermission) {
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":1,"kind":"listen","event":"e"})"),
            R"(error: the page may not use "listen")");
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":2,"kind":"unlisten","subscription":1})"),
            R"(error: the page may not use "unlisten")");
  EXPECT_EQ(reply_to(R"({"token":"tok-1","id":3,"kind":"invoke","name":"a"})"),
            R"({"id":3,"ok":"a"})");
}

}  // namespace
}  // namespace quorvia::bridge
