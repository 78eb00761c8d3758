#include "lib/json/json_copy.h"

#include "lib/json/every_core.h"

#include <algorithm>

namespace ondrix {
namespace {

// Below this many values a thread costs more than it saves.
constexpr std::size_t kValuesPerPart = 2048;

}  // namespace

nlohmann::json copied_array(const std::vector<const nlohmann::json*>& values) {
  nlohmann::json copy = nlohmann::json::array();
  auto& elements = copy.get_ref<nlohmann::json::array_t&>();
  elements.resize(values.size());
  // Each part fills elements of its own, already in place.
  const std::size_t parts = (values.size() + kValuesPerPart - 1) / kValuesPerPart;
  on_every_core(parts, [&](std::size_t part) {
    const std::size_t end = std::min(values.size(), (part + 1) * kValuesPerPart);
    for (std::size_t i = part * kValuesPerPart; i < end; ++i) elements[i] = *values[i];
  });
  return copy;
}

}  // namespace ondrix
