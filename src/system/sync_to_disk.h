// Flushes a file's data (or a directory's entries) to the storage device.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace netsize {

// On macOS fsync only hands the data to the drive, whose cache may still
// lose it; F_FULLFSYNC asks the drive to write it through. Where a file
// system does not support that, fsync is the best there is.
inline bool syncToDisk(int fd) {
#if defined(F_FULLFSYNC)
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return fsync(fd) == 0;
}

}  // namespace netsize
