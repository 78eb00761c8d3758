/*
 * Holds long replies in the host and gives them to the page one part at a time. AnswerParts::add
 * cuts a ReplyText at character boundaries, keeps the offsets beside the text and returns the
 * number the page must quote. AnswerParts::take then reads the parts strictly in order, each
 * turned into ASCII only when asked for. An entry leaves the pending map with its last part, on an
 * out-of-turn request or on clear().
 */
#include "answer_parts.h"

#include "ascii_json.h"

#include <algorithm>

namespace ondrix {
namespace {

constexpr const char* kOutOfTurn = "Appel refusé : partie de message hors d’ordre";
constexpr const char* kUnknownAnswer = "Appel refusé : message incomplet";

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// The bytes from `begin` to `end`, each piece's share of them added by `append`.
template <typename Append>
std::string joined(const ReplyText& text, std::size_t begin, std::size_t end, Append append) {
  std::string out;
  out.reserve(end - begin);
  std::size_t at = 0;
  for (const std::string* piece : {&text.head, text.body.get(), &text.tail}) {
    if (!piece) continue;
    // `at` is where this piece starts in the joined text; clamping both bounds into the piece
    // makes one outside the range add nothing. With a head of 9 bytes and a body of 100, bytes 5
    // to 20 take 4 from the head and 11 from the body.
    const std::size_t from = std::clamp(begin, at, at + piece->size());
    const std::size_t to = std::clamp(end, at, at + piece->size());
    append(out, std::string_view(*piece).substr(from - at, to - from));
    at += piece->size();
  }
  return out;
}

}  // namespace

std::size_t ReplyText::size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }

char ReplyText::at(std::size_t index) const {
  if (index < head.size()) return head[index];
  index -= head.size();
  const std::size_t body_size = body ? body->size() : 0;
  if (index < body_size) return (*body)[index];
  return tail[index - body_size];
}

std::string ReplyText::slice(std::size_t begin, std::size_t end) const {
  return joined(*this, begin, end, [](std::string& out, std::string_view share) { out.append(share); });
}

// Characters never straddle the pieces: the head and tail are ASCII.
std::string ReplyText::ascii_slice(std::size_t begin, std::size_t end) const {
  return joined(*this, begin, end, append_ascii_json);
}

std::optional<std::string> AnswerParts::add(ReplyText text) {
  const std::size_t size = text.size();
  // The unsigned subtraction cannot wrap, because this same check keeps held() at or below kLimit.
  if (size > kLimit - held()) return std::nullopt;
  Held kept{std::move(text), {}, 0};
  for (std::size_t begin = 0; begin < size;) {
    // A two-byte character at bytes 1048575 and 1048576 moves the first end back to 1048575, and
    // the next part starts with it.
    std::size_t end = std::min(begin + kPart, size);
    // Back to the first byte of the character the part would cut.
    while (end < size && end > begin + 1 && continues_character(kept.text.at(end))) --end;
    kept.ends.push_back(end);
    begin = end;
  }
  // clear() leaves last_ alone, so a number told to an earlier page is not given out again.
  const std::uint64_t answer = ++last_;
  const std::size_t parts = kept.ends.size();
  pending_.emplace(answer, std::move(kept));
  return "{\"answer\":" + std::to_string(answer) + ",\"parts\":" + std::to_string(parts) + "}";
}

std::optional<std::string> AnswerParts::take(const BridgeTake& take, std::string& part) {
  auto found = pending_.find(take.answer);
  if (found == pending_.end()) return kUnknownAnswer;
  Held& held = found->second;
  if (take.index != held.taken) {
    pending_.erase(found);
    return kOutOfTurn;
  }
  const std::size_t begin = held.taken == 0 ? 0 : held.ends[held.taken - 1];
  part = held.text.ascii_slice(begin, held.ends[held.taken]);
  // Erasing the entry also ends `held`, so nothing below may read it.
  if (++held.taken == held.ends.size()) pending_.erase(found);
  return std::nullopt;
}

std::size_t AnswerParts::held() const {
  std::size_t size = 0;
  for (const auto& [answer, held] : pending_) size += held.text.size();
  return size;
}

void AnswerParts::clear() { pending_.clear(); }

}  // namespace ondrix
