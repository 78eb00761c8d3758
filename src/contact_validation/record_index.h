#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The stored records of one list, indexed once per save so that each
// incoming record finds the very counterpart a scan with same_record would
// find (the first stored record in order that matches) without scanning.
// The index by uuid is built at once; the ones by id and by name only when
// an incoming record could need them, since records normally all carry a
// uuid and each key read of a large snapshot costs memory traffic. Not for
// use by several threads at once.
class CounterpartIndex {
 public:
  explicit CounterpartIndex(const nlohmann::json& stored_list);

  // The first stored record for which same_record holds, or nullptr.
  const nlohmann::json* counterpart(const nlohmann::json& incoming) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // For one identity value, the first stored position among the records
  // that have it, and among those of them that have no usable uuid.
  struct ByIdentity {
    std::size_t any = kNone;
    std::size_t without_uuid = kNone;
  };
  // For one name, the first stored position among the records that fall
  // through to the name for each shape of incoming identity.
  struct ByName {
    std::size_t any = kNone;
    std::size_t without_uuid = kNone;
    std::size_t without_id = kNone;
    std::size_t without_either = kNone;
  };
  struct Hash {
    std::size_t operator()(const nlohmann::json* value) const;
  };
  struct Equal {
    bool operator()(const nlohmann::json* a, const nlohmann::json* b) const;
  };

  // A stored uuid with its hash and position; the list is sorted by hash,
  // then position, so the first equal value met is the first in order.
  struct HashedUuid {
    std::size_t hash;
    std::size_t position;
    const nlohmann::json* value;
  };

  std::size_t first_with_uuid(const nlohmann::json& uuid) const;
  void index_ids_and_names() const;
  void build_ids_and_names() const;

  std::vector<const nlohmann::json*> records_;
  std::vector<bool> has_uuid_;
  bool all_have_uuid_ = true;
  std::vector<HashedUuid> uuid_;
  // Built by the first look-up that needs it, once, whichever thread asks.
  mutable std::once_flag ids_and_names_indexed_;
  mutable std::unordered_map<const nlohmann::json*, ByIdentity, Hash, Equal> id_;
  mutable std::unordered_map<std::string_view, ByName> name_;
};

}  // namespace ondrix
