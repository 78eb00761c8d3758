#include "lib/json/json_copy.h"

#include "lib/json/deep_thread.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace ondrix {
namespace {

// Below this many values a thread costs more than it saves.
constexpr std::size_t kValuesPerThread = 2048;

}  // namespace

nlohmann::json copied_array(const std::vector<const nlohmann::json*>& values) {
  nlohmann::json copy = nlohmann::json::array();
  auto& elements = copy.get_ref<nlohmann::json::array_t&>();
  elements.resize(values.size());
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(cores, values.size() / kValuesPerThread + 1);
  const std::size_t share = (values.size() + threads - 1) / threads;

  // Each thread fills elements of its own, already in place; the first
  // failure (memory, a thread refused) is the caller's once every thread ended.
  std::vector<std::exception_ptr> failures(threads);
  auto fill = [&](std::size_t part) {
    try {
      const std::size_t end = std::min(values.size(), (part + 1) * share);
      for (std::size_t i = part * share; i < end; ++i) elements[i] = *values[i];
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  std::vector<pthread_t> started;
  for (std::size_t part = 1; part < threads; ++part) {
    try {
      started.push_back(start_command_thread([&fill, part] { fill(part); }, false));
    } catch (...) {
      failures[part] = std::current_exception();
    }
  }
  fill(0);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return copy;
}

}  // namespace ondrix
