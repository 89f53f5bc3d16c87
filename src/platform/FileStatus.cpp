/*
 * Turns the system's stat record into comparable values, taking identity and change time from a
 * single stat call so that both describe the same file, and sets file times.
 */
#include "platform/FileStatus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
  // Multiplied in 64 bits: 2 s and 5 ns give 2000000005.
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
  return {.Device = static_cast<std::uint64_t>(status.st_dev),
          .Inode = static_cast<std::uint64_t>(status.st_ino),
          .Size = static_cast<std::int64_t>(status.st_size),
          .ModifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
          .ModifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

FileStatus StatusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw MakeFileError("stat", path, errno);
  return {IdentityOf(status), Nanoseconds(status.st_ctim)};
}

void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified) {
  // UTIME_OMIT leaves the access time as it is; times given are whole seconds, their nanoseconds
  // zero.
  const struct timespec times[2] = {accessed ? timespec{static_cast<time_t>(*accessed), 0} : timespec{0, UTIME_OMIT},
                                    {static_cast<time_t>(modified), 0}};
  // Without flags, a symbolic link is followed and its target gets the times.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw MakeFileError("set the times of", path, errno);
}

}  // namespace platform
