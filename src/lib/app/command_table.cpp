#include "lib/app/command_table.h"

#include "lib/attachments/attachment_store.h"
#include "lib/device/device_record.h"
#include "lib/store/snapshot_store.h"

namespace ondrix {

std::vector<Command> application_commands() {
  return {
      {"load_snapshot", Pool::Blocking, [](const Arguments&) { return snapshot_store().load(); }},
      {"save_snapshot", Pool::Blocking,
       [](const Arguments& args) { return snapshot_store().save(args.value("snapshot")); }},
      {"clear_snapshot", Pool::Worker, [](const Arguments&) { return snapshot_store().clear(); }},
      {"restore_snapshot", Pool::Worker,
       [](const Arguments& args) { return snapshot_store().restore(args.value("snapshot")); }},
      {"device_info", Pool::Worker, [](const Arguments&) { return device_info(posix_file_system()); }},
      {"attachment_put", Pool::Worker,
       [](const Arguments& args) {
         return attachment_put(posix_file_system(), args.text("id"), args.text("dataBase64"));
       }},
      {"attachment_get", Pool::Worker,
       [](const Arguments& args) { return attachment_get(posix_file_system(), args.text("id")); }},
  };
}

}  // namespace ondrix
