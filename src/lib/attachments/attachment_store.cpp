#include "lib/attachments/attachment_store.h"

#include "lib/base/base64.h"
#include "lib/base/random_uuid.h"
#include "lib/base/sha256.h"
#include "lib/files/durable_file.h"
#include "lib/files/local_folder.h"

#include <memory>

namespace ondrix {
namespace {

bool is_attachment_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_accepted_signature(std::string_view bytes) {
  return bytes.starts_with("%PDF-") || bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG");
}

Fallible<std::filesystem::path> ensure_attachment_folder(FileSystem& fs, const std::filesystem::path& local_folder) {
  const std::filesystem::path folder = local_folder / kAttachmentFolder;
  Status made = create_folder_durably(fs, folder, 0700);
  FileInfo info;
  if ((made.ok() || made.code() == EEXIST) && fs.stat(folder, info).ok() && info.folder) {
    return Fallible<std::filesystem::path>::of(folder);
  }
  return Fallible<std::filesystem::path>::failure("Dossier des pièces jointes inaccessible");
}

// A stored file whose bytes no longer match its name would make every later
// put of the same content, and every backup holding it, fail for good: it is
// moved aside, kept for inspection, and the verified bytes take its place.
// The move is flushed before the verified file takes the name: a power cut
// could otherwise land that later rename alone and take the damaged file's
// only name.
Problem set_damaged_file_aside(FileSystem& fs, const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside += ".corrupt-" + random_uuid_v4();
  Status s = fs.rename(file, aside);
  if (s.ok()) s = fs.sync_folder(file.parent_path());
  if (!s.ok()) return "Protection de la pièce jointe endommagée impossible";
  return std::nullopt;
}

// Written under a fresh temporary name and renamed, so that the identifier
// names either no file or the whole verified file.
Problem store_new_file(FileSystem& fs, const std::filesystem::path& folder, std::string_view id,
                       std::string_view bytes) {
  const std::filesystem::path file = folder / std::string(id);
  const std::filesystem::path tmp = folder / (std::string(id) + "." + random_uuid_v4() + ".tmp");
  std::unique_ptr<WritableFile> out;
  if (Status s = fs.open_for_write(tmp, out); !s.ok()) return "Création de pièce jointe impossible";
  if (Status s = out->write(bytes); !s.ok()) return "Écriture de pièce jointe impossible";
  if (Status s = out->sync(); !s.ok()) return "Écriture de pièce jointe impossible";
  if (Status s = out->close(); !s.ok()) return "Écriture de pièce jointe impossible";
  if (Status s = fs.rename(tmp, file); !s.ok()) return "Validation de pièce jointe impossible";
  if (Status s = fs.sync_folder(folder); !s.ok()) return "Validation de pièce jointe impossible";
  return std::nullopt;
}

// The stored bytes of `id`, checked as every read checks them.
Fallible<std::string> read_verified(FileSystem& fs, const std::filesystem::path& local_folder, std::string_view id) {
  if (!is_attachment_id(id)) return Fallible<std::string>::failure("Identifiant de pièce jointe invalide");
  std::string bytes;
  if (Status s = fs.read(local_folder / kAttachmentFolder / std::string(id), bytes); !s.ok()) {
    return Fallible<std::string>::failure("Pièce jointe originale absente");
  }
  if (Problem invalid = validate_attachment(id, bytes)) return Fallible<std::string>::failure(*invalid);
  return Fallible<std::string>::of(std::move(bytes));
}

}  // namespace

Problem validate_attachment(std::string_view id, std::string_view bytes) {
  if (!is_attachment_id(id)) return "Identifiant de pièce jointe invalide";
  if (bytes.empty() || bytes.size() > kAttachmentLimit) return "Pièce jointe trop volumineuse";
  if (!has_accepted_signature(bytes)) return "Format de pièce jointe invalide";
  if (sha256_hex(bytes) != id) return "Empreinte de pièce jointe incorrecte";
  return std::nullopt;
}

Problem write_attachment(FileSystem& fs, const std::filesystem::path& local_folder, std::string_view id,
                         std::string_view base64) {
  if (base64.size() >= kAttachmentTextLimit) return "Pièce jointe trop volumineuse";
  std::optional<std::string> bytes = base64_decode(base64);
  if (!bytes) return "Pièce jointe illisible";
  if (Problem invalid = validate_attachment(id, *bytes)) return invalid;

  Fallible<std::filesystem::path> folder = ensure_attachment_folder(fs, local_folder);
  if (!folder.ok()) return folder.error();
  const std::filesystem::path file = folder.value() / std::string(id);

  FileInfo info;
  Status found = fs.stat(file, info);
  if (found.ok()) {
    std::string existing;
    if (Status s = fs.read(file, existing); !s.ok()) return "Lecture de pièce jointe impossible";
    // The file may be one whose put failed at the folder's flush: it is
    // acknowledged now, so its name is made durable first.
    if (!validate_attachment(id, existing)) {
      if (!fs.sync_folder(folder.value()).ok()) return "Validation de pièce jointe impossible";
      return std::nullopt;
    }
    if (Problem kept = set_damaged_file_aside(fs, file)) return kept;
  } else if (!found.missing()) {
    return "Lecture de pièce jointe impossible";
  }
  return store_new_file(fs, folder.value(), id, *bytes);
}

Fallible<std::string> read_attachment(FileSystem& fs, const std::filesystem::path& local_folder,
                                      std::string_view id) {
  Fallible<std::string> bytes = read_verified(fs, local_folder, id);
  if (!bytes.ok()) return bytes;
  return Fallible<std::string>::of(base64_encode(bytes.value()));
}

Outcome attachment_put(FileSystem& fs, const std::string& id, const std::string& base64) {
  Fallible<std::filesystem::path> local = ensure_local_folder(fs);
  if (!local.ok()) return Outcome::refusal(local.error());
  if (Problem failed = write_attachment(fs, local.value(), id, base64)) return Outcome::refusal(*failed);
  return Outcome::answer(nullptr);
}

Outcome attachment_get(FileSystem& fs, const std::string& id) {
  Fallible<std::filesystem::path> local = ensure_local_folder(fs);
  if (!local.ok()) return Outcome::refusal(local.error());
  Fallible<std::string> text = read_attachment(fs, local.value(), id);
  if (!text.ok()) return Outcome::refusal(text.error());
  return Outcome::answer(std::move(text.value()));
}

Outcome attachment_check(FileSystem& fs, const nlohmann::json& ids) {
  if (!ids.is_array()) return Outcome::refusal("Identifiants de pièces jointes invalides");
  Fallible<std::filesystem::path> local = ensure_local_folder(fs);
  if (!local.ok()) return Outcome::refusal(local.error());
  for (const nlohmann::json& id : ids) {
    if (!id.is_string()) return Outcome::refusal("Identifiant de pièce jointe invalide");
    Fallible<std::string> bytes = read_verified(fs, local.value(), id.get_ref<const std::string&>());
    if (!bytes.ok()) return Outcome::refusal(bytes.error());
  }
  return Outcome::answer(nullptr);
}

}  // namespace ondrix
