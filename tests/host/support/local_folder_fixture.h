/*
 * Gives a test a throwaway data home. SetUp makes a unique directory under /tmp, points
 * XDG_DATA_HOME at it and only then asks for the local data folder; TearDown puts the variable
 * back and deletes the tree. The variable belongs to the whole process, so a derived fixture that
 * overrides SetUp must call this one before it uses folder_.
 */
#pragma once

#include "lib/files/local_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ondrix::testing {

// Each test gets its own empty data home, so the local data folder is fresh.
class LocalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ondrix-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    folder_ = local_data_folder();
  }

  void TearDown() override {
    if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path in_folder(const std::string& name) const { return folder_ / name; }

  // The file's bytes, or nothing when it does not exist.
  static std::optional<std::string> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void put(const std::string& name, const std::string& bytes) const {
    // Accepts a folder that already exists; without it, a first put into a missing folder would
    // write nothing.
    std::filesystem::create_directories(folder_);
    std::ofstream(in_folder(name), std::ios::binary) << bytes;
  }

  std::filesystem::path home_;
  std::filesystem::path folder_;
  std::optional<std::string> previous_;
};

}  // namespace ondrix::testing
