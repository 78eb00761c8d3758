#pragma once

#include "lib/files/file_system.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ondrix::testing {

// What a power cut left on the disk: every folder and every file's bytes, by
// path. A folder has no bytes.
using CrashState = std::map<std::string, std::optional<std::string>>;

// Whether the disk's file system makes hard links: FAT, exFAT and some
// network mounts refuse them, and the writers then move files instead.
enum class HardLinks { offered, refused };

class CrashFileSystem;

// The states a power cut may leave at one moment of a run.
struct CrashPoint {
  std::size_t operation = 0;     // how many operations had run
  std::string description;       // the last of them
  std::size_t acknowledged = 0;  // how many answers the run had given by then
  std::uint64_t possible = 0;    // how many states the model allows, saturated
  bool sampled = false;          // whether `states` is a sample of them
  std::vector<CrashState> states;
  // The disk as a kill at this moment leaves it: all there, not all durable.
  std::shared_ptr<const CrashFileSystem> killed;
};

// Files in memory that remember what is durable. A power cut may lose any
// folder entry (create, link, rename, unlink, folder creation or removal)
// made since that folder's last sync, each on its own, so that the lost ones
// and the landed ones fall in any order; and any file's data written since
// the file's last sync may be lost, kept up to any block, torn inside a block,
// or where it grew present as zeros. After each operation that changes the
// disk, every state allowed is recorded, or a seeded sample when there are
// more than the limit.
class CrashFileSystem : public FileSystem {
 public:
  // The folders start present and durable ("/" always is).
  explicit CrashFileSystem(const std::vector<std::filesystem::path>& folders, HardLinks links = HardLinks::offered,
                           std::size_t block = 64);
  // Everything in the state is durable, as after the restart from a cut.
  explicit CrashFileSystem(const CrashState& state, HardLinks links = HardLinks::offered, std::size_t block = 64);
  // The disk a kill left, as the next start finds it: every name and byte is
  // there, and what was not flushed a later cut may still take away. Nothing
  // is recorded until record().
  CrashFileSystem(const CrashFileSystem& killed);
  CrashFileSystem& operator=(const CrashFileSystem&) = delete;

  // From now on each change of the disk records its crash point.
  void record(std::size_t limit, std::uint64_t seed);
  // The run gave one more answer: the points from this one on count it.
  void acknowledge();
  std::vector<CrashPoint> points() const;
  // What the disk holds now, durable or not, as a restart without a cut sees it.
  CrashState present() const;

  Status open_for_write(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override;
  Status open_for_append(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override;
  Status open_for_read(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) override;
  Status read(const std::filesystem::path& path, std::string& contents) override;
  Status stat(const std::filesystem::path& path, FileInfo& info) override;
  Status remove(const std::filesystem::path& path) override;
  Status link(const std::filesystem::path& existing, const std::filesystem::path& name) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status sync_folder(const std::filesystem::path& folder) override;
  Status sync_file(const std::filesystem::path& path) override;
  Status create_folder(const std::filesystem::path& folder, unsigned mode) override;
  Status lock(const std::filesystem::path& path, std::unique_ptr<FileLock>& lock) override;
  Status create_new(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override;
  Status create_new_ordinary(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override;
  Status set_mode(const std::filesystem::path& path, unsigned mode) override;
  Status inspect(const std::filesystem::path& path, FileInfo& info) override;
  Status create_unique_folder(const std::filesystem::path& parent, const std::string& prefix,
                              std::filesystem::path& folder) override;
  Status list_folder(const std::filesystem::path& folder, std::vector<std::string>& names) override;
  Status remove_folder(const std::filesystem::path& folder) override;
  Status check_writable(const std::filesystem::path& folder) override;

  // The open files' steps, under the same lock.
  Status write_to(std::uint64_t inode, std::string_view bytes);
  Status sync_node(std::uint64_t inode);

 private:
  struct Node {
    bool folder = false;
    std::string data;     // what reads see now
    std::string durable;  // what the last sync made safe
    // The leading bytes no cut can change: those synced and neither
    // truncated nor written over since.
    std::size_t floor = 0;
    std::int64_t modified = 0;
    // Permission bits, set at once and kept across a cut: no writer's
    // property rests on them, only on names and bytes.
    unsigned mode = 0;
  };
  // One folder operation: names set to a node or removed, landing together.
  struct Change {
    std::string path;
    std::optional<std::uint64_t> node;
  };
  struct FolderOperation {
    std::vector<Change> changes;
    std::vector<std::string> unsynced;  // the folders whose sync makes it durable
  };
  using Names = std::map<std::string, std::uint64_t>;

  // A copy of the disk, made while `held` holds the source's lock, or while
  // the caller does.
  CrashFileSystem(const CrashFileSystem& source, std::unique_lock<std::mutex> held);

  std::optional<std::uint64_t> find(const std::string& path) const;
  bool folder_exists(const std::string& path) const;
  Status add_entry(const std::string& path, bool folder, std::uint64_t& node);
  Status create_file(const std::filesystem::path& path, unsigned mode, std::unique_ptr<WritableFile>& file);
  void apply(FolderOperation operation);
  void changed(const std::string& description);
  std::vector<std::string> data_choices(const Node& node) const;
  CrashState state_of(const std::vector<bool>& landed, const std::map<std::uint64_t, std::size_t>& choice,
                      const std::map<std::uint64_t, std::vector<std::string>>& choices) const;

  mutable std::mutex mutex_;
  HardLinks links_;
  std::size_t block_;
  // Each disk its own device, so that no file of one passes for a file of another.
  std::uint64_t device_;
  std::map<std::uint64_t, Node> nodes_;
  std::uint64_t next_node_ = 1;
  std::int64_t clock_ = 0;
  Names names_;    // what the program sees
  Names durable_;  // the names no cut can undo, with every earlier operation
  std::vector<FolderOperation> pending_;  // in the order they were made
  std::optional<std::size_t> limit_;
  std::mt19937_64 random_;
  std::size_t operations_ = 0;
  std::size_t acknowledged_ = 0;
  std::vector<CrashPoint> points_;
};

}  // namespace ondrix::testing
