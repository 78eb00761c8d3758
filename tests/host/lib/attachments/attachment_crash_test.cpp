/*
 * Checks what the attachment store keeps when power is cut at any point CrashRun replays. Each
 * test prepares the disk, calls start, does its puts and acknowledges those that answered; check
 * then hands over the file system as found after a cut, with the number acknowledged by then. An
 * acknowledged put must be readable with its exact bytes, while one under way may be absent but
 * never wrong. Every test repeats this for each kind of hard link support.
 */
#include "lib/attachments/attachment_store.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/files/durable_file.h"
#include "lib/files/local_folder.h"
#include "support/crash_run.h"
#include "support/faulty_file_system.h"

namespace ondrix::testing {
namespace {

// Pads the header with numbered lines up to at least 300 bytes, so that each number gives other
// bytes and another fingerprint. With UTF-8 text and n = 1, the 9-byte header and 17 lines of 18
// bytes make 315.
std::string pdf(int n) {
  std::string bytes = "%PDF-1.4\n";
  while (bytes.size() < 300) bytes += "% pièce jointe " + std::to_string(n) + "\n";
  return bytes;
}

// At the next start an acknowledged file is there with its own bytes; one
// under way is there whole or reported missing, never with other bytes; and
// putting it again is accepted.
TEST(AttachmentCrashTest, AnAcknowledgedAttachmentIsThereWithItsOwnBytesAfterEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("attachments", links, 64, 1500);
    // The third file repeats the first, so the run also covers a put of bytes already stored.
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
      // Goes one past the acknowledged count to include the put under way. With one acknowledged,
      // file 0 must be there and file 1 may be missing; with all three, the size ends the loop.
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
}

// A put that failed at the folder's flush left the file under its name; the
// put that follows finds it whole and answers, and that answer must hold.
TEST(AttachmentCrashTest, AFileLeftByAPutThatFailedAtTheFlushIsDurableOnceAPutAnswers) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("attachments after a failed flush", links, 64, 500);
    FaultyFileSystem faulty(run.fs());
    const std::string bytes = pdf(3);
    const std::string id = sha256_hex(bytes);
    Fallible<std::filesystem::path> local = ensure_local_folder(run.fs());
    ASSERT_TRUE(local.ok()) << local.error();
    // Stored before the run starts, so the attachments folder already exists when the flush is
    // made to fail.
    ASSERT_FALSE(write_attachment(run.fs(), local.value(), sha256_hex(pdf(1)), base64_encode(pdf(1))));
    run.start();
    faulty.fail("sync_folder attachments");
    EXPECT_EQ(write_attachment(faulty, local.value(), id, base64_encode(bytes)), "Validation de pièce jointe impossible");
    ASSERT_FALSE(write_attachment(faulty, local.value(), id, base64_encode(bytes)));
    // Only the second put is acknowledged. A cut before this may leave the file missing, but a cut
    // after it may not.
    run.acknowledge();
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      Fallible<std::string> read = read_attachment(fs, local_data_folder(), id);
      if (point.acknowledged > 0) {
        ASSERT_TRUE(read.ok()) << "the acknowledged attachment was lost";
      }
      if (read.ok()) {
        EXPECT_EQ(base64_decode(read.value()), bytes);
      }
    });
  }
}

// A stored file whose bytes no longer match its name is kept aside while the
// verified bytes take the name.
TEST(AttachmentCrashTest, ADamagedFileIsKeptThroughEveryPowerCutOfThePutThatReplacesIt) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("attachments replacing a damaged file", links, 64, 500);
    const std::string bytes = pdf(4);
    const std::string id = sha256_hex(bytes);
    const std::string damaged = "%PDF-1.4 abîmé";
    const std::filesystem::path folder = local_data_folder() / kAttachmentFolder;
    ASSERT_TRUE(ensure_local_folder(run.fs()).ok());
    ASSERT_TRUE(run.fs().create_folder(folder, 0700).ok());
    // Written straight to the folder, because a put refuses bytes that do not match their
    // identifier.
    ASSERT_TRUE(write_durably(run.fs(), folder / id, damaged).ok());
    // Flushing the folder and then its parent makes the damaged file durable before the run, so
    // that its loss after a cut could only come from the put.
    run.fs().sync_folder(folder);
    run.fs().sync_folder(folder.parent_path());
    run.start();
    ASSERT_FALSE(write_attachment(run.fs(), local_data_folder(), id, base64_encode(bytes)));
    run.acknowledge();
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      bool kept = false;
      // Searches by content, since a cut can leave the damaged bytes under the identifier or under
      // the name they were set aside with.
      for (const auto& [path, held] : fs.present()) kept = kept || held == damaged;
      EXPECT_TRUE(kept) << "the damaged file was deleted";
      Fallible<std::string> read = read_attachment(fs, local_data_folder(), id);
      if (point.acknowledged > 0) {
        ASSERT_TRUE(read.ok()) << read.error();
      }
      if (read.ok()) {
        EXPECT_EQ(base64_decode(read.value()), bytes);
      }
    });
  }
}

}  // namespace
}  // namespace ondrix::testing
