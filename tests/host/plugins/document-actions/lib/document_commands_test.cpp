/*
 * Tests the document commands at two levels. step_of calls prepare_command directly and turns its
 * result into one line of text, so that tables can compare refusals, ready answers and desktop
 * requests alike. Harness and call go through the whole plugin instead, with its two executors
 * replaced by lambdas that run a job at once or drop it. The tables fix the order of the checks as
 * well as their texts, because the first fault found decides the answer.
 */
#include "document_commands.h"

#include "plugin.h"
#include "support/answers.h"
#include "lib/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrix::document_actions {
namespace {

using nlohmann::json;

const std::string kPdf = base64_encode("%PDF-1.7 small");

// What a command made of its arguments, as one text: its refusal, its
// answer, or the request it hands to the desktop action.
std::string step_of(const std::string& command, json args) {
  // Taken before args is moved into the payload. A value that is missing or not a string gives an
  // empty text here; a start of 64 characters is enough for the comparison below and keeps huge
  // backups cheap.
  const std::string sent = args.value("dataBase64", json()).is_string() ? args["dataBase64"].get<std::string>().substr(0, 64) : "";
  Payload payload{false, std::move(args)};
  try {
    CommandStep step = prepare_command(command, Arguments(command, payload));
    // An Outcome means the command is settled without the desktop action, either with a value or
    // with a refusal.
    if (const auto* outcome = std::get_if<Outcome>(&step)) {
      return outcome->ok() ? "answer " + outcome->value().dump() : outcome->error();
    }
    const auto& request = std::get<DocumentActionRequest>(step);
    // Anything other than Save and Open is shown as "print".
    const char* action = request.action == Action::Save ? "save" : request.action == Action::Open ? "open" : "print";
    // "-" marks a request without a MIME type. The marker at the end appears when the first 64
    // characters handed on differ from those sent.
    return std::string(action) + " " + request.file_name + " " + request.mime_type.value_or("-") +
           (request.data_base64.substr(0, 64) == sent ? "" : " (text changed)");
  } catch (const ArgumentRefusal& refusal) {
    // Missing keys and wrong types arrive as exceptions, and their text is compared like any other
    // refusal.
    return refusal.what();
  }
}

// Rows with two faults show the order of reading: with no dataBase64 and a numeric fileName, the
// missing text is what gets reported.
TEST(DocumentCommands, ReadTheirArgumentsInOrderAndCheckTheKind) {
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string step;
  };
  const json pdf = {{"dataBase64", kPdf}, {"fileName", "a.pdf"}};
  // Takes args by value, so each row changes a copy and pdf stays the same for the next one.
  auto with = [](json args, const char* key, json value) {
    args[key] = std::move(value);
    return args;
  };
  // MIME types are compared exactly, so capitals, a trailing space or "image/jpg" are refused. A
  // title may be absent or null but not of another type, and print_pdf does not read mimeType at
  // all, hence its "-".
  for (const Case& c : std::vector<Case>{
           {"save without anything", "save_pdf", json::object(), "command save_pdf missing required key dataBase64"},
           {"the text comes before the name", "save_pdf", {{"fileName", 5}},
            "command save_pdf missing required key dataBase64"},
           {"save without a name", "save_pdf", {{"dataBase64", kPdf}}, "command save_pdf missing required key fileName"},
           {"a text given as a number", "save_pdf", with(pdf, "dataBase64", 12),
            "invalid args `dataBase64` for command `save_pdf`: invalid type: integer `12`, expected a string"},
           {"a name given as null", "print_pdf", with(pdf, "fileName", nullptr),
            "invalid args `fileName` for command `print_pdf`: invalid type: null, expected a string"},
           {"a title that is not a text", "save_pdf", with(pdf, "title", json::array()),
            "invalid args `title` for command `save_pdf`: invalid type: sequence, expected a string"},
           {"save with a title", "save_pdf", with(pdf, "title", "Facture FAC-1"), "save a.pdf -"},
           {"save without a title", "save_pdf", pdf, "save a.pdf -"},
           {"save with a null title", "save_pdf", with(pdf, "title", nullptr), "save a.pdf -"},
           {"print ignores a MIME type", "print_pdf", with(pdf, "mimeType", "image/png"), "print a.pdf -"},
           {"open without a MIME type", "open_document", pdf, "command open_document missing required key mimeType"},
           {"open a PDF", "open_document", with(pdf, "mimeType", "application/pdf"), "open a.pdf application/pdf"},
           {"open a JPEG", "open_document", with(pdf, "mimeType", "image/jpeg"), "open a.pdf image/jpeg"},
           {"JPEG written jpg", "open_document", with(pdf, "mimeType", "image/jpg"), "Format de fichier interdit"},
           {"PNG in capitals", "save_file", with(pdf, "mimeType", "image/PNG"), "Format de fichier interdit"},
           {"a MIME type with a space", "save_file", with(pdf, "mimeType", "image/png "), "Format de fichier interdit"},
           {"save a PNG-typed file", "save_file", with(pdf, "mimeType", "image/png"), "save a.pdf image/png"},
           {"the MIME type is read before the title", "save_file", with(with(pdf, "mimeType", 1), "title", 2),
            "invalid args `mimeType` for command `save_file`: invalid type: integer `1`, expected a string"},
           {"share never starts anything", "share_pdf", pdf,
            "Utilisez le fichier téléchargé pour le partage Windows."},
           {"share without a name", "share_pdf", {{"dataBase64", "not base64"}},
            "command share_pdf missing required key fileName"},
           {"network ready whatever it is told", "sync_network", {{"enabled", false}}, "answer {\"ready\":true}"},
           {"network without its flag", "sync_network", json::object(),
            "command sync_network missing required key enabled"},
           {"network flag given as text", "sync_network", {{"enabled", "true"}},
            "invalid args `enabled` for command `sync_network`: invalid type: string \"true\", expected a boolean"},
       }) {
    EXPECT_EQ(step_of(c.command, c.args), c.step) << c.name;
  }
}

// Each refusal text tells how far the check got: "illisible" for Base64 that does not decode,
// "Sauvegarde invalide" for bytes that do not parse as JSON, and "Sauvegarde ONDRIX invalide" for
// JSON without a docs array and a numeric schemaVersion at the top level.
TEST(DocumentCommands, CheckABackupBeforeAskingWhereToKeepIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string step;
  };
  // The outer object counts as a level: with 511 arrays inside it the depth is 512, which passes,
  // and one array more makes 513, which is refused. Accepted rows show application/json although
  // the call names no MIME type, so the command sets it itself.
  for (const Case& c : std::vector<Case>{
           {"a company with no documents", base64_encode(R"({"docs":[],"schemaVersion":9})"),
            "save ondrix.json application/json"},
           {"schema version as text", base64_encode(R"({"docs":[],"schemaVersion":"9"})"), "Sauvegarde ONDRIX invalide"},
           {"documents as an object", base64_encode(R"({"docs":{},"schemaVersion":9})"), "Sauvegarde ONDRIX invalide"},
           {"no documents", base64_encode(R"({"schemaVersion":9})"), "Sauvegarde ONDRIX invalide"},
           {"no schema version", base64_encode(R"({"docs":[]})"), "Sauvegarde ONDRIX invalide"},
           {"an array", base64_encode(R"([{"docs":[],"schemaVersion":9}])"), "Sauvegarde ONDRIX invalide"},
           {"the keys one level down", base64_encode(R"({"company":{"docs":[],"schemaVersion":9}})"),
            "Sauvegarde ONDRIX invalide"},
           {"a repeated key counts by its last value", base64_encode(R"({"docs":{},"schemaVersion":9,"docs":[1]})"),
            "save ondrix.json application/json"},
           {"bytes that are not JSON", base64_encode("%PDF-1.7"), "Sauvegarde invalide"},
           {"JSON cut short", base64_encode(R"({"docs":[)"), "Sauvegarde invalide"},
           {"text that is not UTF-8", base64_encode("{\"docs\":[],\"schemaVersion\":9,\"x\":\"\xff\"}"),
            "Sauvegarde invalide"},
           {"a member 512 levels deep", base64_encode(R"({"docs":[],"schemaVersion":9,"x":)" + std::string(511, '[') +
                                                        std::string(511, ']') + "}"),
            "save ondrix.json application/json"},
           {"a member 513 levels deep", base64_encode(R"({"docs":[],"schemaVersion":9,"x":)" + std::string(512, '[') +
                                                        std::string(512, ']') + "}"),
            "Sauvegarde invalide"},
           {"not Base64", "eyJk b2Nz", "Sauvegarde illisible"},
           {"Base64 without padding", "e30", "Sauvegarde illisible"},
       }) {
    EXPECT_EQ(step_of("save_backup", {{"dataBase64", c.text}, {"fileName", "ondrix.json"}}), c.step) << c.name;
  }
  // The generic argument refusals come before the backup texts, so a missing or numeric dataBase64
  // is worded as for the other commands.
  EXPECT_EQ(step_of("save_backup", {{"fileName", "x"}}), "command save_backup missing required key dataBase64");
  EXPECT_EQ(step_of("save_backup", {{"dataBase64", 1}, {"fileName", "x"}}),
            "invalid args `dataBase64` for command `save_backup`: invalid type: integer `1`, expected a string");
}

// 734,003,200 characters are 700 MiB of text: the limit is on the text's
// length, checked before anything is decoded.
TEST(DocumentCommands, RefuseABackupTextOverSevenHundredMebibytesUndecoded) {
  // One character over the limit, and '!' is outside the Base64 alphabet. Decoding first would
  // answer "illisible", so the size refusal proves that the length is looked at before the
  // content.
  json args = {{"dataBase64", std::string(734003201, '!')}, {"fileName", "x"}};
  EXPECT_EQ(step_of("save_backup", args), "Sauvegarde trop volumineuse");
  // Now exactly 734,003,200 characters: the length passes and the decoder is the one to refuse.
  args["dataBase64"].get_ref<std::string&>().pop_back();
  // Moved, as the text is no longer needed and a copy would take another 700 MiB.
  EXPECT_EQ(step_of("save_backup", std::move(args)), "Sauvegarde illisible");
}

// The plugin as the shell sees it: runs every step at once on the calling
// thread, or drops the blocking step without running it.
struct Harness {
  // Filled by the test's own action, not by the harness.
  std::vector<DocumentActionRequest> seen;
  // Read when a job is posted, so it also affects a plugin made earlier.
  bool drop_blocking = false;
  // The blocking lambda keeps a pointer to this harness, so the harness must outlive the plugin it
  // makes.
  Plugin make(DocumentAction action) {
    return plugin({.on_worker = [](Job job) { job(); },
                   .on_blocking_pool = [this](Job job) {
                     // When dropping, the job is destroyed without having run, as if the pool had
                     // gone away.
                     if (!drop_blocking) job();
                   },
                   .action = std::move(action)});
  }
};

// Sends one call from the window "main" and gives back its answer as JSON text, or its error text.
// A name the plugin does not take gives "not taken", and taken, when given, receives what handle
// returned.
std::string call(Plugin& plugin, const std::string& name, json args, bool* taken = nullptr) {
  Answers answers;
  Invoke invoke{name, "main", Payload{false, std::move(args)}, answers.reply_for(name)};
  bool took = plugin.handle(invoke);
  if (taken) *taken = took;
  // Returns before waiting, since the plugin leaves a call it does not take unanswered.
  if (!took) return "not taken";
  EXPECT_TRUE(answers.wait_for(1));
  const Outcome outcome = answers.all().front();
  return outcome.ok() ? outcome.value().dump() : outcome.error();
}

// Follows three calls through one plugin: one that reaches the action, one refused on its MIME
// type, and one whose name is not known.
TEST(DocumentActionsPlugin, HandsTheRequestToTheActionAndItsAnswerBack) {
  Harness harness;
  Plugin plugin = harness.make([&](const DocumentActionRequest& request) {
    harness.seen.push_back(request);
    return action_done("a.pdf");
  });
  EXPECT_EQ(call(plugin, "plugin:document-actions|save_pdf", {{"dataBase64", kPdf}, {"fileName", "a.pdf"}, {"title", "T"}}),
            R"({"fileName":"a.pdf","opened":true})");
  ASSERT_EQ(harness.seen.size(), 1u);
  // The whole Base64 text is compared here, where step_of looks at its start only.
  EXPECT_EQ(harness.seen[0].data_base64, kPdf);
  EXPECT_EQ(harness.seen[0].action, Action::Save);
  EXPECT_FALSE(harness.seen[0].mime_type);

  EXPECT_EQ(call(plugin, "plugin:document-actions|open_document",
                 {{"dataBase64", kPdf}, {"fileName", "a"}, {"mimeType", "image/jpg"}}),
            "Format de fichier interdit");
  // Still the one request from the first call.
  EXPECT_EQ(harness.seen.size(), 1u) << "a refused call never reaches the action";

  // Starts as true, so the false checked below can only come from handle.
  bool taken = true;
  call(plugin, "plugin:document-actions|Save_pdf", json::object(), &taken);
  EXPECT_FALSE(taken) << "names match exactly";
}

// Whether the action throws or its job is destroyed unrun, the caller still gets exactly this text
// instead of waiting without end.
TEST(DocumentActionsPlugin, AnActionThatEndsAbnormallyAnswersThatItWasInterrupted) {
  Harness harness;
  Plugin faulty = harness.make([](const DocumentActionRequest&) -> Outcome { throw std::runtime_error("fault"); });
  const json args = {{"dataBase64", kPdf}, {"fileName", "a.pdf"}};
  EXPECT_EQ(call(faulty, "plugin:document-actions|print_pdf", args), "Action Windows interrompue");

  harness.drop_blocking = true;
  // If the job did run, the answer would hold "never" and the comparison below would fail.
  Plugin dropped = harness.make([](const DocumentActionRequest&) { return action_done("never"); });
  EXPECT_EQ(call(dropped, "plugin:document-actions|save_pdf", args), "Action Windows interrompue");
}

}  // namespace
}  // namespace ondrix::document_actions
