#include "lib/files/local_json.h"

namespace ondrix {
namespace {

using Serializer = nlohmann::detail::serializer<nlohmann::json>;

// Length of the well-formed UTF-8 sequence of more than one byte at `at`
// (the Unicode standard's table of well-formed byte sequences: no overlong
// form, no surrogate, nothing past U+10FFFF), or 0.
size_t sequence_length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  const auto trail = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xbf) {
    return byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(at);
  if (lead >= 0xc2 && lead <= 0xdf) return trail(at + 1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return trail(at + 1, low, high) && trail(at + 2) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return trail(at + 1, low, high) && trail(at + 2) && trail(at + 3) ? 4 : 0;
  }
  return 0;
}

// Well-formed UTF-8 without a control character, a quote or a backslash: the
// library writes such a text as it is, between quotes. Anything else (an
// escape, bytes that are not UTF-8) is left to the library, so the bytes and
// the errors stay exactly its own.
bool plain(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++at;
      continue;
    }
    const size_t length = sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The library's compact form, written in the same order with the same bytes;
// only the walk over containers and plain texts is done here, where the
// library spends most of a large company's time on escaping checks and on
// appending a character at a time.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out)
      : out_(out), scalars_(nlohmann::detail::output_adapter<char>(scalar_bytes_), ' ', nlohmann::json::error_handler_t::strict) {}

  void write(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::object: {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
          if (!first) out_.push_back(',');
          first = false;
          write_text(key);
          out_.push_back(':');
          write(member);
        }
        out_.push_back('}');
        return;
      }
      case nlohmann::json::value_t::array: {
        out_.push_back('[');
        bool first = true;
        for (const nlohmann::json& item : value.get_ref<const nlohmann::json::array_t&>()) {
          if (!first) out_.push_back(',');
          first = false;
          write(item);
        }
        out_.push_back(']');
        return;
      }
      case nlohmann::json::value_t::string:
        write_text(value.get_ref<const std::string&>());
        return;
      default:
        library(value);
    }
  }

 private:
  void write_text(const std::string& text) {
    if (!plain(text)) {
      library(nlohmann::json(text));
      return;
    }
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  }

  void library(const nlohmann::json& value) {
    scalar_bytes_.clear();
    scalars_.dump(value, false, false, 0);
    out_.append(scalar_bytes_);
  }

  std::string& out_;
  std::string scalar_bytes_;
  Serializer scalars_;
};

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  CompactWriter(out).write(value);
  return out;
}

}  // namespace ondrix
