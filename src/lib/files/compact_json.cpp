#include "lib/files/local_json.h"

#include "lib/files/compact_text.h"
#include "lib/json/every_core.h"

#include <span>
#include <vector>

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

  // Each item's end is added to `ends`, where given.
  void write_items(std::span<const nlohmann::json> items, std::vector<std::size_t>* ends = nullptr) {
    bool first = true;
    for (const nlohmann::json& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      write(item);
      if (ends) ends->push_back(out_.size());
    }
  }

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
      case nlohmann::json::value_t::array:
        out_.push_back('[');
        write_items(value.get_ref<const nlohmann::json::array_t&>());
        out_.push_back(']');
        return;
      case nlohmann::json::value_t::string:
        write_text(value.get_ref<const std::string&>());
        return;
      default:
        library(value);
    }
  }

  void write_text(const std::string& text) {
    if (!plain(text)) {
      library(nlohmann::json(text));
      return;
    }
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  }

 private:
  void library(const nlohmann::json& value) {
    scalar_bytes_.clear();
    scalars_.dump(value, false, false, 0);
    out_.append(scalar_bytes_);
  }

  std::string& out_;
  std::string scalar_bytes_;
  Serializer scalars_;
};

// Below this many records in a part, a thread costs more than it saves.
constexpr std::size_t kItemsPerPart = 1024;

// A piece of the text in the file's order: a punctuation mark, a member's
// key, a value, or a run of a list's items; then the text written for it,
// with where each of the run's items ends in it.
struct Part {
  char mark = 0;
  const std::string* key = nullptr;
  const nlohmann::json* value = nullptr;
  std::span<const nlohmann::json> items;
  std::string text;
  std::vector<std::size_t> item_ends;
};

// Which parts hold a member's value: from its first to its last.
struct MemberParts {
  std::size_t first = 0;
  std::size_t last = 0;
};

// An object's text cut where its top-level lists can be split: each list in
// runs of items, everything else as it comes. Each member is named in
// `members`, in the text's order, and its parts in `spans`.
std::vector<Part> parts_of(const nlohmann::json& object, std::vector<CompactText::Member>& members,
                           std::vector<MemberParts>& spans) {
  std::vector<Part> parts;
  auto add = [&parts]() -> Part& { return parts.emplace_back(); };
  add().mark = '{';
  bool first = true;
  for (const auto& [key, member] : object.get_ref<const nlohmann::json::object_t&>()) {
    if (!first) add().mark = ',';
    first = false;
    add().key = &key;
    add().mark = ':';
    CompactText::Member& named = members.emplace_back();
    named.key = key;
    named.list = member.is_array();
    if (named.list) named.item_ends.reserve(member.size());
    MemberParts& placed = spans.emplace_back();
    placed.first = parts.size();
    if (!member.is_array()) {
      add().value = &member;
    } else {
      const std::span<const nlohmann::json> items(member.get_ref<const nlohmann::json::array_t&>());
      add().mark = '[';
      for (std::size_t at = 0; at < items.size(); at += kItemsPerPart) {
        if (at) add().mark = ',';
        add().items = items.subspan(at, std::min(kItemsPerPart, items.size() - at));
      }
      add().mark = ']';
    }
    placed.last = parts.size() - 1;
  }
  add().mark = '}';
  return parts;
}

std::size_t item_count(const nlohmann::json& value) {
  std::size_t count = 0;
  for (const nlohmann::json& member : value) count += member.is_array() ? member.size() : 1;
  return count;
}

}  // namespace

// A large company is written on every core, each part into its own text, and
// the parts joined in order: the bytes are those of one writer going through
// in order, and so is the error, since the lowest part that failed holds the
// first text that cannot be written.
CompactText compact_text(const nlohmann::json& object) {
  CompactText compact;
  std::vector<MemberParts> spans;
  std::vector<Part> parts = parts_of(object, compact.members, spans);
  on_every_core(parts.size(), [&parts](std::size_t index) {
    Part& part = parts[index];
    CompactWriter writer(part.text);
    if (part.mark) part.text.push_back(part.mark);
    if (part.key) writer.write_text(*part.key);
    if (part.value) writer.write(*part.value);
    if (!part.items.empty()) writer.write_items(part.items, &part.item_ends);
  });

  std::size_t size = 0;
  for (const Part& part : parts) size += part.text.size();
  compact.text.reserve(size);
  // Only a member's own parts hold item ends.
  std::size_t member = 0;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    Part& part = parts[index];
    if (member < spans.size() && index == spans[member].first) compact.members[member].begin = compact.text.size();
    for (std::size_t end : part.item_ends) compact.members[member].item_ends.push_back(compact.text.size() + end);
    compact.text.append(part.text);
    std::string().swap(part.text);
    if (member < spans.size() && index == spans[member].last) compact.members[member++].end = compact.text.size();
  }
  return compact;
}

void append_compact(std::string& out, const nlohmann::json& value) { CompactWriter(out).write(value); }

std::string compact_json(const nlohmann::json& value) {
  if (value.is_object() && item_count(value) >= 4 * kItemsPerPart) return compact_text(value).text;
  std::string out;
  CompactWriter(out).write(value);
  return out;
}

}  // namespace ondrix
