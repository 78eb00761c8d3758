#pragma once

#include "bridge_message.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrix {

// The text of one reply to the page: its own head and tail around a body that
// may be shared with the answer it came from (a company as the store holds
// it), so that a long reply is never one more whole copy in the host.
struct ReplyText {
  std::string head;
  std::shared_ptr<const std::string> body;
  std::string tail;

  std::size_t size() const;
  char at(std::size_t index) const;
  // The bytes from `begin` to `end`, across the pieces.
  std::string slice(std::size_t begin, std::size_t end) const;
  // The same bytes with every character beyond ASCII escaped (ascii_json.h).
  std::string ascii_slice(std::size_t begin, std::size_t end) const;
};

// Replies longer than one part on their way to the page, part by part: the
// page is told how many parts a reply has and takes each once it holds the
// one before, as it sends its own long arguments, so that a whole company is
// never one message between the processes. Each part crosses as ASCII, its
// other characters escaped: the page's joined text reads as the same value and
// stays one byte per character, where a single Arabic or accented letter made
// a part two bytes per character in each process it went through. Used from
// the UI thread only.
class AnswerParts {
 public:
  // A part, in bytes of UTF-8 of the reply; a part never ends inside a
  // character, so each crosses as text of its own. Each part's text is made
  // anew in each process it passes: parts of this size cost fewer fresh pages
  // of memory than the page's own 4 MiB, for only a few more round trips.
  static constexpr std::size_t kPart = 1048576;
  // Replies the page is slow to take are held up to this many bytes in all.
  static constexpr std::size_t kLimit = std::size_t{1536} << 20;

  // What the page is told of a reply longer than one part, {"answer", "parts"};
  // none when holding it would pass the limit.
  std::optional<std::string> add(ReplyText text);

  // The text of one part in `part`, in ASCII, or the refusal when the reply
  // is not held or the part is out of turn; the reply is dropped after its
  // last part and after a refusal.
  std::optional<std::string> take(const BridgeTake& take, std::string& part);

  // A page that goes away leaves its untaken replies behind.
  void clear();

 private:
  struct Held {
    ReplyText text;
    std::vector<std::size_t> ends;  // one past each part's last byte
    std::uint64_t taken = 0;
  };

  std::size_t held() const;

  std::uint64_t last_ = 0;
  std::map<std::uint64_t, Held> pending_;
};

}  // namespace ondrix
