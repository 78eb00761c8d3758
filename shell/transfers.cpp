/*
 * Gathers the long text arguments of a call under its transfer number, one member at a time, and
 * moves them into the call's arguments when the call arrives. A refused part erases the whole
 * transfer, including members already collected.
 */
#include "transfers.h"

namespace ondrix {
namespace {

constexpr const char* kOutOfTurn = "Appel refusé : partie de message hors d’ordre";
constexpr const char* kTooLarge = "Appel refusé : message trop volumineux";
constexpr const char* kUnknownTransfer = "Appel refusé : message incomplet";

}  // namespace

std::optional<std::string> Transfers::add(BridgePart part) {
  Member& member = pending_[part.transfer][part.member];
  // Parts count from 0 within each member: after parts 0 and 1 the next must be 2, so a repeat or
  // a gap is refused.
  if (part.index != member.parts) {
    drop(part.transfer);
    return kOutOfTurn;
  }
  // The sum covers every pending transfer. It never exceeds kLimit, as each append passes this
  // test first, so the subtraction cannot wrap.
  if (part.text.size() > kLimit - held()) {
    drop(part.transfer);
    return kTooLarge;
  }
  if (member.parts == 0) {
    member.text = std::move(part.text);
  } else {
    member.text += part.text;
  }
  member.parts += 1;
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
  // A collected member replaces an argument of the same name.
  for (auto& [name, member] : found->second) call.payload.args[name] = std::move(member.text);
  pending_.erase(found);
  return std::nullopt;
}

std::size_t Transfers::held() const {
  std::size_t size = 0;
  for (const auto& [transfer, members] : pending_) {
    for (const auto& [name, member] : members) size += member.text.size();
  }
  return size;
}

void Transfers::drop(std::uint64_t transfer) { pending_.erase(transfer); }

void Transfers::clear() { pending_.clear(); }

}  // namespace ondrix
