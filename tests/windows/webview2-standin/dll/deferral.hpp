#pragma once

#include <functional>
#include <memory>

#include "com_object.hpp"

namespace standin {

// The deferrals of one event: it is done once its handlers have returned and every deferral
// taken meanwhile has been completed.
class Deferrals {
 public:
  // What to do once the event is done.
  void on_done(std::function<void()> done) { done_ = std::move(done); }
  void take() { ++outstanding_; }
  void complete() {
    --outstanding_;
    finish_if_done();
  }
  void handlers_returned() {
    handlers_returned_ = true;
    finish_if_done();
  }

 private:
  void finish_if_done() {
    if (!handlers_returned_ || outstanding_ > 0 || finished_) return;
    finished_ = true;
    const std::function<void()> done = std::move(done_);
    done_ = nullptr;
    if (done) done();
  }

  std::function<void()> done_;
  int outstanding_ = 0;
  bool handlers_returned_ = false;
  bool finished_ = false;
};

class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  Deferral(DWORD thread, std::shared_ptr<Deferrals> deferrals)
      : thread_(thread), deferrals_(std::move(deferrals)) {
    deferrals_->take();
  }

  HRESULT STDMETHODCALLTYPE Complete() override {
    if (const HRESULT usable = on_thread(thread_); FAILED(usable)) return usable;
    if (completed_) return E_UNEXPECTED;  // once for each deferral taken
    completed_ = true;
    deferrals_->complete();
    return S_OK;
  }

 private:
  DWORD thread_;
  std::shared_ptr<Deferrals> deferrals_;
  bool completed_ = false;
};

}  // namespace standin
