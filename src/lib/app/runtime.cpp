/*
 * Two thread pools, each a queue under a mutex, joined in one process-wide Runtime. The worker
 * pool keeps its threads; the blocking pool adds one when too few are idle. Destroying either
 * waits until the queued tasks have run.
 */
#include "lib/app/runtime.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace ondrix {
WorkerPool::WorkerPool(std::size_t threads) {
  // hardware_concurrency may answer 0, and a pool without threads would never run a task.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.push_back(start_command_thread([this] { work(); }, false));
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  retired_.wait(lock, [this] { return alive_ == 0; });
}

void BlockingPool::post(Task task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A woken thread still counts as idle until it retakes the lock, hence the comparison with the
  // whole queue: one idle thread and two queued tasks start another thread.
  if (idle_ >= queue_.size()) {
    ready_.notify_one();
    return;
  }
  // Counted before the thread starts, so the destructor also waits for one that has not run yet.
  ++alive_;
  try {
    start_command_thread([this] { work(); }, true);
  } catch (...) {
    --alive_;
    throw;
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = ready_.wait_for(lock, kIdleLifetime, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;
  }
  --alive_;
  // Notified under the lock, so the destructor cannot finish while retired_ is in use.
  retired_.notify_all();
}

Runtime& Runtime::shared() {
  // Never destroyed: commands may still be running when the window closes and
  // the process ends.
  static Runtime* runtime = new Runtime(std::thread::hardware_concurrency());
  return *runtime;
}

}  // namespace ondrix
