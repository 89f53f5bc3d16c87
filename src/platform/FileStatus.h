#pragma once
// What the host tells of a file beside its bytes: which file is at a path
// and when it last changed (WholeFiles::StatusOf asks for it). A reader that keeps a file's content in memory compares
// two statuses to see that the file was changed or replaced since it read it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/HostFile.h"

struct stat;

namespace platform {

struct FileStatus {
  // Which file it is, its size and when its content last changed.
  FileIdentity Identity;
  // Nanoseconds since 1970 of the last change of the content or of the
  // file's own data: a write in place that keeps the modification time
  // still moves this one.
  std::int64_t Changed = 0;

  std::int64_t ModifiedSeconds() const { return Identity.ModifiedSeconds; }
  // Nanoseconds since 1970 of the last change of the content.
  std::int64_t Modified() const { return Identity.ModifiedSeconds * 1'000'000'000 + Identity.ModifiedNanoseconds; }
  bool operator==(const FileStatus&) const = default;
};

// The identity the system's status of a file gives: the one reading of
// stat(2) that the handles' Identity and the host's StatusOf share.
FileIdentity IdentityOf(const struct stat& status);

}  // namespace platform
