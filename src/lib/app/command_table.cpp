/*
 * Builds the table the command router serves. An entry ties a name to a pool and to a short body
 * that reads its arguments, calls the code doing the work, such as the store or the updater, and
 * returns that outcome. Loads and successful saves of the company also note its language, while
 * the attachment bodies go through the cost lock first.
 */
#include "lib/app/command_table.h"

#include "dialog_language.h"

#include "cost_access/cost_access.h"
#include "lib/attachments/attachment_store.h"
#include "lib/connect/connect_action.h"
#include "lib/device/device_record.h"
#include "lib/files/local_folder.h"
#include "lib/app/application_store.h"
#include "lib/support/support_request.h"
#include "lib/support/support_store.h"
#include "shell.h"
#include "updates/update_commands.h"

namespace ondrix {
namespace {

// What each command's short texts are at most: an operation's name, a cost
// code of 128 characters of up to four bytes, and a release's version. (An
// attachment's key and bytes have the attachment store's own limits.)
constexpr std::size_t kMostOperation = 64;
constexpr std::size_t kMostCostCode = 128 * 4;
constexpr std::size_t kMostVersion = 64;

// The attachments are refused, before anything else, while costs are hidden.
Outcome put_attachment(const std::string& id, const std::string& base64) {
  if (Problem hidden = cost_access().guard()) return Outcome::refusal(*hidden);
  return attachment_put(posix_file_system(), id, base64);
}

Outcome get_attachment(const std::string& id) {
  if (Problem hidden = cost_access().guard()) return Outcome::refusal(*hidden);
  return attachment_get(posix_file_system(), id);
}

Outcome check_attachments(const nlohmann::json& ids) {
  // Asked once for the whole list; attachment_check then stops at the first identifier that fails.
  if (Problem hidden = cost_access().guard()) return Outcome::refusal(*hidden);
  return attachment_check(posix_file_system(), ids);
}

// Shared by the download and install commands. Progress goes out as an event, and request_exit is
// handed over as it is, so the update code, not this table, chooses when to call it.
updates::UpdateHooks update_hooks() {
  return {
      .progress = [](std::uint64_t downloaded, std::uint64_t total) {
        emit_event("ondrix-update-progress", {{"downloaded", downloaded}, {"total", total}});
      },
      .request_exit = request_exit,
  };
}

}  // namespace

// Names must differ from one another: the router keeps the first entry of a repeated name and
// drops the later one without an error.
std::vector<Command> application_commands(const ServiceSettings& service) {
  return {
      {"load_snapshot", Pool::Blocking,
       [](const Arguments&) {
         Outcome loaded = snapshot_store().load();
         // A refused load leaves the noted language as it was.
         if (!loaded.ok()) return loaded;
         // An answer given as text is never parsed for its language alone.
         if (!loaded.text()) document_actions::note_page_language(loaded.value());
         else document_actions::note_page_language({{"lang", snapshot_store().held_member("lang")}});
         return loaded;
       }},
      {"save_snapshot", Pool::Blocking,
       [](Arguments& args) {
         // value() throws on anything but an object, so a snapshot of another kind gets a null
         // language here and is left for the store to judge.
         nlohmann::json snapshot = args.take_stored_value("snapshot");
         // Only the language is kept aside: the company itself moves into the store uncopied.
         const nlohmann::json language = {{"lang", snapshot.is_object() ? snapshot.value("lang", nlohmann::json()) : nullptr}};
         // The snapshot is moved away here, so its language has to be read before this call. It is
         // noted only after the save succeeds, so a refused save does not change it.
         Outcome saved = snapshot_store().save(std::move(snapshot));
         if (saved.ok()) document_actions::note_page_language(language);
         return saved;
       }},
      {"save_snapshot_changes", Pool::Blocking,
       [](Arguments& args) {
         // find gives end() on a value that is not an object, so changes of another kind still
         // reach save_changes instead of throwing here.
         nlohmann::json changes = args.take_stored_value("changes");
         // A language the page did not set is unchanged, and a missing one notes nothing.
         const auto set = changes.find("set");
         // Changes of {"set": {"lang": "en"}} give {"lang": "en"}; changes without a "set" object
         // give {"lang": null}.
         const nlohmann::json language = {
             {"lang", set != changes.end() && set->is_object() ? set->value("lang", nlohmann::json()) : nullptr}};
         // set is an iterator into changes and must not be used once changes has moved.
         Outcome saved = snapshot_store().save_changes(std::move(changes));
         if (saved.ok()) document_actions::note_page_language(language);
         return saved;
       }},
      {"clear_snapshot", Pool::Worker, [](const Arguments&) { return snapshot_store().clear(); }},
      {"restore_snapshot", Pool::Worker,
       [](Arguments& args) { return snapshot_store().restore(args.take_stored_value("snapshot")); }},
      {"recover_snapshot", Pool::Worker,
       [](Arguments& args) { return snapshot_store().recover(args.take_stored_value("snapshot")); }},
      {"device_info", Pool::Worker, [](const Arguments&) { return device_info(posix_file_system()); }},
      {"local_folder_status", Pool::Worker,
       [](const Arguments&) {
         // A failed check is refused with its own text, so the page cannot take it for an answer
         // of readOnly false.
         Fallible<bool> read_only = local_folder_read_only(posix_file_system());
         if (!read_only.ok()) return Outcome::refusal(read_only.error());
         return Outcome::answer({{"readOnly", read_only.value()}});
       }},
      {"cost_access", Pool::Worker,
       [](const Arguments& args) { return cost_access().command(args.text("operation", kMostOperation), args.text("pin", kMostCostCode)); }},
      {"attachment_put", Pool::Worker,
       [](Arguments& args) { return put_attachment(args.text("id"), args.take_text("dataBase64")); }},
      {"check_update", Pool::Blocking,
       [](const Arguments&) { return updates::check_update(posix_file_system(), updates::official_release_settings()); }},
      {"download_update", Pool::Blocking,
       [](const Arguments& args) {
         // The updater gets the official release settings, not the service given to
         // application_commands: a caller that points the commands at another online service
         // leaves updates where they were.
         return updates::download_update(posix_file_system(), updates::official_release_settings(),
                                         args.text("version", kMostVersion), update_hooks());
       }},
      {"install_update", Pool::Blocking,
       [](const Arguments& args) {
         // The page's consent is only passed on here; acting on it is left to install_update.
         return updates::install_update(posix_file_system(), updates::official_release_settings(),
                                        args.text("version", kMostVersion), args.boolean("consent"), update_hooks());
       }},
      {"attachment_get", Pool::Worker,
       [](const Arguments& args) { return get_attachment(args.text("id")); }},
      {"attachment_check", Pool::Worker,
       [](const Arguments& args) { return check_attachments(args.value("ids")); }},
      {"support_load", Pool::Worker, [](const Arguments&) { return support_load(posix_file_system()); }},
      // The support store the page keeps comes back whole, as deep as the file
      // an earlier version may have written.
      {"support_save", Pool::Worker,
       [](Arguments& args) { return support_save(posix_file_system(), args.take_stored_value("value")); }},
      {"support_request", Pool::Worker,
       [service](const Arguments& args) {
         // service is captured by value because this body runs long after application_commands has
         // returned, when the caller's settings may be gone.
         return support_request(posix_file_system(), service, args.text("operation", kMostOperation), args.value("data"));
       }},
      {"connect_status", Pool::Worker, [](const Arguments&) { return connect_status(posix_file_system()); }},
      {"connect_action", Pool::Worker,
       [service](const Arguments& args) {
         return connect_action(posix_file_system(), service, args.text("operation", kMostOperation), args.value("data"));
       }},
  };
}

}  // namespace ondrix
