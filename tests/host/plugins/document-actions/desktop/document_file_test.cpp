/*
 * Checks, through tables of inputs and expected results, how a proposed file name is reduced to a
 * plain stem with a given extension, and how an extension is found from a document's first bytes
 * or its backup flag. The last check on names shows why the two belong together: the extension
 * passed in replaces the one in the name.
 */
#include "document_file.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrix::document_actions {
namespace {

TEST(CleanDocumentName, KeepsOnlySafeLettersOfTheStem) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string clean;
  };
  // The part after the last slash, backslash or drive colon counts, its last extension goes, and
  // each remaining character outside letters, digits, "_" and "-" becomes a dash. So
  // "rapport.final.pdf" gives "rapport-final". In ".pdf" nothing precedes the dot, so it is no
  // extension and turns into a dash. Three "é" and 147 "x" make 150 characters, although each "é"
  // takes two bytes. If no name is left, the stem is "document".
  for (const Case& c : std::vector<Case>{
           {"an invoice as named by the page", "Ondrix-FAC-2024-0001.pdf", "Ondrix-FAC-2024-0001.pdf"},
           {"accents and spaces, one dash each", "Facture été 2024.pdf", "Facture--t--2024.pdf"},
           {"only the last extension goes", "rapport.final.pdf", "rapport-final.pdf"},
           {"a name that is only a dot and letters", ".pdf", "-pdf.pdf"},
           {"an empty name", "", "document.pdf"},
           {"six Arabic letters", "فاتورة.pdf", "------.pdf"},
           {"a Windows path", "C:\\Users\\amel\\Documents\\x.pdf", "x.pdf"},
           {"a drive-relative path", "C:x.pdf", "x.pdf"},
           {"climbing out with slashes", "../../etc/passwd", "passwd.pdf"},
           {"climbing out with backslashes", "..\\..\\startup.bat", "startup.pdf"},
           {"only a parent folder", "..", "document.pdf"},
           {"a parent folder last", "factures/..", "document.pdf"},
           {"a current folder last", "factures/.", "factures.pdf"},
           {"a trailing separator", "factures/", "factures.pdf"},
           {"only separators", "///", "document.pdf"},
           {"control characters", "a\nb\t\x01.pdf", "a-b--.pdf"},
           {"no extension at all", "facture", "facture.pdf"},
           {"underscores and dashes kept", "a_b-c.pdf", "a_b-c.pdf"},
           {"repeated dashes kept", "a  b.pdf", "a--b.pdf"},
           {"a stem of 200 letters is cut to 150", std::string(200, 'a') + ".pdf", std::string(150, 'a') + ".pdf"},
           {"characters are counted, not bytes", "ééé" + std::string(5000, 'x') + ".pdf",
            "---" + std::string(147, 'x') + ".pdf"},
           {"a byte that is not UTF-8", "a\xff" "b.pdf", "a-b.pdf"},
       }) {
    EXPECT_EQ(clean_document_name(c.file_name, "pdf"), c.clean) << c.name;
  }
  EXPECT_EQ(clean_document_name("photo.pdf", "png"), "photo.png") << "the extension follows the bytes";
}

TEST(DocumentExtension, FollowsTheFirstBytesOrTheBackupFlag) {
  struct Case {
    const char* name;
    std::string bytes;
    bool backup;
    std::optional<std::string> extension;
  };
  // A signature must be complete: "%PDF" without its dash gives nothing, and neither do two of the
  // three JPEG bytes. The backup flag wins over the content, so even "%PDF-" or no bytes at all
  // give "ondrix".
  for (const Case& c : std::vector<Case>{
           {"a PDF", "%PDF-1.7\n", false, "pdf"},
           {"exactly the PDF signature", "%PDF-", false, "pdf"},
           {"PDF without the dash", "%PDF", false, std::nullopt},
           {"the three JPEG bytes alone", "\xFF\xD8\xFF", false, "jpg"},
           {"two JPEG bytes", "\xFF\xD8", false, std::nullopt},
           {"a PNG", "\x89PNG\r\n\x1a\n", false, "png"},
           {"PNG without its first byte", "PNG\r\n", false, std::nullopt},
           {"two bytes of anything", "ab", false, std::nullopt},
           {"nothing", "", false, std::nullopt},
           {"JSON that is not a backup", "{\"docs\":[]}", false, std::nullopt},
           {"a backup is not looked at", "", true, "ondrix"},
           {"a backup holding PDF bytes", "%PDF-", true, "ondrix"},
       }) {
    EXPECT_EQ(document_extension(c.bytes, c.backup), c.extension) << c.name;
  }
}

}  // namespace
}  // namespace ondrix::document_actions
