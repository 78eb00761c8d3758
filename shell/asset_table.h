#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondrix {

// One embedded front-end file, Brotli-compressed at build time.
struct AssetEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The read-only table of the embedded front end, sorted by path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> sorted) : entries_(sorted) {}

  const AssetEntry* find(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
};

// The table key a request path names: the query is ignored and the root
// serves the page.
std::string asset_key(std::string_view request_path);

std::optional<std::string> decompress(const AssetEntry& entry);

std::string content_type(std::string_view path);

}  // namespace ondrix
