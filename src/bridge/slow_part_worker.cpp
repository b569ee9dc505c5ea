/*
 * One detached thread takes jobs from a mutex-guarded queue, runs them one at a time outside the
 * lock and posts each result to the UI thread, where the ticket finds the callback in a map. The
 * thread shares ownership of the queue but holds the map only weakly, so it can outlive the
 * worker, and a result that comes back after the worker is gone finds no map and is dropped.
 * Callbacks stay out of the queue, so the map needs no lock.
 */
#include "bridge/slow_part_worker.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvia::bridge {

struct SlowPartWorker::Queue {
  struct Job {
    std::uint64_t ticket;
    SlowPart part;
  };

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Job> jobs;
  bool stopping = false;
  std::shared_ptr<platform::UiThread> ui_thread;
  std::weak_ptr<Waiting> waiting;  // read on the UI thread only
};

SlowPartWorker::SlowPartWorker(std::shared_ptr<platform::UiThread> ui_thread)
    : ui_thread_(std::move(ui_thread)),
      queue_(std::make_shared<Queue>()),
      waiting_(std::make_shared<Waiting>()) {
  queue_->ui_thread = ui_thread_;
  queue_->waiting = waiting_;
}

// Sets the flag without joining, so the UI thread does not wait for a part that is still running.
SlowPartWorker::~SlowPartWorker() {
  std::lock_guard lock(queue_->mutex);
  queue_->stopping = true;
  queue_->arrived.notify_all();
}

void SlowPartWorker::start(SlowPart part, Answered answered) {
  if (!thread_started_) {
    try {
      std::thread(&SlowPartWorker::serve, queue_).detach();
      thread_started_ = true;
    } catch (const std::system_error&) {
      answered(CommandOutcome(std::move(part)).take_answer());
      return;
    }
  }
  const std::uint64_t ticket = next_ticket_++;
  waiting_->emplace(ticket, std::move(answered));
  std::lock_guard lock(queue_->mutex);
  queue_->jobs.push_back({ticket, std::move(part)});
  queue_->arrived.notify_one();
}

void SlowPartWorker::serve(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    Queue::Job job;
    {
      std::unique_lock lock(queue->mutex);
      queue->arrived.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      // Tested before the jobs are looked at, so parts still queued when the worker goes are
      // discarded without being run.
      if (queue->stopping) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    std::shared_ptr<Result<Answer>> answer;
    try {
      answer = std::make_shared<Result<Answer>>(job.part.work());
    } catch (const std::exception& failure) {
      answer = std::make_shared<Result<Answer>>(Error{failure.what()});
    } catch (...) {
      answer = std::make_shared<Result<Answer>>(Error{"the command failed"});
    }
    job.part = {};  // whatever it held goes here, not on the UI thread
    // The answer travels as a shared value: std::function wants what it holds copyable.
    queue->ui_thread->post([waiting = queue->waiting, ticket = job.ticket, answer] {
      const std::shared_ptr<Waiting> still_waiting = waiting.lock();
      if (!still_waiting) return;
      const auto found = still_waiting->find(ticket);
      if (found == still_waiting->end()) return;
      // Taken out of the map before the call, so the callback can start another part or destroy
      // the worker without disturbing an entry in use.
      Answered answered = std::move(found->second);
      still_waiting->erase(found);
      answered(std::move(*answer));
    });
  }
}

}  // namespace quorvia::bridge
