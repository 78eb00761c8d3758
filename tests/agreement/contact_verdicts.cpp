// Answers the host's telephone verdict for each line of standard input, a
// JSON string: "1" when valid, "0" when not, one line each. The agreement
// test feeds it the numbers it also checks with the page's library.
#include "contact_validation/contact_rules.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto value = nlohmann::json::parse(line, nullptr, false);
    const bool valid = value.is_string() && ondrix::valid_phone(value.get<std::string>());
    std::cout << (valid ? '1' : '0') << '\n';
  }
  return 0;
}
