#include "lib/json/member_texts.h"

#include "lib/json/every_core.h"

#include <algorithm>

namespace ondrix {

std::vector<const std::string*> texts_of(const nlohmann::json& records, std::string_view key) {
  static const std::string kEmpty;
  if (!records.is_array()) return {};
  // Runs of records, so that a thread takes a few hundred at a time.
  constexpr std::size_t kRecordsPerPart = 256;
  std::vector<const std::string*> texts(records.size());
  on_every_core((texts.size() + kRecordsPerPart - 1) / kRecordsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(texts.size(), (part + 1) * kRecordsPerPart);
    for (std::size_t i = part * kRecordsPerPart; i < end; ++i) {
      const nlohmann::json& record = records[i];
      auto found = record.is_object() ? record.find(key) : record.end();
      texts[i] = found != record.end() && found->is_string() ? &found->get_ref<const std::string&>() : &kEmpty;
    }
  });
  return texts;
}

}  // namespace ondrix
