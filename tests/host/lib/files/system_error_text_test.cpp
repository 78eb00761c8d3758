#include "lib/files/file_system.h"

#include <gtest/gtest.h>

namespace ondrix::testing {
namespace {

// The causes a user can act on are said in French, with their code last in
// brackets for the page's Arabic; any other keeps the system's description.
TEST(SystemErrorTextTest, TheUsualCausesAreFrenchWordsWithTheirCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ENOSPC, "disque plein [ENOSPC]"},
      {EROFS, "dossier en lecture seule [EROFS]"},
      {EACCES, "permission refusée [EACCES]"},
      {EPERM, "permission refusée [EPERM]"},
      {EFBIG, "fichier trop volumineux [EFBIG]"},
      {ENOENT, "dossier ou fichier introuvable [ENOENT]"},
      {EIO, "Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(Status::failure(c.code).text(), c.text) << c.code;
}

}  // namespace
}  // namespace ondrix::testing
