#pragma once

#include "lib/files/file_system.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ondrix::testing {

// Wraps the real files and makes chosen steps fail or stop the program.
// Each operation is described as "<kind> <file name>" ("rename company.snapshot.tmp
// company.snapshot.json"); a chosen step is matched by the start of its description.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& real = posix_file_system()) : real_(real) {}

  // The first matching operation fails with the error and has no effect.
  void fail(std::string operation, int error = EIO);
  // The first matching operation throws, as a holder that ends abnormally.
  void throw_at(std::string operation);
  // After this many more operations every operation fails without effect,
  // as if the program had been killed there.
  void stop_after(std::size_t operations);
  // Every link fails with the error, as on a file system without hard links
  // (EPERM, EXDEV, ENOTSUP).
  void refuse_links(int error);
  // From now on every operation that would change the disk fails with EROFS,
  // as on a file system mounted read-only; reads go on.
  void mount_read_only();
  bool stopped() const;
  std::vector<std::string> log() const;

  Status admit(const std::string& description);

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

 private:
  // A new file through the real files, written through this wrapper's faults.
  Status create(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file,
                const std::function<Status(std::unique_ptr<WritableFile>&)>& make);

  struct Fault {
    std::string operation;
    int error;
  };

  FileSystem& real_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<Fault> fault_;
  std::optional<std::string> throw_at_;
  std::optional<std::size_t> budget_;
  std::optional<int> link_error_;
  bool read_only_ = false;
  bool stopped_ = false;
};

}  // namespace ondrix::testing
