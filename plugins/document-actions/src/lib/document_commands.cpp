#include "document_commands.h"

#include "action_texts.h"
#include "lib/base/base64.h"
#include "lib/base/fallible.h"
#include "lib/json/json_depth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace ondrix::document_actions {
namespace {

constexpr std::array<const char*, 3> kAcceptedKinds = {"application/pdf", "image/jpeg", "image/png"};

// Compared byte for byte: "image/JPEG" and "image/jpg" are refused.
bool accepted_kind(const std::string& mime_type) {
  return std::any_of(kAcceptedKinds.begin(), kAcceptedKinds.end(),
                     [&](const char* kind) { return mime_type == kind; });
}

// The file and its proposed name, read in the order every command shares;
// the title is read so that a mistyped one is refused, and goes no further.
struct FileArguments {
  std::string data_base64;
  std::string file_name;
  std::optional<std::string> mime_type;
};

FileArguments read_file(Arguments& args, bool with_kind) {
  FileArguments file;
  file.data_base64 = args.take_text("dataBase64");
  file.file_name = args.text("fileName");
  if (with_kind) file.mime_type = args.text("mimeType");
  args.optional_text("title");
  return file;
}

CommandStep request(FileArguments file, Action action) {
  return DocumentActionRequest{std::move(file.data_base64), std::move(file.file_name), std::move(file.mime_type),
                               action};
}

CommandStep typed_file(Arguments& args, Action action) {
  FileArguments file = read_file(args, true);
  if (!accepted_kind(*file.mime_type)) return Outcome::refusal(texts::kForbiddenKind);
  return request(std::move(file), action);
}

// What a backup's top level holds, read as the parser passes it by: a whole
// company is never built as a tree only to look at two of its keys. A backup
// nested deeper than any outside JSON may be could never be restored.
class BackupShape final : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class Kind { None, Number, Array, Other };

  bool ondrix() const { return top_object_ && docs_ == Kind::Array && schema_ == Kind::Number; }

  bool null() override { return member(Kind::Other); }
  bool boolean(bool) override { return member(Kind::Other); }
  bool number_integer(number_integer_t) override { return member(Kind::Number); }
  bool number_unsigned(number_unsigned_t) override { return member(Kind::Number); }
  bool number_float(number_float_t, const string_t&) override { return member(Kind::Number); }
  bool string(string_t&) override { return member(Kind::Other); }
  bool binary(binary_t&) override { return member(Kind::Other); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_object_ = true;
    member(Kind::Other);
    return ++depth_ <= kOutsideJsonDepth;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    member(Kind::Array);
    return ++depth_ <= kOutsideJsonDepth;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A repeated key counts by its last value, as when the file is read whole.
  bool member(Kind kind) {
    if (depth_ != 1) return true;
    if (key_ == "docs") docs_ = kind;
    if (key_ == "schemaVersion") schema_ = kind;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_object_ = false;
  std::string key_;
  Kind docs_ = Kind::None;
  Kind schema_ = Kind::None;
};

// A backup is checked for what a restore needs before the user is asked where
// to keep it; the decoded copy is dropped before the action decodes again.
Problem backup_problem(const std::string& data_base64) {
  if (data_base64.size() > kBackupTextLimit) return texts::kBackupTooLarge;
  std::optional<std::string> bytes = base64_decode(data_base64);
  if (!bytes) return texts::kBackupUnreadable;
  BackupShape shape;
  if (!nlohmann::json::sax_parse(*bytes, &shape)) return texts::kBackupInvalid;
  if (!shape.ondrix()) return texts::kBackupNotOndrix;
  return std::nullopt;
}

CommandStep save_backup(Arguments& args) {
  std::string data_base64 = args.take_text("dataBase64");
  std::string file_name = args.text("fileName");
  if (Problem problem = backup_problem(data_base64)) return Outcome::refusal(*problem);
  return DocumentActionRequest{std::move(data_base64), std::move(file_name), "application/json", Action::Save};
}

}  // namespace

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = {"save_pdf",      "print_pdf",   "share_pdf",   "save_file",
                                                 "open_document", "save_backup", "sync_network"};
  return names;
}

CommandStep prepare_command(const std::string& command, Arguments args) {
  if (command == "save_pdf") return request(read_file(args, false), Action::Save);
  if (command == "print_pdf") return request(read_file(args, false), Action::Print);
  if (command == "share_pdf") {
    read_file(args, false);
    return Outcome::refusal(texts::kShareUseDownload);
  }
  if (command == "open_document") return typed_file(args, Action::Open);
  if (command == "save_file") return typed_file(args, Action::Save);
  if (command == "save_backup") return save_backup(args);
  if (command == "sync_network") {
    args.boolean("enabled");
    return Outcome::answer({{"ready", true}});
  }
  return Outcome::refusal("Command " + command + " not found");
}

}  // namespace ondrix::document_actions
