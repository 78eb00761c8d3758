#pragma once

#include <string>
#include <string_view>

namespace ondrix {

// Appends JSON text with every character beyond ASCII written as its \u
// escape (a character past U+FFFF as its two halves), so that the text reads
// as the same value and the page holds it one byte per character. Bytes that
// are not UTF-8 are read as U+FFFD, as the answers written here replace them.
// `utf8` must hold whole characters: a part never ends inside one.
void append_ascii_json(std::string& out, std::string_view utf8);

}  // namespace ondrix
