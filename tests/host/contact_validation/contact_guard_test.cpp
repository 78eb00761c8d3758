/*
 * Tests how a save decides which contact data to validate. same_record says whether a stored and
 * an incoming record are the same one, CounterpartIndex finds the first such stored record without
 * a scan, and contact_save_guard uses that counterpart as the twin for company, clients and
 * documents. The guard answers with the first problem in order, or with nothing. The same answer
 * is expected whether the stored side is a plain snapshot or a StoredSnapshot with held indexes.
 */
#include "contact_validation/contact_guard.h"
#include "contact_validation/record_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <span>

namespace ondrix::testing {
namespace {

using nlohmann::json;

constexpr const char* kPhone = "Saisissez un téléphone valide avec son indicatif pour un numéro international.";
constexpr const char* kPhoneAr = "أدخل رقم هاتف صالحاً مع رمز البلد للأرقام الدولية.";
constexpr const char* kEmail = "Saisissez un e-mail valide, par exemple nom@exemple.tn.";

// Each kind of identity decides alone once both sides have a usable value for it; otherwise the
// next kind is tried. So u1 against u2 is false although both ids are c1, while an empty uuid on
// one side lets the equal ids answer true.
TEST(SameRecord, UuidThenIdThenName) {
  struct Case {
    const char* name;
    json stored;
    json incoming;
    bool same;
  };
  const Case cases[] = {
      {"equal uuids", {{"uuid", "u1"}}, {{"uuid", "u1"}}, true},
      {"different uuids are final even with equal ids",
       {{"uuid", "u1"}, {"id", "c1"}}, {{"uuid", "u2"}, {"id", "c1"}}, false},
      {"one side without uuid falls to the id", {{"uuid", "u1"}, {"id", "c1"}}, {{"id", "c1"}}, true},
      {"an empty uuid is not usable", {{"uuid", ""}, {"id", "c1"}}, {{"uuid", "u2"}, {"id", "c1"}}, true},
      {"a null uuid is not usable", {{"uuid", nullptr}, {"id", "c1"}}, {{"uuid", "u2"}, {"id", "c1"}}, true},
      {"different ids are final even with equal names",
       {{"id", "c1"}, {"name", "Sami"}}, {{"id", "c2"}, {"name", "Sami"}}, false},
      {"ids compare as JSON: 7 is not 7.0", {{"id", 7}}, {{"id", 7.0}}, false},
      {"ids compare as JSON: 7 is not \"7\"", {{"id", 7}}, {{"id", "7"}}, false},
      {"equal numeric ids", {{"id", 7}}, {{"id", 7}}, true},
      {"by name when no identity is on both sides", {{"id", "c1"}, {"name", "Sami"}}, {{"name", "Sami"}}, true},
      {"an empty stored name matches nothing", {{"name", ""}}, {{"name", ""}}, false},
      {"names are compared as text only", {{"name", 5}}, {{"name", 5}}, false},
      {"records that are not objects have no keys", "Sami", {{"name", "Sami"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_record(c.stored, c.incoming), c.same) << c.name;
}

// The index must give exactly what a scan gives: the first stored record in
// order for which same_record holds. Records are drawn from few identity
// values of every kind, so that collisions and fall-throughs are common.
TEST(CounterpartIndex, GivesTheScansFirstMatchForEveryShapeOfIdentity) {
  // 1 and 1.0 are both listed because the JSON library's == treats them as equal while same_record
  // does not; an index that merged them would return a wrong position.
  const json value_list[] = {nullptr, "", "a", "b", 1, 1.0, -1, json::array({1}), json::object({{"k", 1}})};
  const std::span<const json> values(value_list);
  const json names[] = {nullptr, "", "Sami", "Ines", 3};
  // The fixed seed gives the same records on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  auto draw = [&]() {
    json record = json::object();
    // Each key is present in about two draws out of three, which leaves many pairs where one side
    // lacks it and the next kind of identity has to decide.
    if (random() % 3) record["uuid"] = pick(values);
    if (random() % 3) record["id"] = pick(values);
    if (random() % 3) record["name"] = pick(names);
    return record;
  };
  for (int round = 0; round < 300; ++round) {
    // A third of the rounds have a usable uuid on every stored record.
    const bool all_with_uuid = round % 3 == 0;
    json stored = json::array();
    for (int i = 0; i < 12; ++i) {
      stored.push_back(draw());
      // subspan(2) skips null and the empty string, the two unusable values in the list. The uuids
      // still repeat, since twelve records share seven values.
      if (all_with_uuid) stored.back()["uuid"] = pick(values.subspan(2));
    }
    const CounterpartIndex index(stored);
    // Another copy of the same list, as a later save reads it.
    const json copy = stored;
    for (int i = 0; i < 30; ++i) {
      const json incoming = draw();
      std::optional<std::size_t> scanned;
      // The test is on whether scanned is set, not on its value, so a match at position 0 also
      // ends the scan.
      for (std::size_t k = 0; k < stored.size() && !scanned; ++k) {
        if (same_record(stored[k], incoming)) scanned = k;
      }
      ASSERT_EQ(index.first_match(incoming, copy), scanned) << stored.dump() << " / " << incoming.dump();
    }
  }
}

// Builds the three parts that the guard tests vary. There is no "lang" key, so messages come out
// in French unless a test adds one.
json snapshot(json company, json clients, json docs) {
  return {{"company", std::move(company)}, {"clients", std::move(clients)}, {"docs", std::move(docs)}};
}

// With std::nullopt as the stored side no record has a counterpart, so each invalid value is
// refused, whichever of the three parts holds it.
TEST(ContactSaveGuard, FirstSaveValidatesEverything) {
  EXPECT_EQ(contact_save_guard(std::nullopt, snapshot({{"email", "x"}}, json::array(), json::array())), Problem(kEmail));
  EXPECT_EQ(contact_save_guard(std::nullopt, snapshot(json::object(), {{{"phone", "1"}}}, json::array())),
            Problem(kPhone));
  EXPECT_EQ(contact_save_guard(std::nullopt, snapshot(json::object(), json::array(), {{{"recipientPhone", "1"}}})),
            Problem(kPhone));
  EXPECT_EQ(contact_save_guard(std::nullopt, snapshot({{"phone", "71 123 456"}}, {{{"phone", "+33 6 12 34 56 78"}}},
                                                      {{{"recipientPhone", "22 123 456"}}})),
            std::nullopt);
}

TEST(ContactSaveGuard, ArabicWhenTheSnapshotLanguageIsAr) {
  json incoming = snapshot(json::object(), {{{"uuid", "c1"}, {"phone", "1"}}}, json::array());
  incoming["lang"] = "ar";
  EXPECT_EQ(contact_save_guard(std::nullopt, incoming), Problem(kPhoneAr));
  // An array holding "ar" is not the text "ar": a language of the wrong type falls back to French
  // instead of failing.
  incoming["lang"] = json::array({"ar"});
  EXPECT_EQ(contact_save_guard(std::nullopt, incoming), Problem(kPhone));
}

TEST(ContactSaveGuard, ContactsAreCheckedAgainstTheirStoredCounterpart) {
  // The company phone is invalid here and is sent back unchanged in each case, so it never causes
  // the refusal. Two contacts share the uuid c3: an incoming "789" equals the second one's phone
  // but is compared with the first one's "22 123 456", so it counts as changed and is refused.
  const json stored = snapshot({{"phone", "bad"}},
                               {{{"uuid", "c1"}, {"name", "Sami"}, {"phone", "123"}},
                                {{"name", "Ines"}, {"phone", "456"}},
                                {{"uuid", "c3"}, {"phone", "22 123 456"}},
                                {{"uuid", "c3"}, {"phone", "789"}}},
                               json::array());
  struct Case {
    const char* name;
    json clients;
    Problem expected;
  };
  const Case cases[] = {
      {"stored invalid phone kept, name and e-mail changed",
       {{{"uuid", "c1"}, {"name", "Sami B."}, {"phone", "123"}, {"email", "s@b.tn"}}}, std::nullopt},
      {"stored invalid phone changed", {{{"uuid", "c1"}, {"phone", "1234"}}}, kPhone},
      {"matched by name without uuid or id", {{{"name", "Ines"}, {"phone", "456"}}}, std::nullopt},
      {"a renamed contact without identity counts as new", {{{"name", "Inès"}, {"phone", "456"}}}, kPhone},
      {"the first of two stored contacts with one uuid is the counterpart", {{{"uuid", "c3"}, {"phone", "789"}}},
       kPhone},
      {"a new contact with an invalid e-mail", {{{"uuid", "c9"}, {"email", "a@b"}}}, kEmail},
      {"contacts that are not objects have no keys", {"x", 1, nullptr}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contact_save_guard(stored, snapshot({{"phone", "bad"}}, c.clients, json::array())), c.expected) << c.name;
  }
}

TEST(ContactSaveGuard, DocumentsNewOrDraftAreCheckedIssuedOnesNever) {
  // Both stored recipients are the invalid "123". For d1, a draft, keeping it passes and "12" is
  // refused; for d2, already validated, even a change to "99" passes. A document with no
  // counterpart, d3, is checked in full.
  const json stored = snapshot(json::object(), json::array(),
                               {{{"uuid", "d1"}, {"status", "draft"}, {"recipientPhone", "123"}},
                                {{"uuid", "d2"}, {"status", "validated"}, {"recipientPhone", "123"}}});
  struct Case {
    const char* name;
    json docs;
    Problem expected;
  };
  const Case cases[] = {
      {"draft recipient changed to an invalid value", {{{"uuid", "d1"}, {"status", "draft"}, {"recipientPhone", "12"}}},
       kPhone},
      {"draft validated in this save with its recipient unchanged",
       {{{"uuid", "d1"}, {"status", "validated"}, {"recipientPhone", "123"}}}, std::nullopt},
      {"issued document with an invalid recipient, even changed",
       {{{"uuid", "d2"}, {"status", "validated"}, {"recipientPhone", "99"}}}, std::nullopt},
      {"new document", {{{"uuid", "d3"}, {"status", "draft"}, {"recipientPhone", "99"}}}, kPhone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contact_save_guard(stored, snapshot(json::object(), json::array(), c.docs)), c.expected) << c.name;
  }
}

// A list a save carries over whole is judged through the indexes held with
// the stored copy, made at the first save and read again at the next: its
// records are judged against their first matches as afresh, repeated
// identities included, and the text follows each save's language.
TEST(ContactSaveGuard, ListsCarriedOverWholeAreJudgedWithHeldIndexesAsAfresh) {
  struct Case {
    const char* name;
    json clients;
    json docs;
    Problem expected;
  };
  // In the first case this record is sent back unchanged and is still refused: its first match is
  // the other c1 with "71 123 456", so "12" counts as a changed value. Alone in the list it is its
  // own match and passes.
  const json twin_with_bad_phone = {{"uuid", "c1"}, {"phone", "12"}};
  const Case cases[] = {
      {"a contact whose first match is another of its uuid",
       {{{"uuid", "c1"}, {"phone", "71 123 456"}}, twin_with_bad_phone}, json::array(), kPhone},
      {"a contact that is its own first match", {twin_with_bad_phone}, json::array(), std::nullopt},
      {"a draft whose first match is another draft of its uuid",
       json::array(),
       {{{"uuid", "d1"}, {"status", "draft"}}, {{"uuid", "d1"}, {"status", "draft"}, {"recipientPhone", "12"}}}, kPhone},
      {"a draft whose first match is issued",
       json::array(),
       {{{"uuid", "d1"}, {"status", "validated"}}, {{"uuid", "d1"}, {"status", "draft"}, {"recipientPhone", "12"}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json stored = snapshot(json::object(), c.clients, c.docs);
    // Declared outside the language loop so that the four saves of one case share it, and inside
    // the case loop because its indexes describe that case's stored lists.
    HeldIndexes held;
    for (const char* language : {"fr", "ar"}) {
      json incoming = stored;
      incoming["lang"] = language;
      for (const std::unordered_set<std::string>& shared :
           {std::unordered_set<std::string>{"clients", "docs"}, std::unordered_set<std::string>{"docs"}}) {
        // The shared lists are emptied in the held tree, so their records can be found only
        // through the incoming snapshot. The second set shares just "docs", which leaves the
        // clients to be read from the tree itself.
        json held_tree = stored;
        for (const std::string& key : shared) held_tree[key] = json::array();
        const Problem afresh = contact_save_guard(stored, incoming);
        // && binds tighter than ?:, so the Arabic text is expected only where a refusal is; a case
        // that passes stays empty in both languages. The phone text is enough because the refusals
        // listed here are all about phones.
        EXPECT_EQ(afresh, c.expected && std::string(language) == "ar" ? Problem(kPhoneAr) : c.expected);
        EXPECT_EQ(contact_save_guard(StoredSnapshot(held_tree, incoming, shared), incoming, &held), afresh);
      }
    }
  }
}

// In a company of thousands, found by number since none has a uuid, the
// first document refused in list order answers.
TEST(ContactSaveGuard, TheFirstRefusedDocumentInOrderAnswersInALargeCompany) {
  json docs = json::array();
  for (int i = 0; i < 3000; ++i) {
    docs.push_back({{"id", "BROUILLON-" + std::to_string(i)}, {"status", "draft"}, {"recipientPhone", "71 123 456"}});
  }
  const json stored = snapshot(json::object(), json::array(), docs);
  for (const bool phone_first : {true, false}) {
    SCOPED_TRACE(phone_first ? "phone first" : "e-mail first");
    json incoming = stored;
    // Document 1201 is always the first bad one and 2601 the second. With the e-mail at 1201 the
    // e-mail message must win, although within a single record the phone's comes first: list order
    // outranks field order.
    incoming["docs"][phone_first ? 1201 : 2601]["recipientPhone"] = "1";
    incoming["docs"][phone_first ? 2601 : 1201]["email"] = "x";
    EXPECT_EQ(contact_save_guard(stored, incoming), Problem(phone_first ? kPhone : kEmail));
  }
}

TEST(ContactSaveGuard, MalformedSnapshotsNeverStopItOtherwise) {
  const json shapes[] = {nullptr, 1, "x", json::array(), json::object(),
                         {{"company", "x"}, {"clients", "x"}, {"docs", {{"a", 1}}}},
                         {{"company", nullptr}, {"clients", json::array({json::array()})}, {"docs", json::array({1})}}};
  // All 49 pairs are tried, so a malformed side meets both malformed and well-formed ones. None
  // holds a contact value to refuse, hence no problem is expected.
  for (const json& stored : shapes) {
    for (const json& incoming : shapes) {
      EXPECT_EQ(contact_save_guard(stored, incoming), std::nullopt) << stored.dump() << " / " << incoming.dump();
    }
  }
  // Shows that the guard still refuses when the snapshot has neither clients nor docs: the company
  // phone goes from "1" to "2", a changed and invalid value.
  EXPECT_EQ(contact_save_guard(json{{"company", {{"phone", "1"}}}}, json{{"company", {{"phone", "2"}}}}), Problem(kPhone));
}

}  // namespace
}  // namespace ondrix::testing
