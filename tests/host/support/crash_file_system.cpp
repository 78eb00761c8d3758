/*
 * Keeps a file system in memory and works out, at each recorded change, what a disk could hold if
 * the power failed there. Names lead to numbered nodes: names_ is what running code sees, durable_
 * the names that survive any cut, and pending_ the folder operations between the two, in order. A
 * node likewise keeps its present data beside the data last synced. Operations change these under
 * mutex_ and then call changed(), which, once record() has set a limit, stores a CrashPoint with
 * the possible states. Such a state can be given to a constructor to start again from it.
 */
#include "support/crash_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>

namespace ondrix::testing {
namespace {

// Names are looked up by their text, so each path needs one spelling: "/a/./b/" becomes "/a/b".
// The root keeps its slash.
std::string key(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The root is its own parent, so code that looks for a folder's entries must leave out the folder
// itself.
std::string parent_of(const std::string& path) {
  return key(std::filesystem::path(path).parent_path());
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Stays at the largest value instead of wrapping: 2^63 times 2 gives 2^64 - 1. A wrapped product
// could fall below the limit, and changed() would take a huge number of states for a small one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Holds the node and not the path, so writing goes on in the same file after a rename or a
// removal. Closing syncs nothing: bytes written since the last sync can still be lost. The file
// system must outlive it.
class CrashWritableFile final : public WritableFile {
 public:
  CrashWritableFile(CrashFileSystem& fs, std::uint64_t node) : fs_(fs), node_(node) {}
  Status write(std::string_view bytes) override { return fs_.write_to(node_, bytes); }
  Status sync() override { return fs_.sync_node(node_); }
  Status close() override { return {}; }

 private:
  CrashFileSystem& fs_;
  std::uint64_t node_;
};

// Reads from a copy made when the file was opened, so later writes do not show. At the end it
// gives empty `bytes` and still succeeds.
class CrashReadableFile final : public ReadableFile {
 public:
  explicit CrashReadableFile(std::string bytes) : bytes_(std::move(bytes)) {}
  Status read(std::size_t limit, std::string& bytes) override {
    bytes = bytes_.substr(std::min(offset_, bytes_.size()), limit);
    offset_ += bytes.size();
    return {};
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

// Other processes do not run here: the lock only has to exist.
class CrashLock final : public FileLock {};

// Adds every folder above each given one, since a name without its parent folders could not be
// reached: "/a/b" gives "/a/b" and "/a". The root is left to the constructor.
CrashState folders_only(const std::vector<std::filesystem::path>& folders) {
  CrashState state;
  for (const auto& folder : folders) {
    for (std::filesystem::path up = key(folder); up != up.parent_path(); up = up.parent_path()) state[key(up)] = std::nullopt;
  }
  return state;
}

// Each file system gets a number of its own, copies included, so a node number that appears in two
// of them does not pass for the same file.
std::uint64_t new_device() {
  static std::atomic<std::uint64_t> devices{0};
  return ++devices;
}

}  // namespace

CrashFileSystem::CrashFileSystem(const std::vector<std::filesystem::path>& folders, HardLinks links, std::size_t block)
    : CrashFileSystem(folders_only(folders), links, block) {}

CrashFileSystem::CrashFileSystem(const CrashState& state, HardLinks links, std::size_t block)
    : links_(links), block_(block), device_(new_device()) {
  // The root is made here whether or not the state names it, and skipped in the loop so that it
  // does not get a second node.
  names_["/"] = next_node_;
  nodes_[next_node_++] = Node{true, {}, {}, 0, 0};
  for (const auto& [path, bytes] : state) {
    if (path == "/") continue;
    // What a state holds counts as synced: present and durable data are the same and the floor is
    // the whole size, so no cut can take any of it.
    Node node{!bytes.has_value(), bytes.value_or(""), bytes.value_or(""), bytes ? bytes->size() : 0, 0};
    names_[path] = next_node_;
    nodes_[next_node_++] = std::move(node);
  }
  durable_ = names_;
}

// The lock is a temporary that lives until the other constructor is done, so `killed` cannot
// change while it is copied.
CrashFileSystem::CrashFileSystem(const CrashFileSystem& killed)
    : CrashFileSystem(killed, std::unique_lock(killed.mutex_)) {}

// Expects the mutex of `killed` to be held already. changed() holds it and passes an empty lock,
// since locking a std::mutex twice in one thread must not happen. The limit, the points and the
// counts are not copied, so a point's copy does not carry all earlier points with it.
CrashFileSystem::CrashFileSystem(const CrashFileSystem& killed, std::unique_lock<std::mutex>) : device_(new_device()) {
  links_ = killed.links_;
  block_ = killed.block_;
  nodes_ = killed.nodes_;
  next_node_ = killed.next_node_;
  clock_ = killed.clock_;
  names_ = killed.names_;
  durable_ = killed.durable_;
  pending_ = killed.pending_;
}

// `limit` is the greatest number of combinations that is tried in full at one point, and the
// number of draws when there are more. The same seed and the same operations draw the same states
// again.
void CrashFileSystem::record(std::size_t limit, std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
  random_.seed(seed);
}

// The disk is as it was, but what it must hold has grown: the moment just
// after an answer is a crash point of its own.
void CrashFileSystem::acknowledge() {
  std::lock_guard lock(mutex_);
  // Raised before the point is made, so that the point already counts this answer.
  ++acknowledged_;
  changed("answer");
}

std::vector<CrashPoint> CrashFileSystem::points() const {
  std::lock_guard lock(mutex_);
  return points_;
}

CrashState CrashFileSystem::present() const {
  std::lock_guard lock(mutex_);
  CrashState state;
  for (const auto& [path, id] : names_) {
    const Node& node = nodes_.at(id);
    state[path] = node.folder ? std::nullopt : std::optional<std::string>(node.data);
  }
  return state;
}

// The caller holds mutex_ and gives a path in the form key() makes.
std::optional<std::uint64_t> CrashFileSystem::find(const std::string& path) const {
  auto found = names_.find(path);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

bool CrashFileSystem::folder_exists(const std::string& path) const {
  std::optional<std::uint64_t> id = find(path);
  return id && nodes_.at(*id).folder;
}

// The new name's folder must exist; the name itself must be free.
Status CrashFileSystem::add_entry(const std::string& path, bool folder, std::uint64_t& node) {
  if (!folder_exists(parent_of(path))) return Status::failure(ENOENT);
  if (find(path)) return Status::failure(EEXIST);
  node = next_node_++;
  nodes_[node] = Node{folder, {}, {}, 0, ++clock_};
  // The name waits for a sync of its parent folder. Syncing the file makes only its bytes durable,
  // so a synced file can still vanish with its name.
  apply({{{path, node}}, {parent_of(path)}});
  return {};
}

// Running code sees the changes at once, while pending_ remembers them until their folders are
// synced. They are applied in order, which a rename relies on.
void CrashFileSystem::apply(FolderOperation operation) {
  for (const Change& change : operation.changes) {
    if (change.node) names_[change.path] = *change.node;
    else names_.erase(change.path);
  }
  pending_.push_back(std::move(operation));
}

Status CrashFileSystem::open_for_write(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  std::lock_guard lock(mutex_);
  const std::string name = key(path);
  std::optional<std::uint64_t> id = find(name);
  if (id && nodes_.at(*id).folder) return Status::failure(EISDIR);
  if (id) {
    Node& node = nodes_.at(*id);
    node.data.clear();
    // The synced bytes stay in `durable`, so a cut may still bring the old contents back; the
    // floor of 0 lets any part of the new ones be missing.
    node.floor = 0;
    node.modified = ++clock_;
  } else {
    std::uint64_t made = 0;
    if (Status s = add_entry(name, false, made); !s.ok()) return s;
    id = made;
  }
  file = std::make_unique<CrashWritableFile>(*this, *id);
  changed("open " + name_of(name));
  return {};
}

Status CrashFileSystem::open_for_append(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  std::lock_guard lock(mutex_);
  const std::string name = key(path);
  std::optional<std::uint64_t> id = find(name);
  if (id && nodes_.at(*id).folder) return Status::failure(EISDIR);
  if (!id) {
    std::uint64_t made = 0;
    if (Status s = add_entry(name, false, made); !s.ok()) return s;
    id = made;
    // Only a newly made file changes the disk. Opening one that exists leaves its data and floor
    // alone and gives no crash point.
    changed("append " + name_of(name));
  }
  file = std::make_unique<CrashWritableFile>(*this, *id);
  return {};
}

Status CrashFileSystem::create_file(const std::filesystem::path& path, unsigned mode,
                                    std::unique_ptr<WritableFile>& file) {
  std::lock_guard lock(mutex_);
  std::uint64_t made = 0;
  if (Status s = add_entry(key(path), false, made); !s.ok()) return s;
  // Set before changed(), so that the copy kept in the crash point has the mode too.
  nodes_.at(made).mode = mode;
  file = std::make_unique<CrashWritableFile>(*this, made);
  changed("create " + path.filename().string());
  return {};
}

Status CrashFileSystem::create_new(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  return create_file(path, 0600, file);
}

Status CrashFileSystem::create_new_ordinary(const std::filesystem::path& path, std::unique_ptr<WritableFile>& file) {
  return create_file(path, 0644, file);
}

Status CrashFileSystem::set_mode(const std::filesystem::path& path, unsigned mode) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> id = find(key(path));
  if (!id) return Status::failure(ENOENT);
  nodes_.at(*id).mode = mode;
  return {};
}

// The floor stays where the last sync left it. With 4 bytes synced and 3 more written, a cut can
// touch only the last 3.
Status CrashFileSystem::write_to(std::uint64_t id, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_.at(id);
  node.data.append(bytes);
  node.modified = ++clock_;
  changed("write " + std::to_string(bytes.size()) + " bytes");
  return {};
}

// Takes mutex_ itself, so it must be called without it.
Status CrashFileSystem::sync_node(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_.at(id);
  node.durable = node.data;
  node.floor = node.data.size();
  changed("sync file");
  return {};
}

Status CrashFileSystem::sync_file(const std::filesystem::path& path) {
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(mutex_);
    id = find(key(path));
    if (!id) return Status::failure(ENOENT);
    if (nodes_.at(*id).folder) return Status::failure(EISDIR);
  }
  // The lock above has ended, as sync_node takes it again. The node number stays valid in between
  // even if the name is moved or removed.
  return sync_node(*id);
}

Status CrashFileSystem::open_for_read(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) {
  std::string bytes;
  if (Status s = read(path, bytes); !s.ok()) return s;
  file = std::make_unique<CrashReadableFile>(std::move(bytes));
  return {};
}

Status CrashFileSystem::read(const std::filesystem::path& path, std::string& contents) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> id = find(key(path));
  if (!id) return Status::failure(ENOENT);
  if (nodes_.at(*id).folder) return Status::failure(EISDIR);
  contents = nodes_.at(*id).data;
  return {};
}

Status CrashFileSystem::stat(const std::filesystem::path& path, FileInfo& info) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> id = find(key(path));
  if (!id) return Status::failure(ENOENT);
  const Node& node = nodes_.at(*id);
  // `modified` is a tick of clock_, not a time of day. Two hard links show the same node number. A
  // mode of 0 means none was set, and reads as 0700 for a folder and 0600 for a file.
  info = FileInfo{node.folder, node.data.size(), device_, *id, node.modified, false, node.mode ? node.mode : node.folder ? 0700u : 0600u,
                  static_cast<unsigned>(::getuid())};
  return {};
}

Status CrashFileSystem::inspect(const std::filesystem::path& path, FileInfo& info) { return stat(path, info); }

Status CrashFileSystem::remove(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const std::string name = key(path);
  std::optional<std::uint64_t> id = find(name);
  if (!id) return Status::failure(ENOENT);
  if (nodes_.at(*id).folder) return Status::failure(EISDIR);
  // Only the name goes. The node stays in nodes_, for other links, for files still open and for
  // crash states in which the removal is lost.
  apply({{{name, std::nullopt}}, {parent_of(name)}});
  changed("remove " + name_of(name));
  return {};
}

Status CrashFileSystem::link(const std::filesystem::path& existing, const std::filesystem::path& name) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> id = find(key(existing));
  if (!id) return Status::failure(ENOENT);
  // Refused links fail with EPERM, as on a file system that has none, so callers can be tested on
  // their other way.
  if (nodes_.at(*id).folder || links_ == HardLinks::refused) return Status::failure(EPERM);
  const std::string to = key(name);
  if (!folder_exists(parent_of(to))) return Status::failure(ENOENT);
  if (find(to)) return Status::failure(EEXIST);
  apply({{{to, *id}}, {parent_of(to)}});
  changed("link " + existing.filename().string() + " " + name_of(to));
  return {};
}

// One operation for both names, as the system makes a rename atomic.
Status CrashFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  const std::string source = key(from), target = key(to);
  std::optional<std::uint64_t> id = find(source);
  if (!id) return Status::failure(ENOENT);
  if (!folder_exists(parent_of(target))) return Status::failure(ENOENT);
  // Moving a name onto itself changes nothing and gives no crash point.
  if (source == target) return {};
  std::optional<std::uint64_t> replaced = find(target);
  if (replaced && nodes_.at(*replaced).folder != nodes_.at(*id).folder) return Status::failure(EISDIR);
  if (nodes_.at(*id).folder) {
    for (const auto& [path, node] : names_) {
      if (path.starts_with(source + "/")) return Status::failure(EBUSY);  // no folder with entries moves here
    }
  }
  // Between two folders the rename stays open until both are synced; within one folder that folder
  // is listed once.
  std::vector<std::string> folders{parent_of(source)};
  if (parent_of(target) != parent_of(source)) folders.push_back(parent_of(target));
  apply({{{source, std::nullopt}, {target, *id}}, folders});
  changed("rename " + name_of(source) + " " + name_of(target));
  return {};
}

Status CrashFileSystem::sync_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  const std::string name = key(folder);
  if (!folder_exists(name)) return Status::failure(ENOENT);
  // Takes this folder off every operation that waits for it. One that is done but stands behind an
  // open one stays queued, so that names still change in order; state_of applies it in every
  // state.
  for (FolderOperation& operation : pending_) {
    std::erase(operation.unsynced, name);
  }
  // Durable operations at the front can no longer be undone or reordered.
  while (!pending_.empty() && pending_.front().unsynced.empty()) {
    for (const Change& change : pending_.front().changes) {
      if (change.node) durable_[change.path] = *change.node;
      else durable_.erase(change.path);
    }
    pending_.erase(pending_.begin());
  }
  changed("sync_folder " + name_of(name));
  return {};
}

Status CrashFileSystem::create_folder(const std::filesystem::path& folder, unsigned) {
  std::lock_guard lock(mutex_);
  std::uint64_t made = 0;
  if (Status s = add_entry(key(folder), true, made); !s.ok()) return s;
  changed("mkdir " + folder.filename().string());
  return {};
}

Status CrashFileSystem::create_unique_folder(const std::filesystem::path& parent, const std::string& prefix,
                                             std::filesystem::path& folder) {
  std::uint64_t serial = 0;
  {
    // Held only to read the number, because create_folder locks again. Number 7 and the prefix
    // "tmp-" give "tmp-u7"; if that name is taken, create_folder answers EEXIST.
    std::lock_guard lock(mutex_);
    serial = next_node_;
  }
  folder = parent / (prefix + "u" + std::to_string(serial));
  return create_folder(folder, 0700);
}

Status CrashFileSystem::remove_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  const std::string name = key(folder);
  if (!folder_exists(name)) return Status::failure(ENOENT);
  for (const auto& [path, node] : names_) {
    // One direct entry is enough to refuse, as the system does.
    if (parent_of(path) == name && path != name) return Status::failure(ENOTEMPTY);
  }
  apply({{{name, std::nullopt}}, {parent_of(name)}});
  changed("rmdir " + name_of(name));
  return {};
}

Status CrashFileSystem::check_writable(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  return folder_exists(key(folder)) ? Status() : Status::failure(ENOENT);
}

Status CrashFileSystem::lock(const std::filesystem::path&, std::unique_ptr<FileLock>& lock) {
  lock = std::make_unique<CrashLock>();
  return {};
}

Status CrashFileSystem::list_folder(const std::filesystem::path& folder, std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  const std::string name = key(folder);
  if (!folder_exists(name)) return Status::failure(ENOENT);
  names.clear();
  for (const auto& [path, node] : names_) {
    // Direct entries only. The first test keeps the root, its own parent, from being listed inside
    // itself.
    if (path != name && parent_of(path) == name) names.push_back(name_of(path));
  }
  return {};
}

// Beyond the floor every block boundary may be where the data stops, where
// zeros begin, or where a half-written block ends the file.
std::vector<std::string> CrashFileSystem::data_choices(const Node& node) const {
  // A set, since several cuts can give the same bytes. With blocks of 4, nothing synced and
  // "abcdefgh" written there are seven choices: nothing, all, "abcd", eight zeros, "abcd" and four
  // zeros, and "ab" or "abcdef" followed by two spoiled bytes.
  std::set<std::string> choices{node.durable, node.data};
  const std::size_t size = node.data.size();
  // Starts at the floor, which may lie within a block, then goes from boundary to boundary: floor
  // 5 with blocks of 4 gives 5, 8, 12 and so on.
  for (std::size_t at = node.floor; at < size; at = (at / block_ + 1) * block_) {
    const std::string kept = node.data.substr(0, at);
    choices.insert(kept);
    choices.insert(kept + std::string(size - at, '\0'));
    std::string torn = node.data.substr(0, std::min(size, (at / block_ + 1) * block_));
    for (std::size_t i = at + (torn.size() - at) / 2; i < torn.size(); ++i) torn[i] = '\xA5';
    choices.insert(torn);
  }
  return {choices.begin(), choices.end()};
}

CrashState CrashFileSystem::state_of(const std::vector<bool>& landed, const std::map<std::uint64_t, std::size_t>& choice,
                                     const std::map<std::uint64_t, std::vector<std::string>>& choices) const {
  // Starts from the names that are certain and replays the queue in order. An operation whose
  // folders are all synced is applied whatever `landed` says.
  Names names = durable_;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (!pending_[i].unsynced.empty() && !landed[i]) continue;
    for (const Change& change : pending_[i].changes) {
      if (change.node) names[change.path] = *change.node;
      else names.erase(change.path);
    }
  }
  CrashState state;
  for (const auto& [path, id] : names) {
    // An entry whose folder was lost is lost with it.
    bool reachable = true;
    // Every folder up to the root has to be there: with "/a" lost, "/a/b/c" is dropped even if
    // "/a/b" landed.
    for (std::string up = path; up != "/"; up = parent_of(up)) {
      if (!names.contains(parent_of(up))) reachable = false;
    }
    if (!reachable) continue;
    const Node& node = nodes_.at(id);
    if (node.folder) state[path] = std::nullopt;
    else if (auto picked = choice.find(id); picked != choice.end()) state[path] = choices.at(id)[picked->second];
    else state[path] = node.data;
  }
  return state;
}

// Called with mutex_ held and after the change is made, so the states include the possibility that
// it was lost. Without a limit only the count goes on.
void CrashFileSystem::changed(const std::string& description) {
  ++operations_;
  if (!limit_) return;
  std::vector<std::size_t> open;  // the operations a cut may undo
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (!pending_[i].unsynced.empty()) open.push_back(i);
  }
  std::map<std::uint64_t, std::vector<std::string>> choices;
  for (const auto& [id, node] : nodes_) {
    // A file whose data is what was synced has one outcome; state_of then takes its present data.
    if (node.folder || node.data == node.durable) continue;
    choices[id] = data_choices(node);
  }
  // Each open operation lands or not, and each unsynced file has one of its choices: two
  // operations and a file with seven choices make 2 * 2 * 7 = 28.
  std::uint64_t possible = 1;
  for (std::size_t i = 0; i < open.size(); ++i) possible = saturating_product(possible, 2);
  for (const auto& [id, list] : choices) possible = saturating_product(possible, list.size());

  CrashPoint point{operations_, description, acknowledged_, possible, possible > *limit_, {}};
  // Different combinations often end in the same state, for instance when the folder of a file is
  // lost, so a point may hold fewer states than `possible`.
  std::set<CrashState> states;
  std::vector<bool> landed(pending_.size(), false);
  std::map<std::uint64_t, std::size_t> choice;
  if (!point.sampled) {
    // Every combination, counted in mixed radix: the open operations, then each file's data.
    for (std::uint64_t n = 0; n < possible; ++n) {
      // The digits of `n` are the choices. With two open operations and one file of seven, 13
      // gives 1, then 0, then 3: the first operation landed, the second did not, and the file has
      // choice 3.
      std::uint64_t rest = n;
      for (std::size_t i : open) {
        landed[i] = rest % 2;
        rest /= 2;
      }
      for (const auto& [id, list] : choices) {
        choice[id] = rest % list.size();
        rest /= list.size();
      }
      states.insert(state_of(landed, choice, choices));
    }
  } else {
    // Draws may repeat, so the limit is the most states a sampled point can hold.
    for (std::size_t n = 0; n < *limit_; ++n) {
      for (std::size_t i : open) landed[i] = random_() % 2;
      for (const auto& [id, list] : choices) choice[id] = random_() % list.size();
      states.insert(state_of(landed, choice, choices));
    }
  }
  point.states.assign(states.begin(), states.end());
  // The copy keeps all present names and data, synced or not: what remains when the process is
  // killed but the system runs on. The empty lock is right here because mutex_ is already held.
  point.killed = std::shared_ptr<const CrashFileSystem>(new CrashFileSystem(*this, std::unique_lock<std::mutex>()));
  points_.push_back(std::move(point));
}

}  // namespace ondrix::testing
