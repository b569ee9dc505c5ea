/*
 * Follows events from emit() to the receiving side, where each delivery is logged as name=payload.
 * The tests check what waits for a listener, when delivery is direct, and which events remain once
 * the queue is full.
 */
#include "bridge/event_hub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvia::bridge {
namespace {

using nlohmann::json;

struct Delivered {
  std::vector<std::string> log;
  // The lambda writes to the log through `this`, so a Delivered must stay where it was made; log
  // is declared before hub so that it exists first.
  EventHub hub{[this](const std::string& event, const json& payload) {
    log.push_back(event + "=" + payload.dump());
  }};
};

TEST(EventHubTest, EventsBeforeTheFirstListenerWaitAndArriveInOrder) {
  Delivered d;
  d.hub.emit("display-power-changed", false);
  d.hub.emit("other", 1);
  d.hub.emit("display-power-changed", true);
  EXPECT_TRUE(d.log.empty());

  d.hub.listen("display-power-changed");
  EXPECT_EQ(d.log, (std::vector<std::string>{"display-power-changed=false",
                                             "display-power-changed=true"}));
  d.hub.emit("display-power-changed", false);
  EXPECT_EQ(d.log.back(), "display-power-changed=false");
  // The other event still waits for its own listener.
  d.hub.listen("other");
  EXPECT_EQ(d.log.back(), "other=1");
}

TEST(EventHubTest, UnlistenAndANewDocumentStopDirectDelivery) {
  Delivered d;
  auto id = d.hub.listen("display-power-changed");
  d.hub.emit("display-power-changed", true);
  d.hub.unlisten(id);
  d.hub.emit("display-power-changed", false);  // kept for the next listener
  EXPECT_EQ(d.log.size(), 1u);

  d.hub.listen("display-power-changed");
  EXPECT_EQ(d.log.back(), "display-power-changed=false");
  d.hub.forget_listeners();  // the page reloaded
  d.hub.emit("display-power-changed", true);
  EXPECT_EQ(d.log.size(), 2u);
  // Ids do not start again with the new document, so an old id cannot remove a new subscription.
  EXPECT_NE(d.hub.listen("display-power-changed"), id);
  EXPECT_EQ(d.log.back(), "display-power-changed=true");
}

TEST(EventHubTest, WaitingEventsAreBoundedKeepingTheNewest) {
  Delivered d;
  // 74 events for 64 places: 0 to 9 are pushed out, 10 to 73 remain.
  for (std::size_t i = 0; i < EventHub::kMaxQueued + 10; ++i) d.hub.emit("e", i);
  d.hub.listen("e");
  ASSERT_EQ(d.log.size(), EventHub::kMaxQueued);
  EXPECT_EQ(d.log.front(), "e=10");
  EXPECT_EQ(d.log.back(), "e=" + std::to_string(EventHub::kMaxQueued + 9));
}

}  // namespace
}  // namespace quorvia::bridge
