#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace ondrix {

// A blocking mutex that fails for good once a holder ended abnormally (left by
// an exception) while holding it: what it guarded may be half done, so every
// later taker is refused until the program restarts.
class FailStopMutex {
 public:
  class Hold {
   public:
    explicit Hold(FailStopMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    Hold(Hold&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) { other.owner_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->failed_ = true;
      owner_->mutex_.unlock();
    }

   private:
    FailStopMutex* owner_;
    int exceptions_;
  };

  // Waits for the mutex; nothing when it has failed.
  std::optional<Hold> take() {
    mutex_.lock();
    if (failed_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Hold>(std::in_place, *this);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

}  // namespace ondrix
