#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The stored records of one list, indexed once per save so that each
// incoming record finds the very counterpart a scan with same_record would
// find (the first stored record in order that matches) without scanning.
class RecordIndex {
 public:
  explicit RecordIndex(const nlohmann::json& stored_list);

  // The first stored record for which same_record holds, or nullptr.
  const nlohmann::json* counterpart(const nlohmann::json& incoming) const;

 private:
  struct Hash {
    std::size_t operator()(const nlohmann::json* value) const;
  };
  struct Equal {
    bool operator()(const nlohmann::json* a, const nlohmann::json* b) const;
  };
  using ByValue = std::unordered_map<const nlohmann::json*, std::size_t, Hash, Equal>;
  using ByName = std::unordered_map<std::string, std::size_t>;

  // First positions by identity value, among the stored records that have
  // a usable uuid, that have a usable id, or that have a usable id but no
  // usable uuid.
  ByValue uuid_;
  ByValue id_;
  ByValue id_without_uuid_;
  // First positions by name, among the stored records that fall through to
  // the name for each shape of incoming identity.
  ByName name_any_;
  ByName name_without_uuid_;
  ByName name_without_id_;
  ByName name_without_either_;
  std::vector<const nlohmann::json*> records_;
};

}  // namespace ondrix
