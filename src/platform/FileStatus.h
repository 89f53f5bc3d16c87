#pragma once
// What the host tells of a file beside its bytes: which file is at a path
// and when it last changed, and setting the times a copied file is to
// carry. A reader that keeps a file's content in memory compares two
// statuses to see that the file was changed or replaced since it read it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/HostFile.h"

namespace platform {

struct FileStatus {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  // Nanoseconds since 1970 of the last change of the bytes, and of the
  // last change of the bytes or the file's own data (a write in place
  // that keeps the modification time still moves this one).
  std::int64_t Modified = 0;
  std::int64_t Changed = 0;

  std::int64_t ModifiedSeconds() const { return Modified / 1'000'000'000; }
  bool operator==(const FileStatus&) const = default;
};

// The status of the file at `path` (a symbolic link followed); throws
// FileError (`Cannot stat "<path>": ...`).
FileStatus StatusOf(const std::string& path);

// Gives the file at `path` the modification time and, unless nothing, the
// access time, seconds since 1970; throws FileError.
void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified);

}  // namespace platform
