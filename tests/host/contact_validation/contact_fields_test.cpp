/*
 * Checks that contact fields are validated against a stored twin: check_contact_fields gets a
 * record, a pointer to its twin or null, and a language, and gives back either no problem or one
 * message. A value equal to the twin's passes even when it is invalid, so old data does not block
 * a save. The later tests call valid_phone and valid_email directly with broken UTF-8, very long
 * text and text at the length limit.
 */
#include "contact_validation/contact_fields.h"
#include "contact_validation/contact_rules.h"

#include <gtest/gtest.h>

namespace ondrix::testing {
namespace {

using nlohmann::json;

constexpr const char* kPhone = "Saisissez un téléphone valide avec son indicatif pour un numéro international.";
constexpr const char* kEmail = "Saisissez un e-mail valide, par exemple nom@exemple.tn.";
constexpr const char* kPhoneAr = "أدخل رقم هاتف صالحاً مع رمز البلد للأرقام الدولية.";
constexpr const char* kEmailAr = "أدخل بريداً إلكترونياً صالحاً.";

struct TwinCase {
  const char* name;
  json record;
  json twin;  // null: no twin
  Problem expected;
};

// Equality here is stricter than the JSON library's own ==, under which 12 and 12.0 are equal:
// 12.0 over a stored 12 must count as a change and be refused. Member order inside an object must
// not count as one.
TEST(CheckContactFields, OnlyKeysThatDifferFromTheTwinAreChecked) {
  const TwinCase cases[] = {
      {"stored invalid phone unchanged, e-mail newly valid",
       {{"phone", "123"}, {"email", "a@b.tn"}}, {{"phone", "123"}}, std::nullopt},
      {"stored invalid phone changed to another invalid one",
       {{"phone", "1234"}}, {{"phone", "123"}}, kPhone},
      {"a number stored as a phone, unchanged", {{"phone", 22123456}}, {{"phone", 22123456}}, std::nullopt},
      {"a number stored as a phone, changed", {{"phone", 22123457}}, {{"phone", 22123456}}, kPhone},
      {"12 and 12.0 are different values", {{"phone", 12.0}}, {{"phone", 12}}, kPhone},
      {"an object with members in another order is unchanged",
       json::parse(R"({"email":{"a":1,"b":[1,"x"]}})"), json::parse(R"({"email":{"b":[1,"x"],"a":1}})"), std::nullopt},
      {"a key removed counts as empty", json::object(), {{"email", "bad"}}, std::nullopt},
      {"null in place of a stored value counts as empty", {{"phone", nullptr}}, {{"phone", "123"}}, std::nullopt},
      {"without a twin every key is checked", {{"whatsapp", "123"}}, nullptr, kPhone},
      {"a twin that is not an object has no keys", {{"email", "x"}}, json::array({1}), kEmail},
      {"a record that is not an object has no keys", "22 123 456", {{"phone", "1"}}, std::nullopt},
      {"the phone's message comes before the e-mail's", {{"email", "x"}, {"phone", "1"}}, nullptr, kPhone},
      {"the e-mail's message comes before the recipient's", {{"recipientPhone", "1"}, {"email", "x"}}, nullptr, kEmail},
  };
  for (const TwinCase& c : cases) {
    EXPECT_EQ(check_contact_fields(c.record, c.twin.is_null() ? nullptr : &c.twin, "fr"), c.expected) << c.name;
  }
}

TEST(CheckContactFields, ArabicExactlyWhenTheLanguageIsAr) {
  const json record = {{"phone", "1"}};
  const json email = {{"email", "x"}};
  EXPECT_EQ(check_contact_fields(record, nullptr, "ar"), Problem(kPhoneAr));
  EXPECT_EQ(check_contact_fields(email, nullptr, "ar"), Problem(kEmailAr));
  for (const char* other : {"", "fr", "AR", "ar-TN", "en"}) {
    EXPECT_EQ(check_contact_fields(record, nullptr, other), Problem(kPhone)) << other;
  }
}

TEST(CheckContactFields, DamagedAndOversizedTextIsRefusedNotCrashedOn) {
  // In order: bytes UTF-8 never uses, a lead byte without its continuation, an overlong form, a
  // surrogate, and a code point above U+10FFFF. Some literals are split because a hex escape would
  // otherwise swallow the digits after it.
  const std::string invalid_utf8[] = {
      "22 123 \xff\xfe", "\xc3", "22\xc0\xaf" "123456", "\xed\xa0\x80" "22123456", "\xf4\x90\x80\x80",
  };
  for (const std::string& text : invalid_utf8) {
    EXPECT_FALSE(valid_phone(text)) << text;
    EXPECT_FALSE(valid_email(text + "a@b.tn")) << text;
    EXPECT_EQ(check_contact_fields(json{{"phone", text}}, nullptr, "fr"), Problem(kPhone));
  }
  const std::string huge(4 * 1024 * 1024, '2');
  EXPECT_FALSE(valid_phone(huge));
  EXPECT_FALSE(valid_email(huge + "@b.tn"));
  // The explicit length of 9 (2 digits, the NUL, 6 digits) keeps the text from ending at the NUL.
  // The split stops \0 and the next digits from being read as one octal escape.
  EXPECT_FALSE(valid_phone(std::string("22\0" "123456", 9)));
}

TEST(CheckContactFields, LengthLimitsCountCodePointsNotBytes) {
  // 22 123 456 in Arabic-Indic digits padded with no-break spaces inside to
  // exactly 64 characters (more than 64 bytes): within the limit.
  std::string at_limit = "\xd9\xa2\xd9\xa2";
  // 2 digits + 56 spaces + 6 digits make 64 characters, in 128 bytes as each takes two.
  for (int i = 0; i < 56; ++i) at_limit += "\xc2\xa0";
  at_limit += "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6";
  ASSERT_GT(at_limit.size(), 64u);
  EXPECT_TRUE(valid_phone(at_limit));
  std::string past_limit = at_limit;
  // Byte 4 lies just after the second two-byte digit, so the text stays valid UTF-8 and its 65
  // characters are the sole cause of refusal.
  past_limit.insert(4, "\xc2\xa0");
  EXPECT_FALSE(valid_phone(past_limit));
}

}  // namespace
}  // namespace ondrix::testing
