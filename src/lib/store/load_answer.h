#pragma once

#include "lib/files/compact_text.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ondrix {

// The held company's text with one member set to `value`, in its place in
// the order of keys, as compact_json would write the object so changed: a
// load answers the file's bytes rather than a tree parsed and written again.
std::string text_with_member(const CompactText& held, const std::string& key, const nlohmann::json& value);

}  // namespace ondrix
