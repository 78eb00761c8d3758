/*
 * Runs print_on_default_queue against a fake lp script and checks both what the script was given
 * and what the caller is told. SetUp keeps the old PATH and makes a fresh folder, stand_in_lp
 * writes the script there and narrows PATH to that folder, and TearDown undoes both. The arguments
 * come back through a file the script writes, which arguments() reads.
 */
#include "print_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondrix::document_actions {
namespace {

namespace fs = std::filesystem;

// A stand-in "lp" first on the search path, which notes each argument on a
// line of its own and exits with the code the test chose.
class PrintQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ondrix-lp-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    bin_ = pattern;
    if (const char* path = std::getenv("PATH")) path_ = path;
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    fs::remove_all(bin_);
  }

  void stand_in_lp(int exit_code) {
    std::ofstream script(bin_ / "lp");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (bin_ / "arguments").string()
           << "\"\nexit " << exit_code << "\n";
    // Closed before it is run: Linux refuses to execute a file that is still open for writing.
    script.close();
    fs::permissions(bin_ / "lp", fs::perms(0700));
    ::setenv("PATH", bin_.c_str(), 1);
  }

  std::string arguments() const {
    std::ifstream in(bin_ / "arguments");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path bin_;
  std::string path_;
};

TEST_F(PrintQueueTest, GivesThePathAfterTheEndOfOptionsAndNoShellSeesIt) {
  stand_in_lp(0);
  EXPECT_EQ(print_on_default_queue("/tmp/doc-x/-d evil; rm -rf ~.pdf"), std::nullopt);
  // One line for each argument, so the spaces and the semicolon arrived inside a single one.
  EXPECT_EQ(arguments(), "--\n/tmp/doc-x/-d evil; rm -rf ~.pdf\n");
}

TEST_F(PrintQueueTest, AnswersTheActionTextsWhenPrintingFails) {
  stand_in_lp(1);
  EXPECT_EQ(print_on_default_queue("/tmp/a.pdf"),
            "Windows n’a pas pu ouvrir ou imprimer ce document. Téléchargez-le pour le consulter.")
      << "no queue, or a refused job";
  ::setenv("PATH", (bin_ / "empty").c_str(), 1);
  // Nothing creates the "empty" folder, so the search path holds no lp at all.
  EXPECT_EQ(print_on_default_queue("/tmp/a.pdf"), "Le service Windows n’a pas pu démarrer") << "no CUPS client";
}

}  // namespace
}  // namespace ondrix::document_actions
