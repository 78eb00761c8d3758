/*
 * Runs the save, open and print actions on real folders under /tmp, with a scripted desktop in
 * place of the dialog and the viewer and a file system that can fail a named step. A document
 * arrives as Base64 text and its decoded content is checked for a known kind. A save then writes
 * it to the path the dialog returned; opening and printing put it in a fresh private folder and
 * hand the file to the desktop. The tests compare the answer text, what the desktop was asked or
 * handed, and the files left on disk.
 */
#include "document_action.h"

#include "lib/base/base64.h"
#include "support/faulty_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ondrix::document_actions {
namespace {

namespace fs = std::filesystem;

// The opening bytes decide the kind; the rest is filler that makes the content recognizable.
const std::string kPdfBytes = "%PDF-1.7\nsmall document";
const std::string kPngBytes = "\x89PNG\r\n\x1a\nimage";

// A missing file reads as an empty string, so comparing it with the expected content fails without
// a separate check.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives the permission bits without the file type. lstat describes a link itself and not its
// target, and a path that does not exist gives 0 because the struct starts zeroed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Lists folders as well as files, at every depth. A folder that does not exist counts as empty;
// the iterator would throw on it.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  }
  return found;
}

// A desktop that answers as the test says and notes what it was asked.
struct ScriptedDesktop {
  // No path means a cancelled dialog, so a test that sets no choice gets a cancellation.
  SaveChoice choice = SaveChoice::of(std::nullopt);
  Problem hand_over_problem;
  std::vector<std::string> asked;
  std::vector<fs::path> handed;

  // The callbacks point back to this object, so it must outlive the Desktop. They read the choice
  // and the problem when called, not when parts() runs, and both file callbacks note their file in
  // the same list.
  Desktop parts() {
    return Desktop{
        [this](const std::string& name, SaveKind kind) {
          asked.push_back(name + (kind == SaveKind::Backup ? " backup" : kind == SaveKind::Document ? " document" : " any"));
          return choice;
        },
        [this](const fs::path& file) {
          handed.push_back(file);
          return hand_over_problem;
        },
        [this](const fs::path& file) {
          handed.push_back(file);
          return hand_over_problem;
        }};
  }
};

class DocumentActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ondrix-action-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only named here, not created: making this folder, with mode 0700, is part of what is tested.
    parent_ = root_ / "documents";
    chosen_ = root_ / "chosen";
    fs::create_directory(chosen_);
  }
  // remove_all deletes a link itself and does not descend into its target.
  void TearDown() override { fs::remove_all(root_); }

  Outcome run(const std::string& bytes, const std::string& file_name, Action action,
              std::optional<std::string> mime_type = std::nullopt) {
    // This object ends with the call, while a file handed to the desktop stays on disk for the
    // viewer.
    TemporaryDocuments temporary(files_, parent_);
    Desktop parts = desktop_.parts();
    return run_document_action({base64_encode(bytes), file_name, std::move(mime_type), action}, parts, files_,
                               temporary);
  }

  // Puts success and failure into one text. Members are sorted in the dump, so results can be
  // compared with literals.
  static std::string text_of(const Outcome& outcome) {
    return outcome.ok() ? outcome.value().dump() : outcome.error();
  }

  fs::path root_, parent_, chosen_;
  testing::FaultyFileSystem files_;
  ScriptedDesktop desktop_;
};

TEST_F(DocumentActionTest, RefusesWhatCannotBeDecodedOrIsNoKnownKind) {
  struct Case {
    const char* name;
    std::string data_base64;
    std::string text;
  };
  // The two texts mark two stages. "Fichier illisible" means the Base64 could not be decoded, and
  // even a line break between two groups of four is too much. "Fichier invalide" means the decoded
  // bytes are no accepted kind; an empty text decodes to no bytes and so ends there.
  for (const Case& c : std::vector<Case>{
           {"a line break in the text", base64_encode(kPdfBytes).insert(8, "\n"), "Fichier illisible"},
           {"not Base64 at all", "%PDF-1.7", "Fichier illisible"},
           {"a JSON file that is not a backup", base64_encode("{\"docs\":[]}"), "Fichier invalide"},
           {"two bytes", base64_encode("ab"), "Fichier invalide"},
           {"nothing", "", "Fichier invalide"},
       }) {
    TemporaryDocuments temporary(files_, parent_);
    Desktop parts = desktop_.parts();
    Outcome outcome = run_document_action({c.data_base64, "a.pdf", std::nullopt, Action::Open}, parts, files_, temporary);
    EXPECT_EQ(text_of(outcome), c.text) << c.name;
  }
  // A refusal comes before the desktop is involved and before the temporary folder is created.
  EXPECT_TRUE(desktop_.handed.empty());
  EXPECT_TRUE(entries_of(parent_).empty());
}

// "%PDF-" and a zero byte are "JVBERi0A"; every further three zero bytes are
// "AAAA". 524,288,000 bytes are those six, 174,762,664 groups of three and
// two more zeros ("AAA="); one byte more fills a last group.
TEST_F(DocumentActionTest, TakesFiveHundredMebibytesAndNotOneByteMore) {
  auto large_pdf = [](std::size_t groups, const char* tail) {
    std::string text = "JVBERi0A";
    // Head, groups and tail get their room at once, 699,050,668 characters in the first case.
    // Growing step by step would hold an old and a new copy of the text together.
    text.reserve(8 + groups * 4 + 4);
    for (std::size_t i = 0; i < groups; ++i) text += "AAAA";
    return text + tail;
  };
  // Bypasses run() because the text is already Base64, and moves it instead of copying several
  // hundred megabytes.
  auto save = [&](std::string text) {
    TemporaryDocuments temporary(files_, parent_);
    Desktop parts = desktop_.parts();
    return text_of(run_document_action({std::move(text), "big.pdf", std::nullopt, Action::Save}, parts, files_, temporary));
  };
  // The default choice cancels, so reaching the dialog proves the size was accepted without
  // writing such a file.
  EXPECT_EQ(save(large_pdf(174762664, "AAA=")), "Enregistrement annulé") << "the size passed";
  EXPECT_EQ(save(large_pdf(174762665, "")), "Fichier invalide");
  // Only the first document was offered: the larger one is refused before the dialog.
  EXPECT_EQ(desktop_.asked.size(), 1u);
}

TEST_F(DocumentActionTest, SavesUnderTheChosenNameOnceTheUserConfirms) {
  desktop_.choice = SaveChoice::of(chosen_ / "facture.pdf");
  // The answer carries the cleaned proposal, not the name the user picked. The space and "é" on
  // either side of the "t" become one dash each, which gives "--t--".
  EXPECT_EQ(text_of(run(kPdfBytes, "Facture été 2024.pdf", Action::Save)),
            R"({"fileName":"Facture--t--2024.pdf","opened":true})");
  EXPECT_EQ(desktop_.asked, std::vector<std::string>{"Facture--t--2024.pdf document"});
  EXPECT_EQ(bytes_of(chosen_ / "facture.pdf"), kPdfBytes);
  EXPECT_EQ(entries_of(chosen_).size(), 1u) << "nothing but the file";
  EXPECT_TRUE(entries_of(parent_).empty()) << "a save needs no temporary copy";

  // A PNG proposed as ".pdf" is offered with the extension its bytes give.
  desktop_.choice = SaveChoice::of(chosen_ / "facture.pdf");
  EXPECT_EQ(text_of(run(kPngBytes, "photo.pdf", Action::Save, "image/png")), R"({"fileName":"photo.png","opened":true})");
  // Only the proposed name gets the new extension. The path the user chose is used as it stands,
  // so PNG bytes end up under ".pdf".
  EXPECT_EQ(bytes_of(chosen_ / "facture.pdf"), kPngBytes) << "an existing file is replaced";

  desktop_.choice = SaveChoice::of(chosen_ / "copie.ondrix");
  // Unlike the JSON refused above, this one has a schemaVersion and comes with its type. It is
  // taken as a backup, and ".json" gives way to ".ondrix".
  EXPECT_EQ(text_of(run("{\"docs\":[],\"schemaVersion\":9}", "sauvegarde.json", Action::Save, "application/json")),
            R"({"fileName":"sauvegarde.ondrix","opened":true})");
  EXPECT_EQ(desktop_.asked.back(), "sauvegarde.ondrix backup");
}

TEST_F(DocumentActionTest, ASavedFileHasTheUsersOrdinaryModeAndAReplacedOneKeepsItsOwn) {
  // "earlier" is the mode of a file already at the chosen path; without a value there is none.
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<unsigned> earlier;
    unsigned saved;
  };
  // A new file gets 0666 less the umask: with 027 that is 0640. A replaced file keeps its mode
  // whatever the umask says, so 0664 survives 077 and 0600 is not widened by 022.
  const Case cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 027", 027, std::nullopt, 0640},
      {"new, umask 077", 077, std::nullopt, 0600},
      {"replacing a shared file", 077, 0664, 0664},
      {"replacing a private file", 022, 0600, 0600},
  };
  for (const Case& c : cases) {
    const fs::path target = chosen_ / "facture.pdf";
    // Removes the file of the case before, which would otherwise count as one to replace.
    fs::remove(target);
    // The mode at creation depends on the umask, so the exact one is set by chmod afterwards.
    if (c.earlier) {
      std::ofstream(target) << "earlier";
      ::chmod(target.c_str(), *c.earlier);
    }
    desktop_.choice = SaveChoice::of(target);
    // The umask belongs to the whole process. It is changed around the save only and restored
    // before the checks, so it cannot leak into later cases or tests.
    const mode_t before = ::umask(c.umask);
    Outcome saved = run(kPdfBytes, "facture.pdf", Action::Save);
    ::umask(before);
    EXPECT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(bytes_of(target), kPdfBytes) << c.name;
    EXPECT_EQ(mode_of(target), c.saved) << c.name;
  }
}

TEST_F(DocumentActionTest, ACancelledDialogAnswersSoAndLeavesNothingBehind) {
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Save)), "Enregistrement annulé");
  EXPECT_TRUE(entries_of(chosen_).empty());
  EXPECT_TRUE(entries_of(parent_).empty());

  // Only a cancelled dialog says "annulé": a dialog that could not be shown says why.
  desktop_.choice = SaveChoice::failure("Le service Windows n’a pas pu démarrer");
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Save)), "Le service Windows n’a pas pu démarrer");
}

TEST_F(DocumentActionTest, ACopyThatFailsLeavesTheChosenNameAsItWas) {
  std::ofstream(chosen_ / "a.pdf") << "the user's earlier file";
  desktop_.choice = SaveChoice::of(chosen_ / "a.pdf");
  // The new content takes the chosen name only with the rename, so a failure at any of these six
  // steps must leave the earlier file whole. All six give the same answer.
  for (const char* step : {"create", "write", "sync", "close", "chmod", "rename"}) {
    files_.fail(step);
    EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Save)),
              "Windows n’a pas pu ouvrir ou imprimer ce document. Téléchargez-le pour le consulter.")
        << step;
    EXPECT_EQ(bytes_of(chosen_ / "a.pdf"), "the user's earlier file") << step;
    EXPECT_EQ(entries_of(chosen_).size(), 1u) << "no partial file is left after a failed " << step;
  }
}

TEST_F(DocumentActionTest, OpensAndPrintsAPrivateCopyInAFreshFolder) {
  // The "../" is dropped from the proposed name, so the copy cannot land outside its own folder.
  EXPECT_EQ(text_of(run(kPdfBytes, "../facture.pdf", Action::Open)), R"({"fileName":"facture.pdf","opened":true})");
  EXPECT_EQ(text_of(run(kPdfBytes, "../facture.pdf", Action::Print)), R"({"fileName":"facture.pdf","opened":true})");
  ASSERT_EQ(desktop_.handed.size(), 2u);
  for (const fs::path& file : desktop_.handed) {
    EXPECT_EQ(file.filename(), "facture.pdf");
    // Exactly one folder lies between the file and the common parent.
    EXPECT_EQ(file.parent_path().parent_path(), parent_);
    EXPECT_EQ(bytes_of(file), kPdfBytes) << "the file stays for the viewer";
    // Readable by the owner alone, unlike a saved file, whose mode follows the umask or the file
    // it replaces.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  }
  EXPECT_NE(desktop_.handed[0].parent_path(), desktop_.handed[1].parent_path()) << "one fresh folder per file";
  EXPECT_EQ(mode_of(parent_), 0700u);

  desktop_.hand_over_problem = "Windows n’a pas pu ouvrir ou imprimer ce document. Téléchargez-le pour le consulter.";
  // The desktop's problem becomes the answer word for word, in place of "opened".
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Open)), *desktop_.hand_over_problem);
}

TEST_F(DocumentActionTest, NeverWritesIntoAFolderSomeoneElseCouldReach) {
  fs::create_directory(root_ / "elsewhere");
  // The link stands where the private folder should be. It must be refused, and nothing may appear
  // in its target.
  fs::create_directory_symlink(root_ / "elsewhere", parent_);
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Open)), "Dossier temporaire inaccessible") << "a link";
  EXPECT_TRUE(entries_of(root_ / "elsewhere").empty());
  // Removes only the link, so that a real folder can take its place.
  fs::remove(parent_);

  fs::create_directory(parent_);
  // 0755 lets group and others list and enter the folder, so an existing folder is refused even
  // though it is no link.
  fs::permissions(parent_, fs::perms(0755));
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Open)), "Dossier temporaire inaccessible") << "open to others";
  EXPECT_TRUE(entries_of(parent_).empty());
  EXPECT_TRUE(desktop_.handed.empty());
}

TEST_F(DocumentActionTest, TemporaryFailuresAnswerTheirOwnTextAndLeaveNoFolder) {
  // Failing to make the fresh folder has its own text; failing to fill it gives the writing text
  // below.
  files_.fail("mkdtemp");
  EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Print)), "Dossier temporaire inaccessible");
  for (const char* step : {"create", "write", "close"}) {
    files_.fail(step);
    EXPECT_EQ(text_of(run(kPdfBytes, "a.pdf", Action::Print)), "Écriture temporaire impossible") << step;
    // The fresh folder existed before the failed step, so it has to be removed along with the
    // partial file.
    EXPECT_TRUE(entries_of(parent_).empty()) << step;
  }
  EXPECT_TRUE(desktop_.handed.empty());
}

TEST_F(DocumentActionTest, TheNextStartRemovesOnlyTheFoldersItMade) {
  EXPECT_TRUE(run(kPdfBytes, "a.pdf", Action::Open).ok());
  EXPECT_TRUE(run(kPngBytes, "b.png", Action::Print).ok());
  // Sets up what the clean-up must spare: a link placed among the document folders, the file
  // behind it, and a plain file.
  fs::create_directory(root_ / "outside");
  std::ofstream(root_ / "outside" / "keep.pdf") << "kept";
  fs::create_directory_symlink(root_ / "outside", parent_ / "doc-link");
  std::ofstream(parent_ / "note.txt") << "not a document folder";

  // A new object does the clean-up, so it must find the earlier folders on disk; those that made
  // them are gone.
  TemporaryDocuments(files_, parent_).remove_earlier_files();
  for (const fs::path& file : desktop_.handed) EXPECT_FALSE(fs::exists(file.parent_path())) << file;
  EXPECT_EQ(bytes_of(root_ / "outside" / "keep.pdf"), "kept") << "a link is never followed";
  EXPECT_TRUE(fs::exists(parent_ / "note.txt"));
  EXPECT_TRUE(fs::is_symlink(parent_ / "doc-link"));
}

TEST_F(DocumentActionTest, APageDownloadIsSavedWhereTheUserChoosesOrNotAtAll) {
  desktop_.choice = SaveChoice::of(chosen_ / "contact.csv");
  Desktop parts = desktop_.parts();
  // A download is passed as raw bytes, not Base64, and its kind is not restricted: a CSV file is
  // offered as "any" under its own name.
  EXPECT_TRUE(save_download("ondrix-contact-amel.csv", "nom;tel\n", parts, files_).ok());
  EXPECT_EQ(bytes_of(chosen_ / "contact.csv"), "nom;tel\n");
  EXPECT_EQ(desktop_.asked.back(), "ondrix-contact-amel.csv any");

  desktop_.choice = SaveChoice::of(std::nullopt);
  parts = desktop_.parts();
  EXPECT_EQ(save_download("x.csv", "a", parts, files_).error(), "Enregistrement annulé");
  // The one entry is the first download; the cancelled one added nothing.
  EXPECT_EQ(entries_of(chosen_).size(), 1u);
}

}  // namespace
}  // namespace ondrix::document_actions
