#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrix {

struct CompactText;

// A read gives the file's JSON value, nothing when the file does not exist,
// or an error text.
using LocalRead = Fallible<std::optional<nlohmann::json>>;

// The same path with the last extension of its file name replaced by kind
// ("tmp", "bak", "corrupt-<uuid>"); a name without an extension gets ".kind".
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view kind);

// UTF-8, no spaces or line breaks, members in ascending byte order of keys.
// Throws nlohmann::json::exception for text that is not valid UTF-8.
std::string compact_json(const nlohmann::json& value);

LocalRead read_local_json(FileSystem& fs, const std::filesystem::path& path);

// As read_local_json, but a missing or damaged file is replaced by a copy of
// its "bak" sibling; a damaged file is moved aside, never deleted.
LocalRead read_local_json_recovering(FileSystem& fs, const std::filesystem::path& path);

// Replaces the file crash-safely and durably; "bak" keeps the replaced version.
Problem write_local_json(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& value);

// As write_local_json, of an object's text as `text` makes it (the bytes and
// places of compact_text, which it may throw as), handed back in `written`.
Problem write_local_text(FileSystem& fs, const std::filesystem::path& path, const std::function<CompactText()>& text,
                         CompactText& written);

// As write_local_json, of a value's compact text already written.
Problem write_local_bytes(FileSystem& fs, const std::filesystem::path& path, const std::string& bytes);

// Replaces the file crash-safely and durably, keeping no "bak" copy.
Problem write_json_file(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace ondrix
