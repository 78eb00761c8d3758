#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/json/deep_thread.h"

#include <pthread.h>

namespace ondrix {

using Task = std::function<void()>;

// A fixed set of threads that run commands; a command never waits on a file or
// the network here, it hands that work to the blocking pool.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

// Threads made on demand for blocking work, so that a long save or a dialog
// can never starve the workers; an idle thread is reused, then retires.
class BlockingPool {
 public:
  BlockingPool() = default;
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable retired_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

struct Runtime {
  explicit Runtime(std::size_t workers) : workers(workers) {}
  WorkerPool workers;
  BlockingPool blocking;

  // The process's runtime: one worker per logical processor, made by the
  // first command and kept until the process ends.
  static Runtime& shared();
};

}  // namespace ondrix
