/*
 * Decides whether costs may be seen by combining the team role, asked for afresh at each decision,
 * with an unlocked flag that counts only once a code file exists. command() checks the role, then
 * takes the lock while configure() or unlock() works on the shared state, and lets go of it before
 * asking status() for the answer, because status() takes the same lock. apply() and guard() also
 * go through status(), so snapshots and guarded commands follow one decision.
 */
#include "cost_access/cost_access.h"

#include "lib/connect/connect_status.h"
#include "cost_access/cost_keys.h"
#include "cost_access/pin_hash.h"
#include "lib/base/base64.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kStateBusy = "Accès occupé";
constexpr const char* kRoleRefused = "Votre rôle ne permet pas l’accès aux coûts";
constexpr const char* kUnlockFirst = "Déverrouillez avant de changer le code";
constexpr const char* kCodeLength = "Le code doit contenir entre 6 et 128 caractères";
constexpr const char* kThrottled = "Trop de tentatives. Réessayez dans une minute.";
constexpr const char* kNotConfigured = "Aucun code configuré";
constexpr const char* kInvalidProtection = "Protection invalide";
constexpr const char* kWrongCode = "Code incorrect";
constexpr const char* kUnknownOperation = "Action de confidentialité inconnue";
constexpr const char* kGuarded = "Accès aux coûts protégé. Déverrouillez avec un utilisateur habilité.";

constexpr std::uint32_t kFreeAttempts = 5;
constexpr auto kThrottleWindow = std::chrono::seconds(60);

// Unicode characters of UTF-8 text: every byte that does not continue one.
std::size_t characters(const std::string& text) {
  // The top two bits tell the bytes apart: "é" is C3 A9, where C3 gives C0 and is counted, while
  // A9 gives 80 and is not, so the count is 1.
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// A file that is not an object, a missing key and a value that is not a string all give none,
// which unlock() reports as an invalid protection.
std::optional<std::string> base64_member(const json& file, const char* key) {
  if (!file.is_object()) return std::nullopt;
  auto found = file.find(key);
  if (found == file.end() || !found->is_string()) return std::nullopt;
  return base64_decode(found->get_ref<const std::string&>());
}

// Anything unexpected in the status hides the costs. memberActive must be the JSON value true, so
// 1 or "true" does not count, and the role must match one of the three names exactly, case
// included.
bool role_may_see_costs(const json& status) {
  if (!status.is_object()) return false;
  auto active = status.find("memberActive");
  if (active == status.end() || *active != true) return false;
  auto role = status.find("role");
  if (role == status.end() || !role->is_string()) return false;
  const std::string& name = role->get_ref<const std::string&>();
  return name == "owner" || name == "admin" || name == "accountant";
}

}  // namespace

CostAccess::CostAccess(FileSystem& fs, Clock clock, ConnectStatusReader connect_status)
    : fs_(fs), clock_(std::move(clock)), connect_status_(std::move(connect_status)) {}

CostAccess::CostAccess(FileSystem& fs) : CostAccess(fs, std::chrono::steady_clock::now, read_connect_status) {}

// Where the file system has no hard links, a change of code leaves the name
// empty between its two moves, the previous code in "bak": read plainly, a
// kill there would open the costs to anyone. The recovering read puts "bak"
// back, and since it moves and copies files it runs under the state's lock.
Fallible<std::optional<json>> CostAccess::read_lock_file() {
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs_);
  if (!folder.ok()) return Fallible<std::optional<json>>::failure(folder.error());
  return read_local_json_recovering(fs_, folder.value() / kCostAccessFile);
}

// When no status is stored there is no role to check and costs are allowed. A status that could
// not be read is a failure instead, and the callers treat that as a refusal.
Fallible<bool> CostAccess::role_allowed() {
  Fallible<std::optional<json>> status = connect_status_(fs_);
  if (!status.ok()) return Fallible<bool>::failure(status.error());
  if (!status.value()) return Fallible<bool>::of(true);
  return Fallible<bool>::of(role_may_see_costs(*status.value()));
}

Fallible<json> CostAccess::status() {
  auto held = lock_.take();
  if (!held) return Fallible<json>::failure(kStateBusy);
  Fallible<std::optional<json>> file = read_lock_file();
  if (!file.ok()) return Fallible<json>::failure(file.error());
  // The presence of the file is what counts, not its contents: one without a usable hash still
  // keeps the costs hidden.
  const bool configured = file.value().has_value();
  Fallible<bool> role = role_allowed();
  // A role that could not be read counts as not allowed here, without failing the answer. For an
  // allowed role, no file gives true, and a file gives the value of the unlocked flag.
  const bool allowed = role.ok() && role.value() && (!configured || state_.unlocked);
  return Fallible<json>::of({{"allowed", allowed}, {"configured", configured}});
}

Outcome CostAccess::command(const std::string& operation, const std::string& pin) {
  if (operation == "status") {
    Fallible<json> answer = status();
    return answer.ok() ? Outcome::answer(std::move(answer.value())) : Outcome::refusal(answer.error());
  }
  // The role comes before the operation's name is looked at, so a refused role gets the same
  // answer for a known and an unknown operation.
  Fallible<bool> role = role_allowed();
  if (!role.ok()) return Outcome::refusal(role.error());
  if (!role.value()) return Outcome::refusal(kRoleRefused);
  {
    // Held from the reading of the file to the change of state, so that no other command can
    // replace the code between the two.
    auto held = lock_.take();
    if (!held) return Outcome::refusal(kStateBusy);
    Fallible<std::optional<json>> file = read_lock_file();
    if (!file.ok()) return Outcome::refusal(file.error());
    Problem refused;
    if (operation == "configure") refused = configure(state_, file.value().has_value(), pin);
    else if (operation == "unlock") refused = unlock(state_, file.value(), pin);
    else if (operation == "lock") state_.unlocked = false;
    else refused = kUnknownOperation;
    if (refused) return Outcome::refusal(*refused);
  }
  Fallible<json> answer = status();
  return answer.ok() ? Outcome::answer(std::move(answer.value())) : Outcome::refusal(answer.error());
}

Problem CostAccess::configure(State& state, bool configured, const std::string& code) {
  if (configured && !state.unlocked) return kUnlockFirst;
  const std::size_t length = characters(code);
  // Counted in characters rather than bytes: six accented letters take twelve bytes and are just
  // long enough.
  if (length < 6 || length > 128) return kCodeLength;
  // Each change of code draws a new salt, so setting the same code again still stores a different
  // hash.
  const std::string salt = new_cost_salt();
  const PinHash hash = derive_pin_hash(code, salt);
  const json file = {{"version", 1}, {"salt", base64_encode(salt)}, {"hash", base64_encode(hash_bytes(hash))}};
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs_);
  if (!folder.ok()) return folder.error();
  if (Problem failed = write_local_json(fs_, folder.value() / kCostAccessFile, file)) return failed;
  // The state changes only once the file is written; a failed write leaves the flag and the count
  // as they were. With the count at zero, unlock() no longer looks at the time of the last
  // failure.
  state.unlocked = true;
  state.failed_attempts = 0;
  return std::nullopt;
}

// After five failures one attempt is possible per minute, and every further
// failure restarts the minute; the failures of all callers count together.
Problem CostAccess::unlock(State& state, const std::optional<json>& file, const std::string& code) {
  // A throttled attempt returns before the code is checked, so it is neither counted nor restarts
  // the wait. Whole seconds are compared: 59.9 seconds after the fifth failure gives 59 and is
  // refused, 60 passes.
  if (state.last_failure && state.failed_attempts >= kFreeAttempts &&
      std::chrono::duration_cast<std::chrono::seconds>(clock_() - *state.last_failure) < kThrottleWindow) {
    return kThrottled;
  }
  if (!file) return kNotConfigured;
  std::optional<std::string> salt = base64_member(*file, "salt");
  std::optional<std::string> hash = base64_member(*file, "hash");
  if (!salt || !hash) return kInvalidProtection;
  if (same_hash(*hash, derive_pin_hash(code, *salt))) {
    state.unlocked = true;
    state.failed_attempts = 0;
    state.last_failure.reset();
    return std::nullopt;
  }
  // The count stops at its maximum, since wrapping round to zero would give five free attempts
  // again.
  if (state.failed_attempts < UINT32_MAX) ++state.failed_attempts;
  state.last_failure = clock_();
  return kWrongCode;
}

// When the status fails, no snapshot is returned at all, not even a redacted one. Visibility is
// read before the record is moved into the snapshot, and a snapshot that is not an object goes
// back without the record.
Fallible<json> CostAccess::apply(json snapshot) {
  Fallible<json> access = status();
  if (!access.ok()) return access;
  if (!costs_visible(access.value())) snapshot = redact_costs(snapshot);
  if (snapshot.is_object()) snapshot["costAccess"] = std::move(access.value());
  return Fallible<json>::of(std::move(snapshot));
}

// An empty result lets the command go on; a status that could not be established refuses it just
// as hidden costs do.
Problem CostAccess::guard() {
  Fallible<json> access = status();
  if (!access.ok()) return access.error();
  if (costs_visible(access.value())) return std::nullopt;
  return kGuarded;
}

CostAccess& cost_access() {
  // Never destroyed: a command may still be running when the process ends.
  static CostAccess* access = new CostAccess(posix_file_system());
  return *access;
}

}  // namespace ondrix
