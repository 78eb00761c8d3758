#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrix {

// How the save guards read the page's records: a value of the wrong JSON
// type reads as absent, so no record the page sends can make them throw.

// The member, or nothing when the record is not an object or lacks the key.
// The key is measured once: a lookup by a bare C string measures it again at
// every comparison, and the guards look up millions of members in a large
// company.
const nlohmann::json* member(const nlohmann::json& record, std::string_view key);

// The member when it is JSON text, else the empty text.
const std::string& text_of(const nlohmann::json& record, const char* key);

// The member when it is a JSON number with a finite value.
std::optional<double> number_of(const nlohmann::json& record, const char* key);

// The member when it is a non-negative JSON integer.
std::optional<std::uint64_t> integer_of(const nlohmann::json& record, const char* key);

// Whether the member is the boolean true.
bool is_true(const nlohmann::json& record, const char* key);

// The array under the key, or an empty array.
const nlohmann::json& collection(const nlohmann::json& record, const char* key);

// x rounded to n decimals, halves away from zero.
double round_to(double x, int decimals);

// A number the host computed, written as a JSON integer when it is whole so
// that it reads back the same after the page has written it (the page writes
// 5.0 as 5, and the guards compare numbers by their kind).
nlohmann::json computed_number(double x);

}  // namespace ondrix
