/*
 * Gathers pointers to one text member of each record. They point into the records themselves or to
 * one shared empty text, so the records must stay alive and unchanged while the result is used.
 */
#include "lib/json/member_texts.h"

#include "lib/json/every_core.h"

namespace ondrix {

std::vector<const std::string*> texts_of(const nlohmann::json& records, std::string_view key) {
  static const std::string kEmpty;
  if (!records.is_array()) return {};
  std::vector<const std::string*> texts(records.size());
  // Each call writes only its own slot of a vector already at full size, so the slots need no
  // lock.
  each_on_every_core(texts.size(), [&](std::size_t i) {
    const nlohmann::json& record = records[i];
    auto found = record.is_object() ? record.find(key) : record.end();
    texts[i] = found != record.end() && found->is_string() ? &found->get_ref<const std::string&>() : &kEmpty;
  });
  return texts;
}

}  // namespace ondrix
