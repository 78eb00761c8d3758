#pragma once

#include "lib/base/fallible.h"
#include "lib/base/outcome.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ondrix {

// Files that records point to, kept beside the snapshot in the folder
// "attachments", each named by the SHA-256 of its bytes and checked on every
// read. A stored file is never changed or deleted.

inline constexpr const char* kAttachmentFolder = "attachments";
inline constexpr std::size_t kAttachmentLimit = 20 * 1024 * 1024;
// The Base64 text of kAttachmentLimit bytes is 27,962,028 characters; a
// longer text is refused before it is decoded.
inline constexpr std::size_t kAttachmentTextLimit = 27962035;

// Ok, or the first of: identifier, size, kind, fingerprint.
Problem validate_attachment(std::string_view id, std::string_view bytes);

// Stores the file under its identifier in the local data folder.
Problem write_attachment(FileSystem& fs, const std::filesystem::path& local_folder, std::string_view id,
                         std::string_view base64);

// The verified bytes of a stored file, as Base64 text.
Fallible<std::string> read_attachment(FileSystem& fs, const std::filesystem::path& local_folder,
                                      std::string_view id);

// The commands' steps after the cost lock's guard, which the command table
// runs first. The check reads every listed file as a get would and answers
// the first refusal, without sending any bytes back: a restore asks it once
// for all its records instead of reading each file back across the bridge.
Outcome attachment_put(FileSystem& fs, const std::string& id, const std::string& base64);
Outcome attachment_get(FileSystem& fs, const std::string& id);
Outcome attachment_check(FileSystem& fs, const nlohmann::json& ids);

}  // namespace ondrix
