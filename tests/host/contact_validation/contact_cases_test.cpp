/*
 * Runs the shared case table through check_contact_fields and compares each verdict with the exact
 * French message, or with none for a valid row. Telephone and e-mail rows are wrapped in a record
 * of one field, while record rows are passed whole.
 */
#include "contact_validation/contact_fields.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ondrix::testing {
namespace {

using nlohmann::json;

constexpr const char* kPhoneMessage = "Saisissez un téléphone valide avec son indicatif pour un numéro international.";
constexpr const char* kEmailMessage = "Saisissez un e-mail valide, par exemple nom@exemple.tn.";

// The case table that the page's tests run through OndrixContacts too.
json shared_cases() {
  std::ifstream in(std::string(ONDRIX_SOURCE_DIR) + "/tests/shared/contact-cases.json");
  return json::parse(in);
}

// A row without "side" counts for both sides; only one marked "page" is skipped.
bool for_host(const json& row) { return row.value("side", "both") != "page"; }

TEST(ContactCases, EveryTelephoneAndEmailRowOfTheSharedTable) {
  const json cases = shared_cases();
  int checked = 0;
  for (const char* key : {"phone", "email"}) {
    const char* expected_message = std::string(key) == "phone" ? kPhoneMessage : kEmailMessage;
    for (const json& row : cases.at(key)) {
      if (!for_host(row)) continue;
      // The nested braces build an object with one member, such as {"phone": value}, so no other
      // field can affect the verdict.
      const Problem verdict = check_contact_fields(json{{key, row.at("value")}}, nullptr, "fr");
      if (row.at("valid").get<bool>()) {
        EXPECT_FALSE(verdict.has_value()) << key << ": " << row.at("why") << " " << row.at("value");
      } else {
        EXPECT_EQ(verdict, Problem(expected_message)) << key << ": " << row.at("why") << " " << row.at("value");
      }
      ++checked;
    }
  }
  // An empty or wrongly filtered table would otherwise pass without checking anything.
  EXPECT_GT(checked, 70);
}

TEST(ContactCases, EveryRecordRowOfTheSharedTable) {
  for (const json& row : shared_cases().at("records")) {
    const Problem verdict = check_contact_fields(row.at("record"), nullptr, "fr");
    const json& host = row.at("host");
    // A null "host" means the record is accepted; otherwise it names the field whose message must
    // come back.
    if (host.is_null()) {
      EXPECT_FALSE(verdict.has_value()) << row.at("why");
    } else {
      EXPECT_EQ(verdict, Problem(host == "phone" ? kPhoneMessage : kEmailMessage)) << row.at("why");
    }
  }
}

}  // namespace
}  // namespace ondrix::testing
