#include "app/ui_thread_queue.hpp"

#include <utility>

namespace quorvia::app {

std::shared_ptr<UiThreadQueue> UiThreadQueue::make(Wake wake) {
  return std::shared_ptr<UiThreadQueue>(new UiThreadQueue(std::move(wake)));
}

void UiThreadQueue::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `work` goes here, on the posting thread, unrun
  }
  const bool was_empty = waiting_.empty();
  waiting_.push_back(std::move(work));
  // One wake-up per batch: the loop takes everything waiting at once.
  if (was_empty) wake_(shared_from_this());
}

void UiThreadQueue::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(waiting_);
  }
  for (auto& work : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // the rest of the batch is destroyed here, on the UI thread
    }
    work();
  }
}

void UiThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(waiting_);
}

}  // namespace quorvia::app
