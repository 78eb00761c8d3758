#include "lib/files/file_system.h"

#include <system_error>

namespace ondrix {
namespace {

struct KnownCause {
  int code;
  const char* name;
  const char* words;
};

// The causes a user can do something about, in the words of the host's
// French texts. The code's name follows in brackets, last in the text, so the
// page can say the cause in Arabic without parsing the French.
constexpr KnownCause kKnownCauses[] = {
    {ENOSPC, "ENOSPC", "disque plein"},
    {EROFS, "EROFS", "dossier en lecture seule"},
    {EACCES, "EACCES", "permission refusée"},
    {EPERM, "EPERM", "permission refusée"},
    {EFBIG, "EFBIG", "fichier trop volumineux"},
    {ENOENT, "ENOENT", "dossier ou fichier introuvable"},
};

}  // namespace

std::string Status::text() const {
  for (const KnownCause& cause : kKnownCauses) {
    if (cause.code == code_) return std::string(cause.words) + " [" + cause.name + "]";
  }
  return std::error_code(code_, std::generic_category()).message();
}

}  // namespace ondrix
