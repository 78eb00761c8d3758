/*
 * Tests how a long reply reaches the page in pieces. add takes a reply and tells the page, as
 * JSON, its number and how many parts it has, or gives nullopt when too much is already held. take
 * then hands the parts out strictly in turn, starting at 0. The reply is dropped after its last
 * part, after a call out of turn, or when clear is called.
 */
#include "answer_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ondrix {
namespace {

// Wraps the body as the value of a small object. Only tests that parse the joined text need the
// body to be valid JSON.
ReplyText reply(std::string body) {
  return ReplyText{"{\"value\":", std::make_shared<const std::string>(std::move(body)), "}"};
}

// Every part the page takes, in turn.
std::vector<std::string> take_all(AnswerParts& answers, const std::string& told) {
  const nlohmann::json read = nlohmann::json::parse(told);
  std::vector<std::string> parts;
  for (std::uint64_t index = 0; index < read["parts"].get<std::uint64_t>(); ++index) {
    std::string part;
    // A successful take answers nullopt and fills part; any text would be a refusal.
    EXPECT_EQ(answers.take(BridgeTake{read["answer"].get<std::uint64_t>(), index}, part), std::nullopt);
    parts.push_back(std::move(part));
  }
  return parts;
}

TEST(AnswerParts, PartsCrossAsAsciiAndJoinToTheReplysValueWithoutCuttingACharacter) {
  constexpr std::size_t kPart = AnswerParts::kPart;
  struct Row {
    const char* name;
    std::string body;
  };
  // The lengths place characters at the cut. The head {"value": is 9 bytes and the opening quote
  // one more, so kPart - 12 letters end at kPart - 2 and the four-byte character straddles kPart.
  // With kPart - 13 letters, the three-byte "€" ends exactly there.
  const Row rows[] = {
      {"ASCII just past one part", "\"" + std::string(kPart, 'a') + "\""},
      {"two-byte characters", "\"" + [] {
         std::string s;
         for (std::size_t i = 0; i < kPart; ++i) s += "ب";
         return s;
       }() + "\""},
      {"a four-byte character across the end of a part", "\"" + std::string(kPart - 12, 'a') + "😀😀" + std::string(kPart, 'b') + "\""},
      {"a three-byte character ending a part", "\"" + std::string(kPart - 13, 'a') + "€" + std::string(10, 'c') + "\""},
      {"escapes already in the text beside letters of every length",
       "[\"\\u00e9\\\"\",\"" + std::string(kPart - 30, 'a') + "é€😀بـ\\n\"]"},
  };
  for (const Row& row : rows) {
    AnswerParts answers;
    const ReplyText text = reply(row.body);
    const std::string whole = text.slice(0, text.size());
    std::optional<std::string> told = answers.add(text);
    ASSERT_TRUE(told) << row.name;
    const std::vector<std::string> parts = take_all(answers, *told);
    std::string joined;
    for (const std::string& part : parts) {
      EXPECT_FALSE(part.empty()) << row.name;
      EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
          << row.name;
      joined += part;
    }
    // The value itself, and written exactly as the library writes it in ASCII.
    EXPECT_TRUE(joined == nlohmann::json::parse(whole).dump(-1, ' ', true)) << row.name;
    // Makes sure each row was long enough to be cut at all.
    EXPECT_GE(parts.size(), 2u) << row.name;
  }
}

TEST(AnswerParts, APartOutOfTurnOrOfAReplyNotHeldIsRefusedAndDropsTheReply) {
  AnswerParts answers;
  // Long enough that index 2 exists, so the refusal below is about its turn and not its range.
  const nlohmann::json first = nlohmann::json::parse(*answers.add(reply(std::string(3 * AnswerParts::kPart, 'a'))));
  const nlohmann::json second = nlohmann::json::parse(*answers.add(reply(std::string(2 * AnswerParts::kPart, 'b'))));
  const std::uint64_t one = first["answer"], two = second["answer"];
  ASSERT_NE(one, two);
  std::string part;
  ASSERT_EQ(answers.take({one, 0}, part), std::nullopt);
  EXPECT_EQ(answers.take({one, 2}, part), "Appel refusé : partie de message hors d’ordre");
  // Part 1 was next in turn, but the wrong call before it has dropped the whole reply.
  EXPECT_EQ(answers.take({one, 1}, part), "Appel refusé : message incomplet");
  // A part taken twice is out of turn too.
  ASSERT_EQ(answers.take({two, 0}, part), std::nullopt);
  EXPECT_EQ(answers.take({two, 0}, part), "Appel refusé : partie de message hors d’ordre");
  EXPECT_EQ(answers.take({99, 0}, part), "Appel refusé : message incomplet");
}

TEST(AnswerParts, AReplyIsGoneOnceItsLastPartIsTakenOrThePageGoes) {
  AnswerParts answers;
  const std::string told = *answers.add(reply(std::string(AnswerParts::kPart + 1, 'a')));
  take_all(answers, told);
  const std::uint64_t answer = nlohmann::json::parse(told)["answer"];
  std::string part;
  // The text made two parts, 0 and 1. Index 2 would be next, yet the reply is already gone, so it
  // is reported as not held.
  EXPECT_EQ(answers.take({answer, 2}, part), "Appel refusé : message incomplet");

  const std::uint64_t left = nlohmann::json::parse(*answers.add(reply(std::string(AnswerParts::kPart + 1, 'a'))))["answer"];
  // What happens when the page goes: replies not yet taken are dropped.
  answers.clear();
  EXPECT_EQ(answers.take({left, 0}, part), "Appel refusé : message incomplet");
}

TEST(AnswerParts, WhatIsHeldStaysUnderTheLimitAndIsGivenBackWhenTaken) {
  AnswerParts answers;
  // One body shared by both replies, as a company answers a load.
  const auto half = std::make_shared<const std::string>(AnswerParts::kLimit / 2, 'a');
  // Each reply counts the full body although both share it, so the two together use up kLimit and
  // the small third one is refused.
  const std::string first = *answers.add(ReplyText{"", half, ""});
  ASSERT_TRUE(answers.add(ReplyText{"", half, ""}));
  EXPECT_EQ(answers.add(reply(std::string(AnswerParts::kPart + 1, 'a'))), std::nullopt);
  // Taking the first reply to its end gives back half of the limit, which makes room for the small
  // one.
  take_all(answers, first);
  EXPECT_TRUE(answers.add(reply(std::string(AnswerParts::kPart + 1, 'a'))));
}

}  // namespace
}  // namespace ondrix
