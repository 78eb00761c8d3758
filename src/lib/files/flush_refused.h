#pragma once

#include "lib/files/file_system.h"

#include <cerrno>

namespace ondrix {

// Some network and FUSE file systems cannot flush a folder at all and say so
// (EINVAL, ENOTSUP): there a rename is as durable as that file system makes
// it. A flush that was tried and failed (EIO and the rest) is no such answer.
inline bool folder_flush_unsupported(const Status& failed) {
  return failed.code() == EINVAL || failed.code() == ENOTSUP;
}

// A flush that the disk refuses outright rather than fails: a read-only disk
// (EROFS), where nothing can change, or one that cannot flush folders. What
// was read there stands.
inline bool flush_refused_by_the_disk(const Status& failed) {
  return failed.code() == EROFS || folder_flush_unsupported(failed);
}

}  // namespace ondrix
