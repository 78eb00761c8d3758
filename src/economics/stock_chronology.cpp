/*
 * Two predicates over stock movements held as JSON: one orders them, the other tells whether one
 * was written knowing the other. A missing order or clock entry counts as 0.
 */
#include "economics/stock_chronology.h"

#include "lib/json/record_reading.h"

namespace ondrix {

using nlohmann::json;

bool stock_chronology(const json& a, const json& b) {
  const std::uint64_t order_a = integer_of(a, "stockOrder").value_or(0);
  const std::uint64_t order_b = integer_of(b, "stockOrder").value_or(0);
  if (order_a != order_b) return order_a < order_b;
  // Two movements equal in both fields give false either way round, so only a stable sort keeps
  // their journal order.
  return text_of(a, "createdAt") < text_of(b, "createdAt");
}

bool movement_observes(const json& a, const json& b) {
  static const json kNoStamp;
  const json* device_id = member(b, "device_id");
  const json* stamp = member(b, "_sync");
  const std::string& device = device_id && device_id->is_string() ? device_id->get_ref<const std::string&>()
                                                                  : text_of(stamp ? *stamp : kNoStamp, "deviceId");
  const std::string& id = text_of(b, "id");
  if (const json* basis = member(a, "basis"); basis && basis->is_array()) {
    for (const json& entry : *basis) {
      if (entry.is_string() && entry.get_ref<const std::string&>() == id) return true;
    }
  }
  const std::optional<std::uint64_t> sequence = integer_of(b, "stockSequence");
  if (!sequence) return false;
  const json* clock = member(a, "stockClock");
  const std::uint64_t seen = clock ? integer_of(*clock, device.c_str()).value_or(0) : 0;
  // An entry of 5 covers sequences up to 5 and not 6; without an entry, no sequence from 1 up is
  // observed.
  return seen >= *sequence;
}

}  // namespace ondrix
