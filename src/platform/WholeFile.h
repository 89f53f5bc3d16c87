#pragma once
// Whole host files through the host-file layer: reading one, writing one
// so that it appears complete or not at all, making the folders it goes
// into, and telling which names the host takes as plain file names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostFile.h"

namespace platform {

// The bytes of `path` up to its end, but no more than `limit` + 1 of them,
// so that a caller with a size in mind sees that a file is longer without
// reading all of it. A folder fails as the system fails reading one.
std::vector<std::uint8_t> ReadFileUpTo(FileSystem& files, const std::string& path, std::size_t limit);
// The same from an open file, from its current position.
std::vector<std::uint8_t> ReadUpTo(File& file, std::size_t limit);

// Writes a host file through `write`, which is given the open new file:
// the bytes go into a new file beside `path`, which takes the name `path`
// once they are all written and the file is closed. Without `replace` an
// existing `path` is left as it is and the call fails with EEXIST; with it,
// the old file is replaced in one step. On any failure the new file is
// removed and an old one is left whole.
void WriteFileAtomically(FileSystem& files, const std::string& path, bool replace,
                         const std::function<void(File&)>& write);

// Writes `bytes` as the file `path`, whole and to stay: into a new file
// beside it (named with SaveFilePrefix), which is handed to the device,
// given the permission bits of the file it replaces (PrepareReplace), and
// renamed over it; then the folder's names are handed to the device too.
// Without `replace` an existing `path` is left as it is and the call fails
// with EEXIST. A failure before the rename removes the new file and leaves
// an old one whole; a failure of the folder's sync, after it, leaves the
// new file in place and is reported all the same.
void SaveFile(FileSystem& files, const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// The prefix of the new files SaveFile writes beside `path`: "." and the
// file's name and ".morvak-new-", so that a file left by a killed process
// says whose it was.
std::string SaveFilePrefix(const std::string& path);

// Removes what SaveFile of `path` left when its process was killed before
// its rename. Only while holding the lock of OpenForChange on `path`: no
// other SaveFile of it can be under way then.
void RemoveLeftoversOfSave(FileSystem& files, const std::string& path);

// Makes `path` and every folder above it that is missing. Unlike
// MakeFolder, a symbolic link on the way is followed.
void MakeFolders(FileSystem& files, const std::string& path);

// Why the host would not take `name` as the name of a file inside a
// folder: it holds "/" or "\" (a folder separator here or on other hosts)
// or a NUL, or it is empty, "." or "..". Nothing for a plain file name.
std::optional<std::string> PlainFileNameProblem(std::string_view name);

}  // namespace platform
