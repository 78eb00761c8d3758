/*
 * Spreads numbered work over the caller's thread and helper threads, which draw part numbers from
 * one shared counter. The per-index functions group their indices into runs and hand those to
 * on_every_core as parts. Each call returns after its helpers are joined, so the work may refer to
 * the caller's local variables.
 */
#include "lib/json/every_core.h"

#include "lib/json/deep_thread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace ondrix {

void on_every_core(std::size_t count, const std::function<void(std::size_t)>& part) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      try {
        part(index);
      } catch (...) {
        // Each part has its own slot, so no lock is needed, and the joins below make the slots
        // visible to the caller. The thread then goes on with the next part.
        failures[index] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0 when the number is unknown. The caller counts as one worker:
  // 8 cores and 3 parts start 2 helpers.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<pthread_t> started;
  for (std::size_t helper = 1; helper < std::min(cores, count); ++helper) {
    try {
      started.push_back(start_command_thread(work, false));
    } catch (...) {
      break;
    }
  }
  work();
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

namespace {

// Runs of indices, so that a thread takes work a few hundred at a time rather
// than one.
constexpr std::size_t kIndicesPerPart = 256;

// Rounds up: 256 indices make 1 part, 257 make 2, and 0 make none.
std::size_t parts_of(std::size_t count) { return (count + kIndicesPerPart - 1) / kIndicesPerPart; }

}  // namespace

void each_on_every_core(std::size_t count, const std::function<void(std::size_t)>& each) {
  // A failure stops its run there: the indices left in it come after it.
  on_every_core(parts_of(count), [&](std::size_t part) {
    const std::size_t end = std::min(count, (part + 1) * kIndicesPerPart);
    for (std::size_t index = part * kIndicesPerPart; index < end; ++index) each(index);
  });
}

std::optional<std::size_t> first_on_every_core(std::size_t count, const std::function<bool(std::size_t)>& holds) {
  // The value count stands for no match yet.
  std::atomic<std::size_t> lowest{count};
  on_every_core(parts_of(count), [&](std::size_t part) {
    const std::size_t end = std::min(count, (part + 1) * kIndicesPerPart);
    // Stopping at lowest is sound because a match below this index is already known.
    for (std::size_t index = part * kIndicesPerPart; index < end && index < lowest; ++index) {
      if (!holds(index)) continue;
      // Only ever lowers the value. A failed exchange reloads known: with index 300 and known 700
      // it tries again, but if another thread has stored 40 the loop ends.
      for (std::size_t known = lowest; index < known && !lowest.compare_exchange_weak(known, index);) {
      }
      return;
    }
  });
  if (lowest == count) return std::nullopt;
  return lowest.load();
}

}  // namespace ondrix
