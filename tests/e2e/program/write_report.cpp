#include "write_report.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ondrix::e2e {
namespace {

double milliseconds(std::chrono::steady_clock::duration spent) {
  return std::chrono::duration<double, std::milli>(spent).count();
}

}  // namespace

std::optional<std::string> write_report_wanted() {
  const char* file = std::getenv(kWriteReportVariable);
  if (!file || !*file) return std::nullopt;
  return std::string(file);
}

// A line that cannot be written fails the benchmark reading it, which finds a
// save without its write, rather than the save.
SnapshotStore::WriteReport write_report_to(FileSystem& fs, std::string file) {
  return [&fs, file = std::move(file)](const SnapshotStore::WriteSteps& steps) {
    char line[160];
    const int size = std::snprintf(line, sizeof line, "{\"bytes\":%zu,\"textMs\":%.3f,\"writeMs\":%.3f}\n", steps.bytes,
                                   milliseconds(steps.text), milliseconds(steps.write));
    std::unique_ptr<WritableFile> out;
    if (!fs.open_for_append(file, out).ok()) return;
    out->write(std::string_view(line, static_cast<std::size_t>(size)));
    out->close();
  };
}

}  // namespace ondrix::e2e
