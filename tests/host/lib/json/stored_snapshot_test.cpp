#include "lib/json/stored_snapshot.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// A guard takes a list for the stored one only where the save read it from
// the incoming snapshot because it carries it over whole; a list equal in
// value, or a view of one tree for both sides, is judged record by record.
TEST(StoredSnapshot, CarriesWholeOnlyTheListsItReadsFromTheIncomingSnapshot) {
  const json held = {{"docs", json::array()}, {"payments", json::array({{{"id", "p-1"}}})}};
  const json incoming = {{"docs", json::array({{{"id", "d-1"}}})}, {"payments", json::array({{{"id", "p-1"}}})}};
  const std::unordered_set<std::string> shared = {"docs"};
  const StoredSnapshot read_in_part(held, incoming, shared);
  const StoredSnapshot whole(incoming);
  const json equal_copy = incoming.at("docs");

  struct Row {
    const char* name;
    const StoredSnapshot& stored;
    const char* key;
    const json& records;
    bool carried;
  };
  const Row rows[] = {
      {"a shared list, as the incoming snapshot holds it", read_in_part, "docs", incoming.at("docs"), true},
      {"a shared list's equal copy", read_in_part, "docs", equal_copy, false},
      {"a list the save rebuilt", read_in_part, "payments", incoming.at("payments"), false},
      {"another key's list", read_in_part, "payments", incoming.at("docs"), false},
      {"one tree for both sides, nothing shared", whole, "docs", incoming.at("docs"), false},
      {"a key neither holds", read_in_part, "withholdings", json::array(), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.stored.carries_whole(row.key, row.records), row.carried) << row.name;
}

}  // namespace
}  // namespace ondrix
