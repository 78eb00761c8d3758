/*
 * Puts one gate, admit(), in front of a real file system. Each call describes itself as a kind and
 * a name, and admit() logs that and then fails it, throws, or lets it go on to the real call.
 * Writable files are handed out wrapped, so their writes, syncs and closes pass the same gate and
 * count towards the same limits. The wrapped files keep a reference to the file system and must
 * not be used after it is gone. One mutex guards the log and the armed faults, and it is released
 * before the real call is made.
 */
#include "support/faulty_file_system.h"

#include <stdexcept>

namespace ondrix::testing {
namespace {

// The operations that change the disk, by the kind that starts their description.
constexpr const char* kChanges[] = {"open ", "append ", "write ", "sync ", "close ", "remove ", "link ", "rename ",
                                    "sync_folder ", "sync_file ", "mkdir ", "lock ", "create ", "chmod ", "mkdtemp ",
                                    "rmdir ", "access "};

// The space that ends each kind matters: "open " does not match "open_read a", nor "sync " a
// "sync_folder a". The kinds open_read, read, stat, inspect and list are not in the table, so they
// still work on a read-only mount.
bool changes_the_disk(const std::string& description) {
  for (const char* kind : kChanges) {
    if (description.starts_with(kind)) return true;
  }
  return false;
}

// Only the last part of the path is kept, so /a/x.tmp and /b/x.tmp give the same description and a
// fault cannot tell them apart.
std::string describe(const char* kind, const std::filesystem::path& path) {
  return std::string(kind) + " " + path.filename().string();
}

// The name is fixed when the file is opened: after a rename, later steps on the open file are
// still logged and matched under the old name. A refused step never reaches the real file.
class FaultyWritableFile final : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& fs, std::unique_ptr<WritableFile> real, std::string name)
      : fs_(fs), real_(std::move(real)), name_(std::move(name)) {}

  Status write(std::string_view bytes) override {
    Status s = fs_.admit("write " + name_);
    return s.ok() ? real_->write(bytes) : s;
  }
  Status sync() override {
    Status s = fs_.admit("sync " + name_);
    return s.ok() ? real_->sync() : s;
  }
  Status close() override {
    Status s = fs_.admit("close " + name_);
    return s.ok() ? real_->close() : s;
  }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<WritableFile> real_;
  std::string name_;
};

}  // namespace

// Holds one fault at a time, so a second call replaces one that has not fired yet. The match is by
// prefix: "sync" also catches sync_folder and sync_file, while "sync " catches only the sync of an
// open file.
void FaultyFileSystem::fail(std::string operation, int error) {
  std::lock_guard lock(mutex_);
  fault_ = Fault{std::move(operation), error};
}

void FaultyFileSystem::throw_at(std::string operation) {
  std::lock_guard lock(mutex_);
  throw_at_ = std::move(operation);
}

// Reads use up the budget as well as changes, and so do operations that another fault then
// refuses.
void FaultyFileSystem::stop_after(std::size_t operations) {
  std::lock_guard lock(mutex_);
  budget_ = operations;
}

// Unlike the fault set by fail(), this one stays in force after it has been hit.
void FaultyFileSystem::refuse_links(int error) {
  std::lock_guard lock(mutex_);
  link_error_ = error;
}

void FaultyFileSystem::mount_read_only() {
  std::lock_guard lock(mutex_);
  read_only_ = true;
}

bool FaultyFileSystem::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::vector<std::string> FaultyFileSystem::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// The log gets every attempt, refused ones included. The checks run in a fixed order: stop,
// read-only, throw, single fault. An operation refused by an earlier check leaves the later ones
// armed for the next match.
Status FaultyFileSystem::admit(const std::string& description) {
  std::lock_guard lock(mutex_);
  log_.push_back(description);
  // After stop_after(2) two operations pass and take the budget from 2 to 0; the third finds 0 and
  // sets stopped_, which nothing clears again. So stopped() turns true at the first operation
  // refused, not at the last one allowed.
  if (budget_ && *budget_ == 0) stopped_ = true;
  if (stopped_) return Status::failure(EIO);
  if (budget_) --*budget_;
  if (read_only_ && changes_the_disk(description)) return Status::failure(EROFS);
  if (throw_at_ && description.starts_with(*throw_at_)) {
    // Disarmed before the throw, so that clean-up running after the exception does not meet it
    // again.
    throw_at_.reset();
    throw std::runtime_error("simulated abnormal end");
  }
  if (fault_ && description.starts_with(fault_->operation)) {
    // The error is copied out first, because the reset destroys the fault that holds it.
    int error = fault_->error;
    fault_.reset();
    return Status::failure(error);
  }
  return {};
}

Status FaultyFileSystem::open_for_write(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  if (Status s = admit(describe("open", path)); !s.ok()) return s;
  std::unique_ptr<WritableFile> real;
  Status s = real_.open_for_write(path, real);
  // The caller's pointer is set only on success; after a refusal or a real failure it is left as
  // it was.
  if (s.ok()) file = std::make_unique<FaultyWritableFile>(*this, std::move(real), path.filename().string());
  return s;
}

Status FaultyFileSystem::open_for_append(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  if (Status s = admit(describe("append", path)); !s.ok()) return s;
  std::unique_ptr<WritableFile> real;
  Status s = real_.open_for_append(path, real);
  if (s.ok()) file = std::make_unique<FaultyWritableFile>(*this, std::move(real), path.filename().string());
  return s;
}

Status FaultyFileSystem::open_for_read(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) {
  // Its own kind, so "open " arms a fault for writing only, while a bare "open" matches both. The
  // reader handed out is the real one, so reads through it are neither logged nor made to fail.
  Status s = admit(describe("open_read", path));
  return s.ok() ? real_.open_for_read(path, file) : s;
}

Status FaultyFileSystem::read(const std::filesystem::path& path, std::string& contents) {
  Status s = admit(describe("read", path));
  return s.ok() ? real_.read(path, contents) : s;
}

Status FaultyFileSystem::stat(const std::filesystem::path& path, FileInfo& info) {
  Status s = admit(describe("stat", path));
  return s.ok() ? real_.stat(path, info) : s;
}

Status FaultyFileSystem::remove(const std::filesystem::path& path) {
  Status s = admit(describe("remove", path));
  return s.ok() ? real_.remove(path) : s;
}

Status FaultyFileSystem::link(const std::filesystem::path& existing, const std::filesystem::path& name) {
  // Both names go into the description, the existing one first, as rename does with its source; a
  // prefix can therefore pick the target only together with the source.
  Status s = admit(describe("link", existing) + " " + name.filename().string());
  if (!s.ok()) return s;
  {
    // admit() has already let go of the mutex, so it is taken again to read link_error_, and the
    // block frees it before the real link. A link refused here is already logged and counted, and
    // a fault armed for it by fail() answers first.
    std::lock_guard lock(mutex_);
    if (link_error_) return Status::failure(*link_error_);
  }
  return real_.link(existing, name);
}

Status FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  Status s = admit(describe("rename", from) + " " + to.filename().string());
  return s.ok() ? real_.rename(from, to) : s;
}

Status FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  Status s = admit(describe("sync_folder", folder));
  return s.ok() ? real_.sync_folder(folder) : s;
}

Status FaultyFileSystem::sync_file(const std::filesystem::path& path) {
  Status s = admit(describe("sync_file", path));
  return s.ok() ? real_.sync_file(path) : s;
}

Status FaultyFileSystem::create_folder(const std::filesystem::path& folder, unsigned mode) {
  Status s = admit(describe("mkdir", folder));
  return s.ok() ? real_.create_folder(folder, mode) : s;
}

Status FaultyFileSystem::lock(const std::filesystem::path& path, std::unique_ptr<FileLock>& lock) {
  Status s = admit(describe("lock", path));
  return s.ok() ? real_.lock(path, lock) : s;
}

Status FaultyFileSystem::create_new(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  return create(path, file, [&](std::unique_ptr<WritableFile>& real) { return real_.create_new(path, real); });
}

Status FaultyFileSystem::create_new_ordinary(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  return create(path, file, [&](std::unique_ptr<WritableFile>& real) { return real_.create_new_ordinary(path, real); });
}

// Shared by both ways of making a new file, which therefore look the same in the log and to a
// fault. `make` runs only once the operation is admitted.
Status FaultyFileSystem::create(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file,
                                const std::function<Status(std::unique_ptr<WritableFile>&)>& make) {
  if (Status s = admit(describe("create", path)); !s.ok()) return s;
  std::unique_ptr<WritableFile> real;
  Status s = make(real);
  if (s.ok()) file = std::make_unique<FaultyWritableFile>(*this, std::move(real), path.filename().string());
  return s;
}

Status FaultyFileSystem::set_mode(const std::filesystem::path& path, unsigned mode) {
  Status s = admit(describe("chmod", path));
  return s.ok() ? real_.set_mode(path, mode) : s;
}

Status FaultyFileSystem::inspect(const std::filesystem::path& path, FileInfo& info) {
  Status s = admit(describe("inspect", path));
  return s.ok() ? real_.inspect(path, info) : s;
}

Status FaultyFileSystem::create_unique_folder(const std::filesystem::path& parent, const std::string& prefix,
                                              std::filesystem::path& folder) {
  // Described by the prefix, because the folder's final name is not known until the real call has
  // made it.
  Status s = admit("mkdtemp " + prefix);
  return s.ok() ? real_.create_unique_folder(parent, prefix, folder) : s;
}

Status FaultyFileSystem::list_folder(const std::filesystem::path& folder, std::vector<std::string>& names) {
  Status s = admit(describe("list", folder));
  return s.ok() ? real_.list_folder(folder, names) : s;
}

Status FaultyFileSystem::remove_folder(const std::filesystem::path& folder) {
  Status s = admit(describe("rmdir", folder));
  return s.ok() ? real_.remove_folder(folder) : s;
}

Status FaultyFileSystem::check_writable(const std::filesystem::path& folder) {
  // Nothing is written here, but "access " is among the changing kinds, so a read-only mount
  // answers this question with EROFS.
  Status s = admit(describe("access", folder));
  return s.ok() ? real_.check_writable(folder) : s;
}

}  // namespace ondrix::testing
