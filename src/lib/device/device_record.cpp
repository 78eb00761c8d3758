#include "lib/device/device_record.h"

#include "lib/base/fail_stop_mutex.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "lib/base/random_uuid.h"

#include <memory>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kRecordKeys[] = {"id", "platform", "prefix", "label"};

FailStopMutex& device_lock() {
  static FailStopMutex* lock = new FailStopMutex;
  return *lock;
}

// A record the page could not identify itself with is an error, never
// silently replaced: its id is in every record this installation made.
bool is_whole_record(const json& record) {
  if (!record.is_object()) return false;
  for (const char* key : kRecordKeys) {
    auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return false;
  }
  return !record["id"].get_ref<const std::string&>().empty();
}

}  // namespace

Fallible<json> load_device_record(FileSystem& fs) {
  auto held = device_lock().take();
  if (!held) return Fallible<json>::failure("Fiche de l’appareil momentanément indisponible");
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Fallible<json>::failure(folder.error());
  const std::filesystem::path file = folder.value() / kDeviceFile;

  // A second running copy of the program must not make a second identity.
  // In a read-only folder no one can, and the lock file cannot be opened.
  std::unique_ptr<FileLock> exclusion;
  Status locked = fs.lock(sibling(file, "lock"), exclusion);
  const bool read_only = locked.code() == EROFS;
  if (!locked.ok() && !read_only) {
    return Fallible<json>::failure("Verrouillage de la fiche de l’appareil impossible : " + locked.text());
  }

  LocalRead read = read_local_json(fs, file);
  if (!read.ok()) return Fallible<json>::failure(read.error());
  if (read.value()) {
    if (!is_whole_record(*read.value())) return Fallible<json>::failure("Donnée locale illisible : fiche de l’appareil incomplète");
    return Fallible<json>::of(std::move(*read.value()));
  }
  if (read_only) return Fallible<json>::failure(kReadOnlyFolder);

  json record = {{"id", random_uuid_v4()}, {"platform", "windows"}, {"prefix", "WIN"}, {"label", "PC Windows"}};
  if (Problem failed = write_json_file(fs, file, record)) return Fallible<json>::failure(*failed);
  return Fallible<json>::of(std::move(record));
}

Outcome device_info(FileSystem& fs) {
  Fallible<json> record = load_device_record(fs);
  if (!record.ok()) return Outcome::refusal(record.error());
  json answer = json::object();
  for (const char* key : kRecordKeys) answer[key] = record.value()[key];
  answer["distributionChannel"] = "site";
  return Outcome::answer(std::move(answer));
}

}  // namespace ondrix
