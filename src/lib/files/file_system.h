#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

// The outcome of one file-system call: success or the system's error number.
class Status {
 public:
  Status() = default;
  static Status failure(int code) { return Status(code); }

  bool ok() const noexcept { return code_ == 0; }
  // Only "no such file" means a file is absent; every other failure is an error.
  bool missing() const noexcept { return code_ == ENOENT; }
  int code() const noexcept { return code_; }
  // The failure in words: French ones for the causes a user can act on (a
  // full disk, a read-only folder, a refused permission, a file too large, a
  // missing folder or file), followed by their code in brackets, as
  // "disque plein [ENOSPC]"; the operating system's description otherwise.
  std::string text() const;

 private:
  explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

struct FileInfo {
  bool folder = false;
  std::uint64_t size = 0;
  // Which file the name held, and when its content last changed: a file
  // replaced by a rename is another file even with the same size.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  // Filled by inspect(), which looks at the name itself, not at what a
  // symbolic link points to.
  bool link = false;
  unsigned mode = 0;
  unsigned owner = 0;
};

// A file opened for writing; closing it is part of the protocol, so a file
// dropped without close() is closed silently.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Waits until the bytes written so far are on the disk.
  virtual Status sync() = 0;
  virtual Status close() = 0;
};

// A file opened for reading from its start.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The next bytes, at most `limit` of them; none at the end of the file.
  virtual Status read(std::size_t limit, std::string& bytes) = 0;
};

// An exclusive lock that other processes also respect; released when dropped.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Every file the host touches goes through this interface, so that tests can
// make any single step fail or stop the program between two steps.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the file or truncates it, readable and writable by the user only.
  virtual Status open_for_write(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) = 0;
  // Creates the file or opens it to write after its end, user-only as above.
  virtual Status open_for_append(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) = 0;
  virtual Status open_for_read(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) = 0;
  virtual Status read(const std::filesystem::path& path, std::string& contents) = 0;
  virtual Status stat(const std::filesystem::path& path, FileInfo& info) = 0;
  virtual Status remove(const std::filesystem::path& path) = 0;
  // A second name for an existing file; fails if the new name exists.
  virtual Status link(const std::filesystem::path& existing, const std::filesystem::path& name) = 0;
  // Atomically replaces whatever the target name held.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Makes the folder's entries (creations, renames, removals) durable.
  virtual Status sync_folder(const std::filesystem::path& folder) = 0;
  // Makes an existing file's bytes durable, whoever wrote them.
  virtual Status sync_file(const std::filesystem::path& path) = 0;
  // One folder whose parent exists; an existing entry fails with EEXIST.
  virtual Status create_folder(const std::filesystem::path& folder, unsigned mode) = 0;
  // Waits for an exclusive lock on the file, creating it if needed.
  virtual Status lock(const std::filesystem::path& path, std::unique_ptr<FileLock>& lock) = 0;

  // Creates a new file, readable and writable by the user only; fails when
  // any entry has the name, a symbolic link included.
  virtual Status create_new(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) = 0;
  // Creates a new file as create_new does, with the ordinary mode of the
  // user's files: readable and writable by all, less what the umask removes.
  virtual Status create_new_ordinary(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) = 0;
  // Sets the file's permission bits.
  virtual Status set_mode(const std::filesystem::path& path, unsigned mode) = 0;
  // As stat, without following a symbolic link; fills link, mode and owner.
  virtual Status inspect(const std::filesystem::path& path, FileInfo& info) = 0;
  // A new folder with a name no one could guess, the prefix followed by
  // random letters, readable by the user only.
  virtual Status create_unique_folder(const std::filesystem::path& parent, const std::string& prefix,
                                      std::filesystem::path& folder) = 0;
  // The names of a folder's entries, without "." and "..".
  virtual Status list_folder(const std::filesystem::path& folder, std::vector<std::string>& names) = 0;
  // An empty folder.
  virtual Status remove_folder(const std::filesystem::path& folder) = 0;
  // Whether this program may change the folder's entries: EROFS on a file
  // system mounted read-only, EACCES without the right to write there.
  virtual Status check_writable(const std::filesystem::path& folder) = 0;
};

// The operating system's files.
FileSystem& posix_file_system();

}  // namespace ondrix
