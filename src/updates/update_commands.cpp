/*
 * Carries out the three update commands: check, download and install. Check and download fetch the
 * manifest and verify it; install works without fetching, from the signed members that download
 * saved in the pending file, and verifies them again. Download fills a partial file next to the
 * package, proves its digest, renames it into place and writes the pending file last. Each command
 * runs select_release itself before it uses an entry. Download and install exclude each other
 * through update_busy, while check does not take it.
 */
#include "updates/update_commands.h"

#include "lib/files/local_json.h"
#include "updates/installer.h"
#include "updates/release_client.h"
#include "updates/release_manifest.h"
#include "updates/update_files.h"
#include "updates/version.h"

#include <atomic>
#include <memory>

namespace ondrix::updates {
namespace {

using nlohmann::json;

// Shared by the whole process, so a second command is refused even when it comes from another
// thread.
std::atomic<bool> update_busy{false};

// Held while a download or an installation runs; dropping it, however the
// command ends, frees the flag.
class BusyGuard {
 public:
  // Answers null at once instead of waiting when the flag is already set. The constructor is
  // private, so a guard exists only after this exchange set the flag.
  static std::unique_ptr<BusyGuard> take() {
    bool expected = false;
    if (!update_busy.compare_exchange_strong(expected, true)) return nullptr;
    return std::unique_ptr<BusyGuard>(new BusyGuard);
  }
  ~BusyGuard() { update_busy.store(false); }

 private:
  BusyGuard() = default;
};

// The envelope is kept beside its payload because download_update saves the envelope's signed
// members for the installation.
struct Manifest {
  json envelope;
  json payload;
};

Outcome refusal(const std::string& code) { return Outcome::refusal(code); }

// Fetches, parses and verifies in that order, and passes on the code of the first step that fails.
UpdateStep<Manifest> fetch_release_manifest(const ReleaseSettings& settings) {
  std::string body;
  TransferStop stopped = release_get(
      settings, settings.origin + "/official-releases/stable.json", {"Cache-Control: no-cache"},
      [](const AnswerHead& head) -> TransferStop {
        // Redirects are not followed, so a 3xx answer ends here as well, before any body is read.
        if (head.status < 200 || head.status > 299) return "update_network";
        return std::nullopt;
      },
      [&](std::string_view chunk) -> TransferStop {
        // Tested before the append, so body does not grow past the limit even when the server
        // states no length.
        if (body.size() + chunk.size() > kManifestLimit) return "update_invalid";
        body.append(chunk);
        return std::nullopt;
      });
  if (stopped) return UpdateStep<Manifest>::failure(*stopped);
  UpdateStep<json> read = read_release_manifest(body);
  if (!read.ok()) return UpdateStep<Manifest>::failure(read.error());
  json envelope = std::move(read.value());
  UpdateStep<json> payload = verify_release_manifest(envelope, settings.public_key_der);
  if (!payload.ok()) return UpdateStep<Manifest>::failure(payload.error());
  return UpdateStep<Manifest>::of({std::move(envelope), std::move(payload.value())});
}

// Needs a verified payload, since reading the version as a string would throw on another type.
// Equal versions answer false.
bool newer_than_running(const json& payload, const ReleaseSettings& settings) {
  std::optional<Version> release = parse_version(payload["version"].get<std::string>());
  std::optional<Version> running = parse_version(settings.running_version);
  return release && running && *release > *running;
}

// The package's path in the update folder, named by the entry.
UpdateStep<std::filesystem::path> package_path(FileSystem& fs, const json& entry) {
  UpdateStep<std::filesystem::path> folder = updates_folder(fs);
  if (!folder.ok()) return folder;
  auto name = entry.find("fileName");
  if (name == entry.end() || !name->is_string()) return UpdateStep<std::filesystem::path>::failure("update_invalid");
  return UpdateStep<std::filesystem::path>::of(folder.value() / name->get<std::string>());
}

// Any stat failure counts as a missing file of size 0; exists tells that apart from a file that is
// empty.
std::uint64_t file_size(FileSystem& fs, const std::filesystem::path& path, bool& exists) {
  FileInfo info;
  exists = fs.stat(path, info).ok();
  return exists ? info.size : 0;
}

// The partial file holds a prefix of the package; anything that can no
// longer be completed is deleted, anything that can is kept to resume.
struct Resume {
  // Bytes already in the partial file. complete means that the partial file was proved and already
  // renamed to the package.
  std::uint64_t offset = 0;
  bool complete = false;
};

// With a total of 1000, a partial file of 400 bytes resumes at 400 and one of 1200 is deleted and
// starts at 0. One of exactly 1000 is hashed, then either renamed to the package or deleted. The
// length alone decides to resume; the content is proved by the digest once the file is full.
UpdateStep<Resume> resume_point(FileSystem& fs, const std::filesystem::path& partial, const std::filesystem::path& package,
                                const json& entry, std::uint64_t total) {
  bool exists = false;
  std::uint64_t offset = file_size(fs, partial, exists);
  if (!exists) return UpdateStep<Resume>::of({0, false});
  if (offset > total) {
    if (!fs.remove(partial).ok()) return UpdateStep<Resume>::failure("update_storage");
    return UpdateStep<Resume>::of({0, false});
  }
  if (offset < total) return UpdateStep<Resume>::of({offset, false});
  // A full-size partial file can remain when an earlier run ended between the last write and the
  // rename.
  UpdateStep<std::string> digest = sha256_file_hex(fs, partial);
  if (!digest.ok()) return UpdateStep<Resume>::failure(digest.error());
  if (digest.value() == release_digest(entry)) {
    if (!fs.rename(partial, package).ok()) return UpdateStep<Resume>::failure("update_storage");
    return UpdateStep<Resume>::of({total, true});
  }
  if (!fs.remove(partial).ok()) return UpdateStep<Resume>::failure("update_storage");
  return UpdateStep<Resume>::of({0, false});
}

// Offset 400 of 1000 gives "bytes 400-999/1000", since the last position is inclusive. The total
// must be at least 1, which select_release ensures.
std::string expected_range(std::uint64_t offset, std::uint64_t total) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(total - 1) + "/" + std::to_string(total);
}

// Accepts tabs and the ASCII characters from space to 126; empty text passes.
bool printable(const std::string& text) {
  for (char c : text) {
    if (!(c == ' ' || c == '\t' || (c > ' ' && c < 127))) return false;
  }
  return true;
}

// Streams the package into the partial file from the resume point on.
std::optional<std::string> transfer_package(FileSystem& fs, const ReleaseSettings& settings, const json& entry,
                                            const std::filesystem::path& partial, std::uint64_t offset,
                                            std::uint64_t total, const UpdateHooks& hooks) {
  // A compressed answer would make the received bytes and stated length differ from the package's,
  // so the resume offset and size checks would not fit.
  std::vector<std::string> headers{"Accept-Encoding: identity"};
  if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
  std::unique_ptr<WritableFile> out;
  bool overflowed = false;
  // Both callbacks change the local offset, which always counts the bytes the partial file should
  // hold. The head callback opens the file, so it must run before the first chunk.
  TransferStop stopped = release_get(
      settings, entry["url"].get<std::string>(), headers,
      [&](const AnswerHead& head) -> TransferStop {
        // A 200 carries the whole package even if a range was asked for, so writing starts again
        // from the beginning.
        if (head.status == 200) {
          offset = 0;
        } else if (head.status == 206 && offset > 0) {
          auto range = head.headers.find("content-range");
          // Appending is right only if the server sends exactly the missing part, so the range
          // must match to the last character.
          if (range == head.headers.end() || !printable(range->second) || range->second != expected_range(offset, total)) {
            return "update_integrity";
          }
        } else {
          return "update_network";
        }
        // A stated length must complete the package: from offset 400 of 1000 it has to be 600.
        // This is checked before the partial file is opened.
        if (head.length && offset + *head.length != total) return "update_integrity";
        Status opened = offset > 0 ? fs.open_for_append(partial, out) : fs.open_for_write(partial, out);
        if (!opened.ok()) return "update_storage";
        if (hooks.progress) hooks.progress(offset, total);
        return std::nullopt;
      },
      [&](std::string_view chunk) -> TransferStop {
        if (offset + chunk.size() > total) {
          // Tells this stop from the head callback's "update_integrity" answers, after which the
          // partial file is left alone and out was not opened.
          overflowed = true;
          return "update_integrity";
        }
        if (!out->write(chunk).ok()) return "update_storage";
        offset += chunk.size();
        if (hooks.progress) hooks.progress(offset, total);
        return std::nullopt;
      });
  if (overflowed) {
    out->close();
    fs.remove(partial);
    return "update_integrity";
  }
  // The partial file is kept here, so the next download can resume from what was written.
  if (stopped) return stopped;
  // The head callback ran without stopping, so out is open. The data is synced before the file is
  // renamed to the package name.
  if (!out->sync().ok()) return "update_storage";
  if (!out->close().ok()) return "update_storage";
  // The body ended early without a transport error; the partial file stays for a later resume.
  if (offset != total) return "update_network";
  return std::nullopt;
}

// The whole file is hashed from disk, including bytes left by earlier runs, because the transfer
// checks only lengths.
std::optional<std::string> prove_and_publish(FileSystem& fs, const std::filesystem::path& partial,
                                             const std::filesystem::path& package, const json& entry) {
  UpdateStep<std::string> digest = sha256_file_hex(fs, partial);
  if (!digest.ok()) return digest.error();
  if (digest.value() != release_digest(entry)) {
    // A full file with a wrong digest cannot be resumed, so it is dropped and the next download
    // starts from nothing.
    fs.remove(partial);
    return "update_integrity";
  }
  bool exists = false;
  file_size(fs, package, exists);
  // A package already under this name did not match the entry, or the download would have been
  // skipped, so it is cleared before the rename.
  if (exists && !fs.remove(package).ok()) return "update_storage";
  if (!fs.rename(partial, package).ok()) return "update_storage";
  return std::nullopt;
}

}  // namespace

Outcome check_update(FileSystem& fs, const ReleaseSettings& settings) {
  UpdateStep<Manifest> manifest = fetch_release_manifest(settings);
  if (!manifest.ok()) return refusal(manifest.error());
  const json& payload = manifest.value().payload;
  const json not_newer = {{"available", false}, {"channel", "site"}, {"currentVersion", settings.running_version}};
  // Asked before select_release, which would turn the ordinary case of no newer release into a
  // refusal.
  if (!newer_than_running(payload, settings)) return Outcome::answer(not_newer);

  UpdateStep<json> entry = select_release(payload, settings);
  if (!entry.ok()) return refusal(entry.error());
  UpdateStep<std::filesystem::path> package = package_path(fs, entry.value());
  if (!package.ok()) return refusal(package.error());
  // A payload without notes gives null. The version and syncProtocol members were checked with the
  // signature, and "ready" says whether the package on disk already matches the entry.
  return Outcome::answer({{"available", true},
                          {"channel", "site"},
                          {"version", payload["version"]},
                          {"currentVersion", settings.running_version},
                          {"notes", payload.value("notes", json())},
                          {"bytes", entry.value()["bytes"]},
                          {"ready", matches_release_file(fs, package.value(), entry.value())},
                          {"syncProtocol", payload["syncProtocol"]}});
}

Outcome download_update(FileSystem& fs, const ReleaseSettings& settings, const std::string& version,
                        const UpdateHooks& hooks) {
  std::unique_ptr<BusyGuard> busy = BusyGuard::take();
  if (!busy) return refusal("update_busy");
  UpdateStep<Manifest> manifest = fetch_release_manifest(settings);
  if (!manifest.ok()) return refusal(manifest.error());
  // The caller names the version it wants. If the published release has changed since it was
  // shown, nothing is downloaded.
  if (manifest.value().payload["version"] != version) return refusal("update_changed");
  UpdateStep<json> selected = select_release(manifest.value().payload, settings);
  if (!selected.ok()) return refusal(selected.error());
  const json& entry = selected.value();
  UpdateStep<std::filesystem::path> package = package_path(fs, entry);
  if (!package.ok()) return refusal(package.error());

  // A matching package skips the transfer, but the pending file below is still written, since
  // installation needs it.
  if (!matches_release_file(fs, package.value(), entry)) {
    const std::filesystem::path partial = sibling(package.value(), "partial");
    const std::uint64_t total = entry["bytes"].get<std::uint64_t>();
    UpdateStep<Resume> resume = resume_point(fs, partial, package.value(), entry, total);
    if (!resume.ok()) return refusal(resume.error());
    if (!resume.value().complete) {
      // The transfer leaves a partial file of the right length; only the digest check that follows
      // gives it the package name.
      if (auto failed = transfer_package(fs, settings, entry, partial, resume.value().offset, total, hooks)) {
        return refusal(*failed);
      }
      if (auto failed = prove_and_publish(fs, partial, package.value(), entry)) return refusal(*failed);
    }
  }
  // Written last, so that the pending file is replaced only after this release's package has
  // matched its digest.
  UpdateStep<std::filesystem::path> folder = updates_folder(fs);
  if (!folder.ok()) return refusal(folder.error());
  if (Problem failed = write_local_json(fs, folder.value() / kPendingFile, signed_members(manifest.value().envelope))) {
    return refusal(*failed);
  }
  return Outcome::answer({{"ready", true}, {"version", version}});
}

Outcome install_update(FileSystem& fs, const ReleaseSettings& settings, const std::string& version, bool consent,
                       const UpdateHooks& hooks) {
  if (!consent) return refusal("update_consent");
  // Held until the function returns, so no download can replace the package while it is being
  // checked and started.
  std::unique_ptr<BusyGuard> busy = BusyGuard::take();
  if (!busy) return refusal("update_busy");
  UpdateStep<std::filesystem::path> folder = updates_folder(fs);
  if (!folder.ok()) return refusal(folder.error());
  LocalRead pending = read_local_json(fs, folder.value() / kPendingFile);
  if (!pending.ok()) return refusal(pending.error());
  // No pending file means that no download has finished yet.
  if (!pending.value()) return refusal("update_download_first");
  // The file may have changed on disk since the download, so the signature is proved again;
  // select_release below also compares with the version running now.
  UpdateStep<json> payload = verify_release_manifest(*pending.value(), settings.public_key_der);
  if (!payload.ok()) return refusal(payload.error());
  if (payload.value()["version"] != version) return refusal("update_changed");
  UpdateStep<json> entry = select_release(payload.value(), settings);
  if (!entry.ok()) return refusal(entry.error());
  UpdateStep<std::filesystem::path> package = package_path(fs, entry.value());
  if (!package.ok()) return refusal(package.error());

  // Size and digest come from the verified entry, and the installer step hashes the package itself
  // rather than relying on the check made at download.
  if (auto failed = start_verified_installer(package.value(), entry.value()["bytes"].get<std::uint64_t>(),
                                             release_digest(entry.value()))) {
    return refusal(*failed);
  }
  // Asked for only once the installer has started; after any refusal above the program keeps
  // running. The hook is optional.
  if (hooks.request_exit) hooks.request_exit();
  return Outcome::answer({{"installerStarted", true}});
}

}  // namespace ondrix::updates
