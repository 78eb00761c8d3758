#include "lib/files/local_json.h"

#include "lib/files/compact_text.h"

#include "lib/json/deep_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// What the stored file's bytes have always been: the library's own compact dump.
void expect_library_bytes(const json& value) {
  std::string library_error;
  std::string library;
  try {
    library = value.dump();
  } catch (const json::exception& e) {
    library_error = e.what();
  }
  if (!library_error.empty()) {
    try {
      compact_json(value);
      ADD_FAILURE() << "no error where the library says " << library_error;
    } catch (const json::exception& e) {
      EXPECT_EQ(e.what(), library_error);
    }
    return;
  }
  EXPECT_EQ(compact_json(value), library);
}

TEST(CompactJson, WritesTheLibrarysBytesForEveryKindOfValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<json> cases = {
      json::object(), json::array(), json(nullptr), json(true), json(false), json(""),
      json(0), json(-7), json(std::numeric_limits<std::int64_t>::min()), json(std::numeric_limits<std::uint64_t>::max()),
      json(0.0), json(-0.0), json(2.5), json(0.1 + 0.2), json(1e300), json(-1e-300), json(5e-324), json(1e21), json(123456789.125),
      json(nan), json(inf), json(-inf),
      json("plain ascii ~ text"), json("quote \" backslash \\ slash /"), json("\b\f\n\r\t \x01\x1f \x7f"),
      json("Société générale — 12,500 DT"), json("مخابز الشمال"), json("emoji \xf0\x9f\x98\x80"),
      json::parse(R"({"b":1,"a":[1,2.5,{"é":true,"d":null,"Z":"x"}],"B":-3,"":{"\n":[[],{}]}})"),
      json{{"key \"quoted\"", "v"}, {"tab\tkey", {1, 2}}, {"clé", "valeur"}},
      // Not UTF-8: the same error, in a value and in a key, at any depth.
      json(std::string("\xff")), json{{"ok", {std::string("caf\xc3")}}}, json{{std::string("k\xe9y"), 1}},
  };
  for (const json& value : cases) expect_library_bytes(value);
}

// Documents of every kind of text and number, their lines, and one payment per two documents.
json mixed_company(int documents) {
  std::mt19937_64 random(40);
  const std::vector<std::string> pieces = {"FAC-2026-", "Café du Port", "\"", "\\", "\n", "é", "ب", "\x7f", " ", "0", "\x01", "€", "/"};
  auto text = [&] {
    std::string made;
    for (int n = static_cast<int>(random() % 6); n >= 0; --n) made += pieces[random() % pieces.size()];
    return made;
  };
  auto number = [&]() -> json {
    switch (random() % 4) {
      case 0: return static_cast<std::int64_t>(random()) >> (random() % 60);
      case 1: return static_cast<double>(random() % 100000000) / 1000.0;
      case 2: return std::ldexp(static_cast<double>(random() % 1000000), static_cast<int>(random() % 200) - 100);
      default: return random();
    }
  };
  json docs = json::array();
  json payments = json::array();
  for (int i = 0; i < documents; ++i) {
    json lines = json::array();
    for (int k = static_cast<int>(random() % 3); k >= 0; --k) lines.push_back({{"product", text()}, {"qty", number()}, {"price", number()}});
    docs.push_back({{"id", text()}, {text(), text()}, {"total", number()}, {"lines", lines}, {"paid", random() % 2 == 0}, {"note", nullptr}});
    if (i % 2) payments.push_back({{"amount", number()}, {"client", text()}});
  }
  return json{{"schemaVersion", 9}, {"docs", docs}, {"payments", payments}, {"company", {{"legalName", text()}}}};
}

TEST(CompactJson, WritesTheLibrarysBytesForALargeMixedCompany) {
  expect_library_bytes(mixed_company(3000));
}

// A company large enough to be written in parts on every core, one record as
// deep as a stored company may be (so run with a command's stack): the bytes
// are one writer's, and of two texts that are not UTF-8 the error names the
// one met first in the file, not the one whose part ended first.
TEST(CompactJson, ACompanyWrittenInPartsHasTheBytesAndTheErrorOfOneWriter) {
  json company = mixed_company(12000);
  json deep = json::array();
  for (int level = 0; level < 60000; ++level) deep = json::array({std::move(deep)});
  company["docs"][7000]["deep"] = std::move(deep);
  auto on_command_stack = [](auto body) { pthread_join(start_command_thread(body, false), nullptr); };

  on_command_stack([&] { expect_library_bytes(company); });
  company["docs"][11000]["id"] = std::string("late \xff");
  company["docs"][2500]["id"] = std::string("early \xc3");
  on_command_stack([&] { expect_library_bytes(company); });
  on_command_stack([&] { company = nullptr; });
}

// The held copy of a company: the file's bytes, each member's value and each
// list item where the index says, and the same object parsed back, whether a
// list is empty, shorter than a run of items or several runs long.
TEST(CompactText, HoldsTheFilesBytesWithEachRecordWhereItsIndexSays) {
  json long_list = json::array();
  for (int i = 0; i < 2500; ++i) long_list.push_back({{"uuid", "u-" + std::to_string(i)}, {"lines", {i, "é", nullptr}}});
  const std::vector<json> cases = {
      json::object(),
      json{{"docs", json::array()}},
      json::parse(R"({"b":[1,"x",{"c":[2,[]]},[]],"a":{"name":"Café \"Nord\""},"c":"t","d":[[]],"e":-0.5})"),
      json{{"docs", long_list}, {"payments", json::array({json::object()})}, {"schemaVersion", 9}},
      mixed_company(3000),
  };
  for (const json& value : cases) {
    const CompactText compact = compact_text(value);
    EXPECT_EQ(compact.text, value.dump());
    EXPECT_EQ(compact.parsed(), value);
    ASSERT_EQ(compact.members.size(), value.size());
    for (const CompactText::Member& member : compact.members) {
      SCOPED_TRACE(member.key);
      const json& stored = value.at(member.key);
      EXPECT_EQ(compact.text.substr(member.begin, member.end - member.begin), stored.dump());
      EXPECT_EQ(member.list, stored.is_array());
      ASSERT_EQ(member.item_ends.size(), member.list ? stored.size() : 0);
      std::size_t begin = member.begin + 1;
      for (std::size_t i = 0; i < member.item_ends.size(); ++i) {
        EXPECT_EQ(compact.text.substr(begin, member.item_ends[i] - begin), stored[i].dump());
        begin = member.item_ends[i] + 1;
      }
    }
  }
}

}  // namespace
}  // namespace ondrix::testing
