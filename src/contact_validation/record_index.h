#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The stored records of one list, indexed so that each incoming record finds
// the very counterpart a scan with same_record would find (the first stored
// record in order that matches) without scanning. It holds positions and
// hashes only, never the records, so it stands for the list it was made of
// for as long as the list is the same, whichever copy of it is read: every
// look-up is given that list. The index by uuid is built at once; the ones
// by id and by name only when an incoming record could need them, since
// records normally all carry a uuid and each key read of a large snapshot
// costs memory traffic.
class CounterpartIndex {
 public:
  explicit CounterpartIndex(const nlohmann::json& stored_list);

  // The position of the first record of `stored_list`, the list the index
  // was made of, for which same_record holds; or none.
  std::optional<std::size_t> first_match(const nlohmann::json& incoming, const nlohmann::json& stored_list) const;
  // That record, or nullptr.
  const nlohmann::json* counterpart(const nlohmann::json& incoming, const nlohmann::json& stored_list) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // For one identity value, the first stored position among the records
  // that have it, and among those of them that have no usable uuid.
  struct ByIdentity {
    std::size_t any = kNone;
    std::size_t without_uuid = kNone;
  };
  // One id value: where it is first read, and its first positions.
  struct IdEntry {
    std::size_t first_at;
    ByIdentity first;
  };
  // For one name, the first stored position among the records that fall
  // through to the name for each shape of incoming identity.
  struct ByName {
    std::size_t any = kNone;
    std::size_t without_uuid = kNone;
    std::size_t without_id = kNone;
    std::size_t without_either = kNone;
  };

  // A stored uuid's hash and position; the list is sorted by hash, then
  // position, so the first equal value met is the first in order.
  struct HashedUuid {
    std::size_t hash;
    std::size_t position;
  };

  std::size_t first_with_uuid(const nlohmann::json& uuid, const nlohmann::json& stored_list) const;
  const IdEntry* by_id(const nlohmann::json& id, const nlohmann::json& stored_list) const;
  void index_ids_and_names(const nlohmann::json& stored_list) const;

  std::vector<bool> has_uuid_;
  bool all_have_uuid_ = true;
  std::vector<HashedUuid> uuid_;
  // Built by the first look-up that needs it, once, whichever thread asks.
  mutable std::once_flag ids_and_names_indexed_;
  // By the hash of each id value, the values of that hash.
  mutable std::unordered_map<std::size_t, std::vector<IdEntry>> id_;
  mutable std::unordered_map<std::string, ByName> name_;
};

}  // namespace ondrix
