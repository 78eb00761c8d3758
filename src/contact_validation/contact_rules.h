#pragma once

#include <string_view>

namespace ondrix {

// The form of an e-mail address: a local part of ASCII letters, digits and
// the usual symbols, "@", and a domain of at least two labels whose last one
// is letters only. Blank is valid: every contact field is optional.
bool valid_email(std::string_view value);

// A Tunisian national number, or an international one after "+" or "00",
// matched against the embedded numbering plans. Arabic-Indic and Persian
// digits count as digits; spaces, "-", "." and one level of brackets are
// allowed between them. Blank is valid.
bool valid_phone(std::string_view value);

}  // namespace ondrix
