/*
 * Copies a stat result into the fixed-width integers by which two file identities are compared.
 */
#include "platform/FileStatus.h"

#include <sys/stat.h>

namespace platform {

FileIdentity IdentityOf(const struct stat& status) {
  // Designators must keep FileIdentity's declaration order to compile; st_ctim is not carried, so
  // FileStatus::Changed has to be set separately.
  return {.Device = static_cast<std::uint64_t>(status.st_dev),
          .Inode = static_cast<std::uint64_t>(status.st_ino),
          .Size = static_cast<std::int64_t>(status.st_size),
          .ModifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
          .ModifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace platform
