#include "lib/files/local_json.h"

#include "lib/base/random_uuid.h"
#include "lib/files/compact_text.h"
#include "lib/files/durable_file.h"
#include "lib/files/settled_file.h"
#include "lib/json/json_depth.h"

namespace ondrix {
namespace {

// The texts of one writer's steps; each is followed by the system's text.
struct WriteTexts {
  const char* prepare;
  const char* write;
  const char* old_backup;
  const char* protect;
  const char* commit;
};

constexpr WriteTexts kLocalTexts{"Préparation locale impossible : ", "Écriture locale impossible : ",
                                 "Ancienne sauvegarde locale inaccessible : ",
                                 "Protection de la donnée locale impossible : ",
                                 "Validation de la donnée locale impossible : "};
constexpr WriteTexts kFileTexts{"Préparation locale impossible : ", "Écriture locale impossible : ",
                                "Ancienne sauvegarde inaccessible : ", "Protection de la donnée impossible : ",
                                "Validation de la donnée impossible : "};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether a file is there: ok, absent, or an error that must not pass for absent.
Status probe(FileSystem& fs, const std::filesystem::path& path, bool& exists) {
  FileInfo info;
  Status found = fs.stat(path, info);
  exists = found.ok();
  return found.missing() ? Status() : found;
}

// File systems without hard links (FAT, exFAT, some network mounts) refuse
// them with one of these; any other failure of a link is a real one.
bool lacks_hard_links(const Status& s) {
  return s.code() == EPERM || s.code() == EXDEV || s.code() == ENOTSUP;
}

// The previous version becomes "bak". Where the file system offers hard links
// the name keeps its content throughout; elsewhere the file is moved to "bak"
// and, until "tmp" takes its place, the name is absent, which a recovering read
// covers by copying "bak" back.
Status keep_as_backup(FileSystem& fs, const std::filesystem::path& path, const std::filesystem::path& bak,
                      bool& moved) {
  moved = false;
  Status linked = fs.link(path, bak);
  if (linked.ok() || !lacks_hard_links(linked)) return linked;
  Status renamed = fs.rename(path, bak);
  moved = renamed.ok();
  return renamed;
}

// The file's name never disappears where hard links exist: the previous
// version gets its second name "bak", then "tmp" replaces the name in one
// atomic rename.
Problem replace_file(FileSystem& fs, const std::filesystem::path& path, const std::string& bytes,
                     const WriteTexts& texts, bool keep_backup) {
  const std::filesystem::path tmp = sibling(path, "tmp");
  const std::filesystem::path bak = sibling(path, "bak");

  if (Status s = write_durably(fs, tmp, bytes); !s.ok()) return texts.write + s.text();

  bool exists = false;
  if (Status s = probe(fs, bak, exists); !s.ok()) return texts.old_backup + s.text();
  if (exists) {
    if (Status s = fs.remove(bak); !s.ok()) return texts.old_backup + s.text();
  }

  if (Status s = probe(fs, path, exists); !s.ok()) return texts.protect + s.text();
  bool moved = false;
  if (exists) {
    if (Status s = keep_as_backup(fs, path, bak, moved); !s.ok()) return texts.protect + s.text();
  }

  if (Status s = fs.rename(tmp, path); !s.ok()) {
    // Put the previous version back under its name: a moved file returns, a
    // linked one loses its second name, so nothing is left but what was there
    // before, minus the old "bak". A failed move back leaves it in "bak".
    if (moved) fs.rename(bak, path);
    else if (exists) fs.remove(bak);
    return texts.commit + s.text();
  }
  if (Status s = fs.sync_folder(folder_of(path)); !s.ok()) return texts.commit + s.text();

  if (!keep_backup && exists) fs.remove(bak);
  return std::nullopt;
}

// A value's text as `write` makes it, or the preparation's failure.
template <class Text, class Write>
Problem prepared(Text& text, Write write, const WriteTexts& texts) {
  try {
    text = write();
  } catch (const nlohmann::json::exception& e) {
    return texts.prepare + std::string(e.what());
  }
  return std::nullopt;
}

// A file's bytes and their JSON value, or absent, or an error text; a file
// nested deeper than any version could have written is whole, not damaged.
struct RawRead {
  LocalRead read;
  std::string bytes;
  bool too_deep = false;
};

RawRead read_raw(FileSystem& fs, const std::filesystem::path& path) {
  RawRead raw{LocalRead::of(std::nullopt), {}};
  FileInfo info;
  Status s = fs.stat(path, info);
  if (s.ok()) s = fs.read(path, raw.bytes);
  if (s.missing()) return raw;
  if (!s.ok()) {
    raw.read = LocalRead::failure("Lecture locale impossible : " + s.text());
    return raw;
  }
  BoundedJson parsed = parse_json_within(raw.bytes, kStoredJsonDepth);
  if (parsed.value) {
    raw.read = LocalRead::of(std::move(parsed.value));
  } else {
    raw.read = LocalRead::failure("Donnée locale illisible : " + parsed.error);
    raw.too_deep = parsed.too_deep;
  }
  return raw;
}

// What was read, once the file it came from is durable, or why it is not.
LocalRead settled(FileSystem& fs, const std::filesystem::path& path, LocalRead read) {
  if (!read.ok()) return read;
  if (Problem failed = settle_before_handing_out(fs, path)) return LocalRead::failure(*failed);
  return read;
}

}  // namespace

std::filesystem::path sibling(const std::filesystem::path& path, std::string_view kind) {
  std::filesystem::path result = path;
  result.replace_extension(std::string(kind));
  return result;
}

LocalRead read_local_json(FileSystem& fs, const std::filesystem::path& path) {
  return settled(fs, path, read_raw(fs, path).read);
}

LocalRead read_local_json_recovering(FileSystem& fs, const std::filesystem::path& path) {
  RawRead first = read_raw(fs, path);
  LocalRead main = std::move(first.read);
  if (main.ok() && main.value()) return settled(fs, path, std::move(main));
  // Too deep is no damage: the file is refused as it stands, never set aside
  // for an older "bak", which would lose every change written since.
  if (first.too_deep) return main;

  const std::filesystem::path bak = sibling(path, "bak");
  RawRead backup = read_raw(fs, bak);
  if (backup.read.ok() && !backup.read.value()) return settled(fs, path, std::move(main));
  if (!backup.read.ok()) return main.ok() ? backup.read : main;

  // A file we cannot even inspect is left alone rather than overwritten.
  bool exists = false;
  if (Status s = probe(fs, path, exists); !s.ok()) {
    return LocalRead::failure("Protection de la base endommagée impossible : " + s.text());
  }
  // Flushed before the copy takes the name: a power cut may land the later
  // rename alone, and the damaged file, replaced, would have no name left.
  if (exists) {
    Status s = fs.rename(path, sibling(path, "corrupt-" + random_uuid_v4()));
    if (s.ok()) s = fs.sync_folder(folder_of(path));
    if (!s.ok()) return LocalRead::failure("Protection de la base endommagée impossible : " + s.text());
  }

  const std::filesystem::path tmp = sibling(path, "tmp");
  Status s = write_durably(fs, tmp, backup.bytes);
  if (s.ok()) s = fs.rename(tmp, path);
  if (s.ok()) s = fs.sync_folder(folder_of(path));
  if (!s.ok()) return LocalRead::failure("Récupération de la base locale impossible : " + s.text());
  return settled(fs, path, std::move(backup.read));
}

Problem write_local_json(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& value) {
  std::string bytes;
  if (Problem failed = prepared(bytes, [&] { return compact_json(value); }, kLocalTexts)) return failed;
  return replace_file(fs, path, bytes, kLocalTexts, true);
}

Problem write_local_text(FileSystem& fs, const std::filesystem::path& path, const std::function<CompactText()>& text,
                         CompactText& written) {
  if (Problem failed = prepared(written, text, kLocalTexts)) return failed;
  return replace_file(fs, path, written.text, kLocalTexts, true);
}

Problem write_local_bytes(FileSystem& fs, const std::filesystem::path& path, const std::string& bytes) {
  return replace_file(fs, path, bytes, kLocalTexts, true);
}

Problem write_json_file(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& value) {
  std::string bytes;
  if (Problem failed = prepared(bytes, [&] { return compact_json(value); }, kFileTexts)) return failed;
  return replace_file(fs, path, bytes, kFileTexts, false);
}

}  // namespace ondrix
