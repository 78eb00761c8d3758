#pragma once

#include "invoke.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Collects the answers of calls made in a test and waits for them.
class Answers {
 public:
  ondrix::Reply reply_for(const std::string& command) {
    {
      std::lock_guard lock(holds_->mutex);
      ++holds_->count;
    }
    // Goes with the reply's last copy, after the reply's last chance to answer;
    // it may outlive these answers, so what it counts is shared.
    std::shared_ptr<Holds> held(holds_.get(), [holds = holds_](Holds*) {
      std::lock_guard lock(holds->mutex);
      --holds->count;
      holds->gone.notify_all();
    });
    return ondrix::Reply(command, [this, held](const ondrix::Outcome& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      arrived_.notify_all();
    });
  }

  bool wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return outcomes_.size() >= count; });
  }

  // True once no reply made here is held any more, so none can still answer.
  bool wait_until_let_go(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(holds_->mutex);
    return holds_->gone.wait_for(lock, timeout, [&] { return holds_->count == 0; });
  }

  std::vector<ondrix::Outcome> all() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  // The replies made here that are still held somewhere.
  struct Holds {
    std::mutex mutex;
    std::condition_variable gone;
    size_t count = 0;
  };

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ondrix::Outcome> outcomes_;
  std::shared_ptr<Holds> holds_ = std::make_shared<Holds>();
};
