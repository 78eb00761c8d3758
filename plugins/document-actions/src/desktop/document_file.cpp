#include "document_file.h"

#include <cstdint>

namespace ondrix::document_actions {
namespace {

constexpr std::size_t kStemCharacters = 150;

bool starts_with_bytes(std::string_view bytes, std::string_view signature) {
  return bytes.size() >= signature.size() && bytes.substr(0, signature.size()) == signature;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last component of the path; "." parts and a drive prefix ("C:") are not
// components, and ".." names no file.
std::string_view last_component(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") last = part;
    start = i + 1;
  }
  return last == ".." ? std::string_view() : last;
}

// Without its last extension; a name whose only "." leads it is a stem in full.
std::string_view stem_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The length in bytes of the UTF-8 character that starts with this byte; a
// byte that cannot start one counts as a character of its own.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> document_extension(std::string_view bytes, bool backup) {
  if (backup) return "ondrix";
  if (starts_with_bytes(bytes, "%PDF-")) return "pdf";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "jpg";
  if (starts_with_bytes(bytes, "\x89PNG")) return "png";
  return std::nullopt;
}

std::string clean_document_name(std::string_view file_name, std::string_view extension) {
  std::string_view stem = stem_of(last_component(file_name));
  std::string clean;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < stem.size() && characters < kStemCharacters; ++characters) {
    std::size_t length = character_length(static_cast<unsigned char>(stem[i]));
    if (i + length > stem.size()) length = stem.size() - i;
    clean.push_back(length == 1 && kept(stem[i]) ? stem[i] : '-');
    i += length;
  }
  if (clean.empty()) clean = "document";
  clean.push_back('.');
  clean.append(extension);
  return clean;
}

}  // namespace ondrix::document_actions
