/*
 * Looks up embedded files and prepares them for serving. asset_key gives the key for
 * AssetTable::find, decompress unpacks the entry found, and content_type is worked out from the
 * same key, since the table stores no type.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace ondrix {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // The binary search relies on entries sorted by this same byte comparison. It stops at the first
  // path not less than the one asked for, hence the equality test below.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

std::string asset_key(std::string_view request_path) {
  // With neither mark present the search gives npos and the whole path is kept; "/app.js?v=2"
  // becomes "/app.js".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = entry.data;
  size_t available_in = entry.size;
  BrotliDecoderResult result;
  do {
    uint8_t buffer[1 << 16];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    // All the input is offered from the first call, so a result asking for more input means the
    // data is cut short. That ends the loop and counts as a failure.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), next_out - buffer);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string content_type(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".LICENSE", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    // The size test keeps the subtraction from wrapping on a path shorter than the extension. The
    // match is on the exact ending and is case-sensitive, so "/data.json" is not taken for ".js".
    if (path.size() >= t.extension.size() && path.substr(path.size() - t.extension.size()) == t.extension) {
      return std::string(t.type);
    }
  }
  return "application/octet-stream";
}

}  // namespace ondrix
