#pragma once

#include "lib/base/fail_stop_mutex.h"
#include "lib/base/fallible.h"
#include "lib/base/outcome.h"
#include "lib/files/file_system.h"
#include "lib/store/cost_view.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ondrix {

inline constexpr const char* kCostAccessFile = "cost-access.json";

// The cost lock of the running program: whether costs may be seen, decided by
// the team role and by an optional code. The unlocked flag and the failed
// attempts live in memory only, so every start begins locked when a code is
// configured.
class CostAccess : public CostView {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using ConnectStatusReader = std::function<Fallible<std::optional<nlohmann::json>>(FileSystem&)>;

  CostAccess(FileSystem& fs, Clock clock, ConnectStatusReader connect_status);
  // Over the operating system's clock and the cached Connect status.
  explicit CostAccess(FileSystem& fs);

  // The `cost_access` command: "status", "configure", "unlock" or "lock".
  Outcome command(const std::string& operation, const std::string& pin);

  // The cost-visibility record {allowed, configured}.
  Fallible<nlohmann::json> status() override;

  // In a team account only the owner, admins and accountants see costs.
  Fallible<bool> role_allowed();

  // The snapshot as the page may see it, with its `costAccess` record set.
  Fallible<nlohmann::json> apply(nlohmann::json snapshot) override;

  // Refuses the commands that could expose or discard hidden costs.
  Problem guard() override;

 private:
  struct State {
    std::uint32_t failed_attempts = 0;
    bool unlocked = false;
    std::optional<std::chrono::steady_clock::time_point> last_failure;
  };

  // Under the state's lock.
  Fallible<std::optional<nlohmann::json>> read_lock_file();
  Problem configure(State& state, bool configured, const std::string& code);
  Problem unlock(State& state, const std::optional<nlohmann::json>& file, const std::string& code);

  FileSystem& fs_;
  Clock clock_;
  ConnectStatusReader connect_status_;
  FailStopMutex lock_;
  State state_;
};

// The process's cost lock over the operating system's files.
CostAccess& cost_access();

}  // namespace ondrix
