#pragma once

#include "invoke.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

// Collects the answers of calls made in a test and waits for them.
class Answers {
 public:
  ondrix::Reply reply_for(const std::string& command) {
    return ondrix::Reply(command, [this](const ondrix::Outcome& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      arrived_.notify_all();
    });
  }

  bool wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return outcomes_.size() >= count; });
  }

  std::vector<ondrix::Outcome> all() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ondrix::Outcome> outcomes_;
};
