#include "transfers.h"

namespace ondrix {
namespace {

constexpr const char* kOutOfTurn = "Appel refusé : partie de message hors d’ordre";
constexpr const char* kTooLarge = "Appel refusé : message trop volumineux";
constexpr const char* kUnknownTransfer = "Appel refusé : message incomplet";

std::size_t size_of(const std::map<std::string, Transfers::Member>& members) {
  std::size_t size = 0;
  for (const auto& [name, member] : members) size += member.text.size();
  return size;
}

}  // namespace

std::optional<std::string> Transfers::add(BridgePart part) {
  Member& member = pending_[part.transfer][part.member];
  if (part.index != member.parts) {
    drop(part.transfer);
    return kOutOfTurn;
  }
  const std::size_t size = part.text.size();
  if (size > kLimit - held_) {
    drop(part.transfer);
    return kTooLarge;
  }
  if (member.parts == 0) {
    member.text = std::move(part.text);
  } else {
    member.text += part.text;
  }
  member.parts += 1;
  held_ += size;
  return std::nullopt;
}

std::optional<std::string> Transfers::complete(BridgeCall& call) {
  if (!call.transfer) return std::nullopt;
  auto found = pending_.find(*call.transfer);
  if (found == pending_.end()) return kUnknownTransfer;
  if (!call.payload.args.is_object()) {
    drop(*call.transfer);
    return malformed_bridge_message();
  }
  held_ -= size_of(found->second);
  for (auto& [name, member] : found->second) call.payload.args[name] = std::move(member.text);
  pending_.erase(found);
  return std::nullopt;
}

void Transfers::drop(std::uint64_t transfer) {
  auto found = pending_.find(transfer);
  if (found == pending_.end()) return;
  held_ -= size_of(found->second);
  pending_.erase(found);
}

void Transfers::clear() {
  pending_.clear();
  held_ = 0;
}

}  // namespace ondrix
