#include "lib/json/background_release.h"

#include "lib/json/every_core.h"

namespace ondrix {
namespace {

// A company's lists are most of it, and their records free apart on every
// core, all of the trees' records in one go.
void free_on_every_core(std::vector<nlohmann::json>& trees) {
  std::vector<nlohmann::json*> records;
  for (nlohmann::json& tree : trees) {
    if (!tree.is_object()) continue;
    for (nlohmann::json& member : tree) {
      if (!member.is_array()) continue;
      for (nlohmann::json& record : member) records.push_back(&record);
    }
  }
  each_on_every_core(records.size(), [&records](std::size_t i) { *records[i] = nullptr; });
  trees.clear();
}

}  // namespace

void BackgroundRelease::release(std::vector<nlohmann::json> trees) {
  wait();
  if (trees.empty()) return;
  try {
    thread_ = std::thread([trees = std::move(trees)]() mutable { free_on_every_core(trees); });
  } catch (const std::system_error&) {
  }
}

void BackgroundRelease::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace ondrix
