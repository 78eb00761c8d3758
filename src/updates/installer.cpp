/*
 * Proves a package file and starts it as a detached process through a double fork. The size check,
 * digest, mode change and exec all use the one descriptor opened at the start, so a path that is
 * pointed elsewhere meanwhile does not change which file runs. The argument and environment arrays
 * are built before the fork, because the child must not allocate. A close-on-exec pipe links the
 * installer process to the parent: a successful exec closes it, a failed one writes its errno into
 * it.
 */
#include "updates/installer.h"

#include "lib/base/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace ondrix::updates {
namespace {

// Variables that are unset are left out, and anything not listed, such as LD_PRELOAD, does not
// reach the installer.
constexpr const char* kKeptVariables[] = {"PATH",          "HOME",           "DISPLAY",        "XAUTHORITY",
                                          "XDG_RUNTIME_DIR", "LANG",         "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                          "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS",  "XDG_CONFIG_DIRS"};

// Closes its descriptor at scope end; a negative one from a failed open is held but not closed.
// The forked children leave through exec or _exit, so these destructors run in the parent.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> kept_environment() {
  std::vector<std::string> kept;
  for (const char* name : kKeptVariables) {
    if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
  }
  return kept;
}

// Reads with pread at its own offset, so the descriptor's file position stays where it was. The
// digest is compared as exact text, so letter case matters.
bool digest_through(int fd, std::uint64_t bytes, const std::string& sha256) {
  Sha256 digest;
  std::array<char, 65536> block;
  std::uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
  // The byte count is compared again here because the file may have grown or shrunk since fstat.
  return offset == bytes && digest.hex() == sha256;
}

// Runs in the forked child, where only async-signal-safe calls are allowed.
[[noreturn]] void become_installer(int package, int report, char* const argv[], char* const envp[]) {
  if (::setsid() < 0) _exit(127);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) _exit(127);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  // Everything from 3 up is closed except these two. With package 5 and report 7, the ranges are
  // 3-4, 6, and 8 upwards; an empty range, as when low is 3, is rejected by the kernel and closes
  // nothing.
  int low = package < report ? package : report;
  int high = package < report ? report : package;
  ::close_range(3, static_cast<unsigned>(low) - 1, 0);
  ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
  // An interpreted package is read again by its interpreter through /dev/fd,
  // so the proved descriptor stays open across the start.
  ::fcntl(package, F_SETFD, 0);
  ::fexecve(package, argv, envp);
  // Saved first, because write may change errno.
  int error = errno;
  (void)!::write(report, &error, sizeof error);
  _exit(127);
}

}  // namespace

std::optional<std::string> start_verified_installer(const std::filesystem::path& package, std::uint64_t bytes,
                                                    const std::string& sha256) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, which answers
  // "update_storage"; a missing file answers "update_integrity".
  Descriptor file(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return errno == ENOENT ? "update_integrity" : "update_storage";
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return "update_storage";
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != bytes) return "update_integrity";
  if (!digest_through(file.get(), bytes, sha256)) return "update_integrity";
  if (::fchmod(file.get(), 0700) != 0) return "update_install";

  std::string name = package.string();
  // argv and envp point into name and these strings, so both must stay alive and unchanged until
  // the fork.
  std::vector<std::string> environment = kept_environment();
  std::vector<char*> argv{name.data(), nullptr};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "update_install";
  Descriptor read_end(report[0]);
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[1]);
    return "update_install";
  }
  if (child == 0) {
    // A second fork leaves the installer to the system, never our child.
    pid_t installer = ::fork();
    if (installer < 0) _exit(127);
    if (installer == 0) become_installer(file.get(), report[1], argv.data(), envp.data());
    _exit(0);
  }
  ::close(report[1]);
  // The first child exits at once, so this wait is short; it also reaps the child.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until the last write end closes or an errno arrives. The parent's own copy had to be
  // closed above, or end of file would not come.
  do {
    n = ::read(read_end.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
  return started ? std::nullopt : std::optional<std::string>("update_install");
}

}  // namespace ondrix::updates
