#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <filesystem>

namespace ondrix {

// Before a run first hands out what a crash-safe file holds, the file and its
// folder are flushed, and the folder's own entry in its parent once a run. A kill may have left the file's name or bytes written
// but not yet on the disk: a start shows them, and a power cut after it would
// take back what the user saw, an invoice and its number among them. An absent
// file has its folder flushed too, so that a removal a kill left unflushed
// cannot bring an older file back. Each version of a file is flushed once a
// run. A disk that refuses the flush outright (read-only, or unable to flush
// folders) lets the read go on; any other failure is the error text, and what
// was read must not be handed out.
Problem settle_before_handing_out(FileSystem& fs, const std::filesystem::path& file);

}  // namespace ondrix
