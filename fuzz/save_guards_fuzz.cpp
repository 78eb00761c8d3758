// libFuzzer target over the save guards. An input is the JSON text of
// [stored snapshot or null, incoming snapshot, costs visible]; the guards must
// answer every such pair with ok or one of their texts, and never crash,
// throw, leak or read out of bounds.

#include "cost_access/cost_keys.h"
#include "economics/economics_save_guard.h"
#include "lib/store/fiscal_guard.h"
#include "lib/store/issuer_image_guard.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json input = json::parse(data, data + size, nullptr, false);
  if (input.is_discarded() || !input.is_array() || input.size() < 2) return 0;
  const std::optional<json> stored = input[0].is_null() ? std::nullopt : std::optional<json>(input[0]);
  json incoming = input[1];
  const bool visible = input.size() < 3 || input[2] != false;

  (void)ondrix::check_fiscal_documents(incoming);
  (void)ondrix::check_economics_records(incoming);
  (void)ondrix::check_issuer_images(incoming);
  (void)ondrix::redact_costs(incoming);
  if (ondrix::fiscal_save_guard(stored, incoming)) return 0;
  if (ondrix::issuer_image_save_guard(stored, incoming)) return 0;
  if (ondrix::economics_save_guard(stored, incoming, visible)) return 0;

  // What was accepted is written, then compared by the next save.
  (void)incoming.dump();
  json again = incoming;
  (void)ondrix::fiscal_save_guard(incoming, again);
  (void)ondrix::issuer_image_save_guard(incoming, again);
  (void)ondrix::economics_save_guard(incoming, again, visible);
  return 0;
}
