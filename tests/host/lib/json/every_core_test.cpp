#include "lib/json/every_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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

// Every index runs once, whichever run it falls in; of several that fail,
// the lowest one's failure is the one seen, as a loop in order would meet it.
TEST(EachOnEveryCore, RunsEveryIndexOnceAndRethrowsTheLowestFailure) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{5}, std::size_t{100000}}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    each_on_every_core(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i], 1) << i;
  }
  try {
    each_on_every_core(100000, [](std::size_t i) {
      if (i == 3001 || i == 70001 || i == 99999) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no failure rethrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "3001");
  }
}

}  // namespace
}  // namespace ondrix::testing
