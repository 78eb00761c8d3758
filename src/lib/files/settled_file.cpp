#include "lib/files/settled_file.h"

#include "lib/files/flush_refused.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <string>

namespace ondrix {
namespace {

constexpr const char* kSettleFailed = "Mise en sûreté de la donnée locale impossible : ";

// What a file's name held when this run flushed it, in which folder: a file
// another write replaced since, even at the same size, is flushed again.
struct Settled {
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const Settled&) const = default;
};

struct SettledFiles {
  std::mutex lock;
  std::map<std::string, Settled> by_path;
  // The folders whose own entries this run flushed into their parents, by
  // device and inode: a folder made again is another folder.
  std::set<std::pair<std::uint64_t, std::uint64_t>> anchored;
};

SettledFiles& settled_files() {
  // Never destroyed: a command may still read while the process ends.
  static SettledFiles* files = new SettledFiles;
  return *files;
}

}  // namespace

Problem settle_before_handing_out(FileSystem& fs, const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  FileInfo info;
  Status s = fs.stat(folder, info);
  // No folder: nothing was ever written there to flush.
  if (s.missing()) return std::nullopt;
  if (!s.ok()) return kSettleFailed + s.text();
  Settled now{info.device, info.inode};
  s = fs.stat(file, info);
  if (!s.ok() && !s.missing()) return kSettleFailed + s.text();
  if (s.ok()) now = Settled{now.folder_device, now.folder_inode, true, info.device, info.inode, info.size,
                            info.modified_ns};

  SettledFiles& settled = settled_files();
  const std::pair<std::uint64_t, std::uint64_t> folder_id{now.folder_device, now.folder_inode};
  bool anchored = false;
  {
    std::lock_guard held(settled.lock);
    auto found = settled.by_path.find(file.string());
    if (found != settled.by_path.end() && found->second == now) return std::nullopt;
    anchored = settled.anchored.contains(folder_id);
  }
  // The folder may itself be a name a kill left unflushed, made by this
  // program or by another before it: a cut would take it with the file.
  s = now.present ? fs.sync_file(file) : Status();
  if (s.ok()) s = fs.sync_folder(folder);
  if (s.ok() && !anchored && folder.has_parent_path() && folder != folder.parent_path()) {
    s = fs.sync_folder(folder.parent_path());
  }
  if (!s.ok() && !flush_refused_by_the_disk(s)) return kSettleFailed + s.text();
  std::lock_guard held(settled.lock);
  settled.by_path[file.string()] = now;
  settled.anchored.insert(folder_id);
  return std::nullopt;
}

}  // namespace ondrix
