// Times the whole-file write of a company, the floor of every save, step by step:
// the compact text built from the parsed company, then the crash-safe replacement
// (tmp written and flushed, the previous file kept as bak, the rename, the folder
// flushed), then the bare floor of the same bytes (one write and one flush).
//
//   file_write_bench <company file> [runs=7]
//
// Prints one JSON line of medians in milliseconds; the scratch files are written
// beside the company file, on the same file system, and removed at the end.

#include "lib/files/local_json.h"
#include "lib/files/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One write and one flush of the bytes: what no durable save can go below.
double bare_write(const std::filesystem::path& path, const std::string& bytes) {
  const auto start = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(2);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) std::exit(2);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::exit(2);
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_write_bench <company file> [runs]\n");
    return 2;
  }
  const std::filesystem::path source = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream in(source, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json company = nlohmann::json::parse(text.str());

  const std::filesystem::path scratch = source.parent_path() / "file-write-bench.json";
  const std::filesystem::path floor_file = source.parent_path() / "file-write-bench.floor";
  ondrix::FileSystem& fs = ondrix::posix_file_system();
  std::vector<double> dump, write, floor;
  std::string bytes;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    bytes = ondrix::compact_json(company);
    dump.push_back(ms_since(start));
    start = Clock::now();
    if (ondrix::Problem failed = ondrix::write_local_json(fs, scratch, company)) {
      std::fprintf(stderr, "%s\n", failed->c_str());
      return 1;
    }
    write.push_back(ms_since(start));
    floor.push_back(bare_write(floor_file, bytes));
  }
  for (const char* kind : {"json", "bak", "tmp", "floor"}) {
    std::filesystem::remove(kind == std::string("json") ? scratch : kind == std::string("floor") ? floor_file
                                                                                              : ondrix::sibling(scratch, kind));
  }
  std::printf("{\"bytes\":%zu,\"dumpMs\":%.1f,\"protocolWriteMs\":%.1f,\"bareWriteMs\":%.1f}\n", bytes.size(), median(dump),
              median(write), median(floor));
  return 0;
}
