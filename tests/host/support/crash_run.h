#pragma once

#include "support/crash_file_system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ondrix::testing {

// The data home of every crash run, in memory only.
inline const std::filesystem::path kCrashHome = "/crash-home";

// Every writer runs on both kinds of disk: without hard links the previous
// version is moved aside, and a name can be empty between two renames.
inline constexpr HardLinks kEveryLinkKind[] = {HardLinks::offered, HardLinks::refused};

// One writer's run over a recording crash file system, then a start from
// every state a power cut could have left, where the writer's property is
// checked, on a disk with or without hard links. The seed comes from ONDRIX_CRASH_SEED, else from the system, and
// is printed with the counts so that a failure can be run again.
class CrashRun {
 public:
  // Nothing is recorded before start(). `per_point`: states kept at one moment before sampling; `budget`: starts
  // checked in all, the states sampled evenly when there are more.
  CrashRun(std::string writer, HardLinks links, std::size_t per_point, std::size_t budget)
      : writer_(std::move(writer) + (links == HardLinks::refused ? " without hard links" : "")),
        links_(links),
        budget_(budget),
        seed_(seed()),
        fs_({kCrashHome}, links) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_home_ = old;
    ::setenv("XDG_DATA_HOME", kCrashHome.c_str(), 1);
    per_point_ = per_point;
  }
  ~CrashRun() {
    if (previous_home_) ::setenv("XDG_DATA_HOME", previous_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

  CrashFileSystem& fs() { return fs_; }
  // From here on every change of the disk is a moment of a power cut.
  void start() { fs_.record(per_point_, seed_); }
  // The writer answered success: what it wrote must now survive.
  void acknowledge() { fs_.acknowledge(); }

  // Starts from each recorded state on a file system of its own and checks
  // the property there; a property reports its failures with gtest.
  void check(const std::function<void(CrashFileSystem& restarted, const CrashPoint& point)>& property) {
    std::vector<std::pair<const CrashPoint*, const CrashState*>> starts;
    std::set<std::pair<std::size_t, CrashState>> seen;  // the same state after as many answers
    const std::vector<CrashPoint> points = fs_.points();
    std::size_t enumerated = 0, sampled = 0;
    std::uint64_t possible = 0;
    for (const CrashPoint& point : points) {
      (point.sampled ? sampled : enumerated) += 1;
      possible += point.possible;
      for (const CrashState& state : point.states) {
        if (seen.insert({point.acknowledged, state}).second) starts.push_back({&point, &state});
      }
    }
    const std::size_t distinct = starts.size();
    if (starts.size() > budget_) {
      std::mt19937_64 random(seed_);
      std::shuffle(starts.begin(), starts.end(), random);
      starts.resize(budget_);
    }
    std::cout << "[ crash    ] " << writer_ << ": " << points.size() << " moments (" << enumerated
              << " enumerated whole, " << sampled << " sampled), " << possible << " states possible, " << distinct
              << " distinct recorded, " << starts.size() << " checked, seed " << seed_ << std::endl;
    ::testing::Test::RecordProperty("crash_states_checked", static_cast<int>(starts.size()));
    for (const auto& [point, state] : starts) {
      SCOPED_TRACE("after operation " + std::to_string(point->operation) + " (" + point->description + "), " +
                   std::to_string(point->acknowledged) + " answers given, state " + describe(*state) + ", seed " +
                   std::to_string(seed_));
      CrashFileSystem restarted(*state, links_);
      property(restarted, *point);
      if (::testing::Test::HasFailure()) return;
    }
  }

  // What a start hands out, or nothing where it refuses.
  using Shown = std::optional<nlohmann::json>;

  // A kill leaves every name and byte the run wrote, not all of it durable.
  // Starts from the disk a kill left at `kills` of the recorded moments, where
  // `show` gives what the start hands out; then from every state a power cut
  // after that start could leave, where the same must be shown again.
  void check_restart_after_kill(const std::function<Shown(CrashFileSystem& restarted)>& show, std::size_t kills) {
    std::vector<CrashPoint> points = fs_.points();
    if (points.size() > kills) {
      std::mt19937_64 random(seed_);
      std::shuffle(points.begin(), points.end(), random);
      points.resize(kills);
    }
    std::size_t cuts = 0;
    for (const CrashPoint& point : points) {
      SCOPED_TRACE("killed after operation " + std::to_string(point.operation) + " (" + point.description +
                   "), seed " + std::to_string(seed_));
      CrashFileSystem restarted(*point.killed);
      restarted.record(per_point_, seed_);
      const Shown shown = show(restarted);
      if (::testing::Test::HasFailure()) return;
      if (!shown) continue;
      restarted.acknowledge();
      for (const CrashPoint& after : restarted.points()) {
        if (after.acknowledged == 0) continue;
        for (const CrashState& state : after.states) {
          SCOPED_TRACE("then cut, state " + describe(state));
          CrashFileSystem cut(state, links_);
          const Shown again = show(cut);
          ++cuts;
          EXPECT_TRUE(again == shown) << "the start showed " << shown->dump() << ", after a cut "
                                      << (again ? again->dump() : "nothing");
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
    std::cout << "[ crash    ] " << writer_ << ": " << points.size() << " kills restarted, " << cuts
              << " cuts after them checked, seed " << seed_ << std::endl;
  }

  static std::string describe(const CrashState& state) {
    std::string text;
    for (const auto& [path, bytes] : state) {
      text += "\n  " + path + (bytes ? " (" + std::to_string(bytes->size()) + " bytes) " + preview(*bytes) : "/");
    }
    return text;
  }

 private:
  static std::uint64_t seed() {
    if (const char* given = std::getenv("ONDRIX_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
  }
  static std::string preview(const std::string& bytes) {
    std::string shown;
    for (char c : bytes.substr(0, 80)) shown += (c >= ' ' && c < 127) ? c : '.';
    return shown;
  }

  std::string writer_;
  HardLinks links_;
  std::size_t budget_;
  std::size_t per_point_ = 0;
  std::uint64_t seed_;
  CrashFileSystem fs_;
  std::optional<std::string> previous_home_;
};

}  // namespace ondrix::testing
