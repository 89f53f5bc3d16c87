#pragma once
// Whole host files through the host-file layer: reading one, writing one
// so that it appears complete or not at all, making the folders it goes
// into, and telling which names the host takes as plain file names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostFile.h"

namespace platform {

// The bytes of `path` up to its end, but no more than `limit` + 1 of them,
// so that a caller with a size in mind sees that a file is longer without
// reading all of it. A folder fails as the system fails reading one.
std::vector<std::uint8_t> ReadFileUpTo(FileSystem& files, const std::string& path, std::size_t limit);

// The first bytes of a file and its size, for a reader that needs only the
// start of it.
struct FileStart {
  std::vector<std::uint8_t> Bytes;
  std::uint64_t Size = 0;
};

// The first `count` bytes of `path` (all of it when it is shorter) and its
// size. Where the system does not tell a size that holds the bytes read (a
// pipe, a device), the file is read on to its end as ReadFileUpTo reads it,
// and the size is the count of bytes read. A folder fails as the system
// fails reading one.
FileStart ReadFileStart(FileSystem& files, const std::string& path, std::size_t count, std::size_t limit);

// Writes a host file through `write`, which is given the open new file:
// the bytes go into a new file beside `path`, which takes the name `path`
// once they are all written and the file is closed. Without `replace` an
// existing `path` is left as it is and the call fails with EEXIST; with it,
// the old file is replaced in one step. On any failure the new file is
// removed and an old one is left whole.
void WriteFileAtomically(FileSystem& files, const std::string& path, bool replace,
                         const std::function<void(File&)>& write);

// Makes `path` and every folder above it that is missing. Unlike
// MakeFolder, a symbolic link on the way is followed.
void MakeFolders(FileSystem& files, const std::string& path);

// Why the host would not take `name` as the name of a file inside a
// folder: it holds "/" or "\" (a folder separator here or on other hosts)
// or a NUL, or it is empty, "." or "..". Nothing for a plain file name.
std::optional<std::string> PlainFileNameProblem(std::string_view name);

}  // namespace platform
