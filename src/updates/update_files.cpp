/*
 * Keeps the folder that update packages live in and proves a file on disk against its manifest
 * entry. The proof compares the size first, then a SHA-256 gathered block by block, with both
 * digests in lower-case hexadecimal. Steps that fail on storage report "update_storage", which the
 * yes-or-no check turns into false.
 */
#include "updates/update_files.h"

#include "lib/base/sha256.h"
#include "lib/files/durable_file.h"
#include "lib/files/local_folder.h"

#include <memory>

namespace ondrix::updates {
namespace {

constexpr std::size_t kHashBlock = 65536;

}  // namespace

UpdateStep<std::filesystem::path> updates_folder(FileSystem& fs) {
  Fallible<std::filesystem::path> local = ensure_local_folder(fs);
  if (!local.ok()) return UpdateStep<std::filesystem::path>::failure("update_storage");
  const std::filesystem::path folder = local.value() / kUpdatesFolder;
  Status made = create_folder_durably(fs, folder, 0700);
  FileInfo info;
  // EEXIST counts as success because the folder may remain from an earlier call; the stat then
  // refuses a plain file of that name.
  if ((!made.ok() && made.code() != EEXIST) || !fs.stat(folder, info).ok() || !info.folder) {
    return UpdateStep<std::filesystem::path>::failure("update_storage");
  }
  return UpdateStep<std::filesystem::path>::of(folder);
}

UpdateStep<std::string> sha256_file_hex(FileSystem& fs, const std::filesystem::path& path) {
  std::unique_ptr<ReadableFile> file;
  if (!fs.open_for_read(path, file).ok()) return UpdateStep<std::string>::failure("update_storage");
  Sha256 digest;
  std::string block;
  for (;;) {
    if (!file->read(kHashBlock, block).ok()) return UpdateStep<std::string>::failure("update_storage");
    // An empty block after a successful read marks the end, so an empty file yields the digest of
    // no bytes.
    if (block.empty()) return UpdateStep<std::string>::of(digest.hex());
    digest.update(block);
  }
}

std::string release_digest(const nlohmann::json& entry) {
  std::string digest = entry.value("sha256", std::string());
  // Without the unsigned cast, a byte above 127 could reach tolower as a negative value, which is
  // undefined.
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

bool matches_release_file(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& entry) {
  FileInfo info;
  if (!fs.stat(path, info).ok() || info.folder) return false;
  // Comparing sizes before hashing spares a partial package the full read; an entry without
  // "bytes" matches no file.
  if (!entry.contains("bytes") || info.size != entry["bytes"].get<std::uint64_t>()) return false;
  UpdateStep<std::string> digest = sha256_file_hex(fs, path);
  return digest.ok() && digest.value() == release_digest(entry);
}

}  // namespace ondrix::updates
