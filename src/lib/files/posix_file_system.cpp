/*
 * Carries out the FileSystem operations with direct POSIX calls and turns errno into a Status
 * where a call fails. Opening a file or taking a lock hands the caller a small object that owns
 * the descriptor and closes it when destroyed. Writing and renaming flush nothing by themselves: a
 * caller that needs a replacement to survive a power cut writes, syncs and closes the new file,
 * renames it, then syncs the folder. The one shared PosixFileSystem has no fields, so concurrent
 * calls meet only in the file system itself.
 */
#include "lib/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ondrix {
namespace {

// Must run straight after the failed call, because a later call may overwrite errno.
Status last_error() { return Status::failure(errno); }

// Closes a descriptor, retrying nothing: after EINTR the descriptor is gone on Linux.
Status close_descriptor(int fd) { return ::close(fd) == 0 ? Status() : last_error(); }

// Owns its descriptor until close() or destruction. The destructor drops the result of its close,
// so a caller that must learn of a late write error calls close() itself.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status write(std::string_view bytes) override {
    // The kernel may take fewer bytes than offered: if it takes 4 of 10, the next turn offers the
    // other 6. After a failure partway, the bytes already taken stay written.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status sync() override { return ::fsync(fd_) == 0 ? Status() : last_error(); }

  Status close() override {
    int fd = fd_;
    // Forgotten before closing, whatever the result, so that the destructor cannot close the same
    // number again after it was reused for another file.
    fd_ = -1;
    return close_descriptor(fd);
  }

 private:
  int fd_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

  // Makes one successful read at most, so fewer than limit bytes may come back before the end of
  // the file. With a limit above zero, an empty result means the end.
  Status read(std::size_t limit, std::string& bytes) override {
    bytes.resize(limit);
    for (;;) {
      ssize_t n = ::read(fd_, bytes.data(), limit);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      bytes.resize(static_cast<size_t>(n));
      return {};
    }
  }

 private:
  int fd_;
};

// Holds an flock for as long as its descriptor stays open; closing it in the destructor gives the
// lock up, with no separate unlock.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Status open_for_write(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override {
    // An existing file is emptied as soon as it is opened. The mode 0600 counts only when the file
    // is created; an existing one keeps its own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    file = std::make_unique<PosixWritableFile>(fd);
    return {};
  }

  Status open_for_append(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    file = std::make_unique<PosixWritableFile>(fd);
    return {};
  }

  Status open_for_read(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    file = std::make_unique<PosixReadableFile>(fd);
    return {};
  }

  Status read(const std::filesystem::path& path, std::string& contents) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // Kept before the close, which may change errno.
      Status failed = last_error();
      ::close(fd);
      return failed;
    }
    contents.clear();
    // The size only saves reallocations. The loop below reads until the kernel returns 0, so a
    // file that grew since, or that reports size 0, is still read to its end.
    contents.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        Status failed = last_error();
        ::close(fd);
        return failed;
      }
      if (n == 0) break;
      contents.append(buffer, static_cast<size_t>(n));
    }
    return close_descriptor(fd);
  }

  Status stat(const std::filesystem::path& path, FileInfo& info) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    info.folder = S_ISDIR(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    // Seconds and nanoseconds in one number: 5 s and 7 ns give 5,000,000,007.
    info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return {};
  }

  Status remove(const std::filesystem::path& path) override {
    return ::unlink(path.c_str()) == 0 ? Status() : last_error();
  }

  Status link(const std::filesystem::path& existing, const std::filesystem::path& name) override {
    return ::link(existing.c_str(), name.c_str()) == 0 ? Status() : last_error();
  }

  // An existing file at the new name is replaced in one step, so other processes see either the
  // old file or the new one. Both names must lie on the same file system.
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? Status() : last_error();
  }

  Status sync_folder(const std::filesystem::path& folder) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    Status synced = ::fsync(fd) == 0 ? Status() : last_error();
    Status closed = close_descriptor(fd);
    // The flush failure comes first, as the reason the caller needs; a close failure is reported
    // only when the flush succeeded.
    return synced.ok() ? closed : synced;
  }

  // Linux flushes a file through any descriptor, one opened to read too.
  Status sync_file(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    Status synced = ::fsync(fd) == 0 ? Status() : last_error();
    Status closed = close_descriptor(fd);
    return synced.ok() ? closed : synced;
  }

  Status create_folder(const std::filesystem::path& folder, unsigned mode) override {
    return ::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0 ? Status() : last_error();
  }

  Status lock(const std::filesystem::path& path, std::unique_ptr<FileLock>& lock) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    // Waits without a time limit while another open descriptor holds the lock, and starts again
    // after a signal. The file serves only as something to lock: its contents are neither read nor
    // truncated.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      Status failed = last_error();
      ::close(fd);
      return failed;
    }
    lock = std::make_unique<PosixFileLock>(fd);
    return {};
  }

  Status create_new(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override {
    return create_exclusive(path, 0600, file);
  }

  Status create_new_ordinary(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) override {
    return create_exclusive(path, 0666, file);
  }

  Status set_mode(const std::filesystem::path& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? Status() : last_error();
  }

  Status inspect(const std::filesystem::path& path, FileInfo& info) override {
    struct stat st {};
    // Unlike stat(), describes a symbolic link itself rather than its target, which is how
    // info.link can be true. Device, inode and modification time are not filled in here.
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    info.folder = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mode = st.st_mode & 07777;
    info.owner = st.st_uid;
    return {};
  }

  Status create_unique_folder(const std::filesystem::path& parent, const std::string& prefix,
                              std::filesystem::path& folder) override {
    std::string name = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X characters inside name itself and creates the folder with mode
    // 0700. The caller's folder is assigned only once that succeeded.
    if (!::mkdtemp(name.data())) return last_error();
    folder = name;
    return {};
  }

  Status list_folder(const std::filesystem::path& folder, std::vector<std::string>& names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return last_error();
    names.clear();
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    Status read = errno == 0 ? Status() : last_error();
    ::closedir(dir);
    return read;
  }

  Status remove_folder(const std::filesystem::path& folder) override {
    return ::rmdir(folder.c_str()) == 0 ? Status() : last_error();
  }

  Status check_writable(const std::filesystem::path& folder) override {
    return ::access(folder.c_str(), W_OK) == 0 ? Status() : last_error();
  }

 private:
  // The kernel takes the umask from the mode.
  static Status create_exclusive(const std::filesystem::path& path, mode_t mode, std::unique_ptr<WritableFile>& file) {
    // O_EXCL makes the check and the creation one step: a name already taken, even by a dangling
    // link, fails with EEXIST and is left untouched. With a umask of 022, mode 0666 becomes 0644
    // and 0600 stays 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    file = std::make_unique<PosixWritableFile>(fd);
    return {};
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // Never destroyed: a save still running on the blocking pool may use it
  // while the process ends.
  static PosixFileSystem* file_system = new PosixFileSystem;
  return *file_system;
}

}  // namespace ondrix
