/*
 * Checks how Transfers gathers the parts of large arguments and puts them into the call that names
 * their transfer. Parts go in through add, numbered from 0 for each member; complete then joins
 * them into the call's arguments and forgets the transfer. Each test starts with an empty
 * Transfers, and every refusal is compared with its whole text.
 */
#include "transfers.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

BridgePart part(std::uint64_t transfer, const std::string& member, std::uint64_t index, std::string text) {
  return BridgePart{transfer, member, index, std::move(text)};
}

// A call as the reader would give it, with its arguments still lacking what was sent in parts.
BridgeCall call(std::uint64_t transfer, json args = {{"fileName", "copie.ondrix"}}) {
  BridgeCall made;
  made.name = "plugin:document-actions|save_backup";
  made.payload.args = std::move(args);
  made.transfer = transfer;
  return made;
}

TEST(Transfers, PartsJoinInTheirCallsArgumentsWhateverCallsInterleave) {
  Transfers transfers;
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, "QUJD")), std::nullopt);
  ASSERT_EQ(transfers.add(part(2, "dataBase64", 0, "WFla")), std::nullopt);
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 1, "REVG")), std::nullopt);
  // The index counts within one member, so `note` starts at 0 again although `dataBase64` already
  // has two parts.
  ASSERT_EQ(transfers.add(part(1, "note", 0, "é")), std::nullopt);

  BridgeCall first = call(1);
  ASSERT_EQ(transfers.complete(first), std::nullopt);
  EXPECT_EQ(first.payload.args, json({{"fileName", "copie.ondrix"}, {"dataBase64", "QUJDREVG"}, {"note", "é"}}));
  BridgeCall second = call(2);
  ASSERT_EQ(transfers.complete(second), std::nullopt);
  EXPECT_EQ(second.payload.args["dataBase64"], "WFla");

  // Each transfer is taken once.
  BridgeCall again = call(1);
  EXPECT_EQ(transfers.complete(again), "Appel refusé : message incomplet");
}

TEST(Transfers, ACallWithoutTransferIsLeftAlone) {
  Transfers transfers;
  BridgeCall plain = call(0);
  // call() always sets a number, and 0 is a number like another; only the reset makes this a call
  // without transfer.
  plain.transfer.reset();
  EXPECT_EQ(transfers.complete(plain), std::nullopt);
  EXPECT_EQ(plain.payload.args, json({{"fileName", "copie.ondrix"}}));
}

TEST(Transfers, APartOutOfTurnDropsItsTransferOnly) {
  Transfers transfers;
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, "QUJD")), std::nullopt);
  ASSERT_EQ(transfers.add(part(2, "dataBase64", 0, "WFla")), std::nullopt);
  // After part 0 the next must be 1, so 2 is refused and what transfer 1 had gathered is dropped.
  EXPECT_EQ(transfers.add(part(1, "dataBase64", 2, "REVG")), "Appel refusé : partie de message hors d’ordre");
  // A part sent twice is out of turn too: nothing is joined twice.
  EXPECT_EQ(transfers.add(part(2, "dataBase64", 0, "WFla")), "Appel refusé : partie de message hors d’ordre");

  BridgeCall first = call(1);
  EXPECT_EQ(transfers.complete(first), "Appel refusé : message incomplet");
  BridgeCall second = call(2);
  EXPECT_EQ(transfers.complete(second), "Appel refusé : message incomplet");
}

TEST(Transfers, WhatIsHeldStaysUnderTheLimitAndIsGivenBackWhenTaken) {
  Transfers transfers;
  // Two halves fill the limit exactly and are accepted; the single character after them is one too
  // many. The limit counts all transfers together, not each one.
  const std::string half(Transfers::kLimit / 2, 'A');
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, half)), std::nullopt);
  ASSERT_EQ(transfers.add(part(2, "dataBase64", 0, half)), std::nullopt);
  EXPECT_EQ(transfers.add(part(3, "dataBase64", 0, "A")), "Appel refusé : message trop volumineux");

  BridgeCall first = call(1);
  ASSERT_EQ(transfers.complete(first), std::nullopt);
  EXPECT_EQ(first.payload.args["dataBase64"].get_ref<const std::string&>().size(), half.size());
  // The same part that was refused before now fits, since completing the first transfer gave its
  // half back.
  EXPECT_EQ(transfers.add(part(3, "dataBase64", 0, "A")), std::nullopt);
}

TEST(Transfers, ClearingForgetsEveryUnfinishedTransfer) {
  Transfers transfers;
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, "QUJD")), std::nullopt);
  // Without this the next part 0 would be a repeat and be refused as out of turn.
  transfers.clear();
  // The page that comes next counts its transfers from one again.
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, "WFla")), std::nullopt);
  BridgeCall fresh = call(1);
  ASSERT_EQ(transfers.complete(fresh), std::nullopt);
  EXPECT_EQ(fresh.payload.args["dataBase64"], "WFla");
}

TEST(Transfers, ACallWhoseArgumentsAreNotAnObjectIsRefused) {
  Transfers transfers;
  ASSERT_EQ(transfers.add(part(1, "dataBase64", 0, "QUJD")), std::nullopt);
  // An array has no named members, so the gathered part has nowhere to go.
  BridgeCall odd = call(1, json::array());
  EXPECT_EQ(transfers.complete(odd), "Appel refusé : message mal formé");
}

}  // namespace
}  // namespace ondrix
