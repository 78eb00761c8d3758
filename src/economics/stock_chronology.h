#pragma once

#include <nlohmann/json.hpp>

namespace ondrix {

// Whether movement a comes before b in the stock chronology: `stockOrder`
// ascending (anything but a non-negative integer counts as 0), then
// `createdAt` compared as bytes. Neither before the other: journal order.
bool stock_chronology(const nlohmann::json& a, const nlohmann::json& b);

// Whether movement a was written knowing movement b: a's `basis` names b, or
// a's `stockClock` entry for b's device has reached b's `stockSequence`.
bool movement_observes(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace ondrix
