#pragma once
// The lock under which an image is changed: one change of an image at a
// time, each seeing the one before.

#include <memory>
#include <string>

#include "platform/HostFile.h"

namespace platform {

class ImageLock {
 public:
  virtual ~ImageLock() = default;
  // Opens the existing file `path`, which is to be replaced by a new file
  // renamed over it, and takes an exclusive advisory lock on it (flock),
  // waiting while another process holds one. Since such a rename puts
  // another file at the path, the locked file is then compared with the
  // one at `path` (device and inode); when they differ the lock is let go
  // and taken anew on the file that is there now. Opened read-write, so
  // that the system refuses a file that may not be written as it would a
  // write in place. A replacement writes nothing through it; the window's
  // experimental write, the one change made in place, writes its unit
  // through it. The lock lasts until the file is closed or destroyed.
  // Readers take no lock: a rename shows them the old file or the new one,
  // whole.
  virtual std::unique_ptr<File> OpenForChange(const std::string& path) = 0;
};

}  // namespace platform
