#include "economics/cost_value.h"

#include "lib/json/record_reading.h"

#include <cmath>

namespace ondrix {

using nlohmann::json;

json unknown_cost() {
  return {{"amount", nullptr}, {"status", "unknown"}, {"source", "unknown"}, {"reason", "missing"}};
}

json cost_value(std::optional<double> amount, const std::string& status, const std::string& source,
                const std::string& currency) {
  const bool known = amount && std::isfinite(*amount);
  return {{"amount", known ? computed_number(*amount) : json(nullptr)},
          {"status", known ? status : "unknown"},
          {"source", source},
          {"currency", currency}};
}

json cost_value_as_stored(const json& amount, const std::string& status, const std::string& source,
                          const std::string& currency) {
  return {{"amount", amount}, {"status", status}, {"source", source}, {"currency", currency}};
}

std::optional<double> cost_amount(const json* cost) {
  if (!cost) return std::nullopt;
  return number_of(*cost, "amount");
}

bool valid_amount(const json* amount) {
  if (!amount || amount->is_null()) return true;
  if (!amount->is_number()) return false;
  const double value = amount->get<double>();
  return std::isfinite(value) && value >= 0 && value <= 10'000'000'000.0;
}

bool valid_cost_amount(const json* cost) {
  if (!cost || !cost->is_object()) return true;
  return valid_amount(member(*cost, "amount"));
}

}  // namespace ondrix
