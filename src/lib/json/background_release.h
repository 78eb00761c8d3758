#pragma once

#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

namespace ondrix {

// Frees whole companies after the command that held them answered: freeing
// a tree of millions of values takes about as long as parsing it. The trees
// of one release at most wait to be freed: whoever is about to build new ones
// waits for them first, so that a second save's trees never sit in memory
// beside the first's.
class BackgroundRelease {
 public:
  BackgroundRelease() = default;
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;
  ~BackgroundRelease() { wait(); }

  // After the previous release ended; where the system refuses a thread,
  // the trees are freed here.
  void release(std::vector<nlohmann::json> trees);
  // Until the trees handed over are freed.
  void wait();

 private:
  std::thread thread_;
};

}  // namespace ondrix
