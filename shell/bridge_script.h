#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ondrix {

// The script injected at document start into the app's top frame: it defines
// the frozen global "__ONDRIX__" with invoke and listen. The key travels with
// every call and event so that nothing but this script can speak for the page.
std::string bridge_script(const std::string& key);

// The script that hands one event to the bridge's listeners.
std::string event_script(const std::string& key, const std::string& event, const nlohmann::json& payload);

}  // namespace ondrix
