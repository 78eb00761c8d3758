#include "lib/json/every_core.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ondrix::testing {
namespace {

// The index a loop in order stops at, however the indices fall across the
// threads' runs: none, the very first, one in a later run, the last.
TEST(FirstOnEveryCore, AnswersTheLowestIndexThatHolds) {
  struct Row {
    std::string name;
    std::size_t count;
    std::set<std::size_t> holding;
    std::optional<std::size_t> first;
  };
  const Row rows[] = {
      {"nothing to judge", 0, {}, std::nullopt},
      {"none holds", 100000, {}, std::nullopt},
      {"the first", 100000, {0, 1, 99999}, 0},
      {"a later run before others", 100000, {99999, 70001, 3000, 3001}, 3000},
      {"the last alone", 100000, {99999}, 99999},
      {"fewer than a run", 5, {4, 2}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_on_every_core(row.count, [&](std::size_t i) { return row.holding.contains(i); }), row.first);
  }
}

}  // namespace
}  // namespace ondrix::testing
