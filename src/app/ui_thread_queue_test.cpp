/*
 * Plays the shell's part for a UiThreadQueue: posts work, counts the wake-ups asked for and calls
 * run_posted() by hand. Nothing posted runs before that call, so the tests can look at the state
 * between posting and running. They cover order, nested posts, several posting threads and
 * closing.
 */
#include "app/ui_thread_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvia::app {
namespace {

// A shell's loop in the test's hands: wake-ups are counted, the queue is run when the test says.
struct Loop {
  int wakes = 0;
  // The lambda keeps a pointer to this Loop, so a Loop must stay where it was made.
  std::shared_ptr<UiThreadQueue> queue =
      UiThreadQueue::make([this](std::shared_ptr<UiThreadQueue>) { ++wakes; });
};

TEST(UiThreadQueueTest, RunsWhatWasPostedInOrderWhenTheLoopGetsToIt) {
  Loop loop;
  std::vector<std::string> ran;
  loop.queue->post([&] { ran.push_back("a"); });
  loop.queue->post([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop.wakes, 1);  // one wake-up for what waits together
  loop.queue->run_posted();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  loop.queue->post([&] { ran.push_back("c"); });
  EXPECT_EQ(loop.wakes, 2);
  loop.queue->run_posted();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UiThreadQueueTest, WorkPostedByWorkWaitsForTheNextWakeUp) {
  Loop loop;
  std::vector<std::string> ran;
  loop.queue->post([&] {
    ran.push_back("first");
    loop.queue->post([&] { ran.push_back("second"); });
  });
  loop.queue->run_posted();
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  // The batch was taken out before its work ran, so the nested post met an empty queue and woke
  // the loop again.
  EXPECT_EQ(loop.wakes, 2);
  loop.queue->run_posted();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST(UiThreadQueueTest, TakesWorkFromOtherThreads) {
  Loop loop;
  // A plain int is enough: the workers only post, and the increments run on this thread after the
  // joins.
  int ran = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 100; ++j) loop.queue->post([&] { ++ran; });
    });
  }
  for (auto& worker : workers) worker.join();
  loop.queue->run_posted();
  EXPECT_EQ(ran, 400);
}

TEST(UiThreadQueueTest, AClosedQueueDropsWhatWaitsAndWhatComesLater) {
  Loop loop;
  auto alive = std::make_shared<int>(0);
  bool ran = false;
  loop.queue->post([&ran, alive] { ran = true; });
  loop.queue->close();
  // The waiting closure held a second reference, so a count of 1 shows it is gone.
  EXPECT_EQ(alive.use_count(), 1);  // destroyed by close(), on the loop's thread
  loop.queue->post([&ran, alive] { ran = true; });
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(loop.wakes, 1);
  loop.queue->run_posted();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvia::app
