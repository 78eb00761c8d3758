#include "temporary_documents.h"

#include "action_texts.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace ondrix::document_actions {
namespace {

constexpr unsigned kPrivateFolder = 0700;
constexpr const char* kFolderPrefix = "doc-";

// Ours alone: a real folder (not a link to one), owned by this user, that no
// one else may read, write or enter.
bool private_folder(const FileInfo& info) {
  return info.folder && !info.link && info.owner == ::geteuid() && (info.mode & 077) == 0;
}

}  // namespace

TemporaryDocuments::TemporaryDocuments(FileSystem& fs, std::filesystem::path parent)
    : fs_(fs), parent_(std::move(parent)) {}

std::filesystem::path TemporaryDocuments::default_parent() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp == '/' ? tmp : "/tmp";
  return base / ("ondrix-documents-" + std::to_string(::geteuid()));
}

// A folder of that name that someone else made, or a link, is never used:
// the action fails rather than write a document where others can reach it.
Problem TemporaryDocuments::ensure_parent() {
  FileInfo info;
  Status found = fs_.inspect(parent_, info);
  if (found.missing()) {
    Status made = fs_.create_folder(parent_, kPrivateFolder);
    if (!made.ok() && made.code() != EEXIST) return texts::kTemporaryFolder;
    found = fs_.inspect(parent_, info);
  }
  if (!found.ok() || !private_folder(info)) return texts::kTemporaryFolder;
  return std::nullopt;
}

Fallible<std::filesystem::path> TemporaryDocuments::write(std::string_view clean_name, std::string_view bytes) {
  using Answer = Fallible<std::filesystem::path>;
  if (Problem problem = ensure_parent()) return Answer::failure(*problem);
  std::filesystem::path folder;
  if (!fs_.create_unique_folder(parent_, kFolderPrefix, folder).ok()) return Answer::failure(texts::kTemporaryFolder);

  std::filesystem::path file = folder / std::string(clean_name);
  std::unique_ptr<WritableFile> out;
  Status s = fs_.create_new(file, out);
  if (s.ok()) s = out->write(bytes);
  if (s.ok()) s = out->close();
  if (!s.ok()) {
    fs_.remove(file);
    fs_.remove_folder(folder);
    return Answer::failure(texts::kTemporaryWrite);
  }
  return Answer::of(file);
}

void TemporaryDocuments::remove_earlier_files() {
  FileInfo info;
  if (!fs_.inspect(parent_, info).ok() || !private_folder(info)) return;
  std::vector<std::string> folders;
  if (!fs_.list_folder(parent_, folders).ok()) return;
  for (const std::string& name : folders) {
    std::filesystem::path folder = parent_ / name;
    if (!name.starts_with(kFolderPrefix) || !fs_.inspect(folder, info).ok() || !private_folder(info)) continue;
    std::vector<std::string> files;
    if (!fs_.list_folder(folder, files).ok()) continue;
    for (const std::string& file : files) {
      FileInfo entry;
      if (fs_.inspect(folder / file, entry).ok() && !entry.folder) fs_.remove(folder / file);
    }
    fs_.remove_folder(folder);
  }
}

}  // namespace ondrix::document_actions
