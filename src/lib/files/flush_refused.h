#pragma once

#include "lib/files/file_system.h"

#include <cerrno>

namespace ondrix {

// A flush that the disk refuses outright rather than fails: a read-only disk
// (EROFS), where nothing can change, or a file system that cannot flush
// folders, as some network and FUSE mounts (EINVAL, ENOTSUP). What was
// written or read there stands; EIO and every other failure does not.
inline bool flush_refused_by_the_disk(const Status& failed) {
  return failed.code() == EROFS || failed.code() == EINVAL || failed.code() == ENOTSUP;
}

}  // namespace ondrix
