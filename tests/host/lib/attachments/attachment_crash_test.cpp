#include "lib/attachments/attachment_store.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/files/local_folder.h"
#include "support/crash_run.h"

namespace ondrix::testing {
namespace {

std::string pdf(int n) {
  std::string bytes = "%PDF-1.4\n";
  while (bytes.size() < 300) bytes += "% pièce jointe " + std::to_string(n) + "\n";
  return bytes;
}

// At the next start an acknowledged file is there with its own bytes; one
// under way is there whole or reported missing, never with other bytes; and
// putting it again is accepted.
TEST(AttachmentCrashTest, AnAcknowledgedAttachmentIsThereWithItsOwnBytesAfterEveryPowerCut) {
  CrashRun run("attachments", 64, 1500);
  const std::vector<std::string> files{pdf(1), pdf(2), pdf(1)};
  run.start();
  for (const std::string& bytes : files) {
    Fallible<std::filesystem::path> local = ensure_local_folder(run.fs());
    ASSERT_TRUE(local.ok()) << local.error();
    Problem failed = write_attachment(run.fs(), local.value(), sha256_hex(bytes), base64_encode(bytes));
    ASSERT_FALSE(failed) << *failed;
    run.acknowledge();
  }
  run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
    const std::filesystem::path local = local_data_folder();
    for (std::size_t i = 0; i < files.size() && i <= point.acknowledged; ++i) {
      const std::string id = sha256_hex(files[i]);
      Fallible<std::string> read = read_attachment(fs, local, id);
      if (read.ok()) {
        EXPECT_EQ(base64_decode(read.value()), files[i]);
      } else {
        EXPECT_EQ(read.error(), "Pièce jointe originale absente");
        EXPECT_GE(i, point.acknowledged) << "an acknowledged attachment was lost";
      }
    }
    Fallible<std::filesystem::path> again = ensure_local_folder(fs);
    ASSERT_TRUE(again.ok()) << again.error();
    Problem failed = write_attachment(fs, again.value(), sha256_hex(files[0]), base64_encode(files[0]));
    EXPECT_FALSE(failed) << *failed;
  });
}

}  // namespace
}  // namespace ondrix::testing
