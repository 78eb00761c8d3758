#pragma once

// The benchmarks' view of the host: with the variable set, the test program
// runs its page as the shipped one does and appends a line for every save's
// write of the company to the file it names. Only the program built from this
// folder reads the variable; the shipped program has no code that does.

#include "lib/files/file_system.h"
#include "lib/store/snapshot_store.h"

#include <optional>
#include <string>

namespace ondrix::e2e {

inline constexpr const char* kWriteReportVariable = "ONDRIX_BENCH_WRITE_STEPS";

// The file the variable names, when it is set and not empty.
std::optional<std::string> write_report_wanted();

// Appends each write as one JSON line, {"bytes":…,"textMs":…,"writeMs":…}:
// the size of the file written, the time its text took to make, and the time
// the crash-safe protocol took to put it in place, which a benchmark takes as
// the floor of that save.
SnapshotStore::WriteReport write_report_to(FileSystem& fs, std::string file);

}  // namespace ondrix::e2e
