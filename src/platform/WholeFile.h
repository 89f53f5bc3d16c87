#pragma once
// Whole host files through the host-file layer: reading one, and writing
// one so that it appears complete or not at all. Every new file the
// programs write, a file the window extracts, a file `get` writes and
// every save of an image, takes its place by the one replacement here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileStatus.h"
#include "platform/HostFile.h"

namespace platform {

// What a replacement may keep of the regular file it replaces.
struct ReplacedFile {
  std::uint32_t Permissions = 0;  // the 0777 part of its mode
  std::uint32_t Owner = 0;        // its user and group
  std::uint32_t Group = 0;
  std::uint64_t Links = 1;  // the names it has (hard links)
};

// A new file, open for writing, pending its place: it is to take that of its target
// once it is whole. Where the system has files without a name (O_TMPFILE)
// it has none until Place gives it the target's; elsewhere it has a hidden
// name beside the target (NewFilePrefix) until then. Either way no one
// sees it half written, and a signal that ends the process leaves nothing
// of it (platform/SignalRemoval.h). Its errors name the target, the file
// it is written for. It cannot be read.
class PendingFile : public File {
 public:
  // Gives the file the permission bits (the 0777 part of a mode).
  virtual void SetPermissions(std::uint32_t permissions) = 0;
  // Gives the file the owner and group of `old`, the file at `path`, as
  // far as the system lets this process give them (the superuser always
  // may; another user keeps the file's user as its own, and takes the
  // group where it belongs to it), and every extended attribute of `path`
  // that the system lets it set, the access list (POSIX ACL) among them.
  // An access list the new file took from its folder, which `path` does
  // not have, goes.
  virtual void KeepAttributes(const std::string& path, const ReplacedFile& old) = 0;
  // Writes what is held back and gives the file the target's name:
  // replacing an existing file in one step, or without `replace` failing
  // with EEXIST and leaving it as it is. Closes the file; a failure before
  // it takes the name leaves no new file.
  virtual void Place(bool replace) = 0;
  // Gives the file up before it is placed: its bytes and its name go, as
  // when it is destroyed.
  void Close() override = 0;
};

// The steps of putting a whole new file in the place of another, beside
// the files by handle through which it is written.
class WholeFiles : public HostFiles {
 public:
  // Makes a new empty file in the folder of `target`, whose place it is to
  // take. It has the permissions a created file gets, or with `ownerOnly`
  // only its owner's, until SetPermissions gives it others. A failure says
  // `Cannot create a temporary file in "<folder>"`.
  virtual std::unique_ptr<PendingFile> MakeNewFile(const std::string& target, bool ownerOnly) = 0;
  // Before `path` is replaced by a new file renamed over it: an existing
  // regular file there must be one the user may write, as writing it in
  // place would require; one that is not gives the error a failed create
  // gives (`Cannot create "<path>": Permission denied`). Returns what its
  // replacement may keep of an existing regular file; nothing when the
  // name is free or is no regular file (a symbolic link is replaced as it
  // stands, never followed).
  virtual std::optional<ReplacedFile> PrepareReplace(const std::string& path) = 0;
  // Hands the names of `folder` to the device, so that a rename into it
  // outlives a crash of the system.
  virtual void SyncFolder(const std::string& folder) = 0;
  // Removes the regular files of `folder` named `prefix` and six letters
  // or digits, as a new file with a name is named; a failure leaves a
  // file as it is and is not reported.
  virtual void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept = 0;

  // The status of the file at `path` (a symbolic link followed); a failure
  // says `Cannot stat "<path>": ...`.
  virtual FileStatus StatusOf(const std::string& path) = 0;
  // Gives the file at `path` the modification time and, unless nothing,
  // the access time, seconds since 1970, as a copied file is to carry them.
  virtual void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified) = 0;
};

// The start of the name of a new file with a name beside `target`, before
// its six letters or digits: the one rule written down in WholeFile.cpp.
std::string NewFilePrefix(const std::string& target);

// The bytes of `path` up to its end, but no more than `limit` + 1 of them,
// so that a caller with a size in mind sees that a file is longer without
// reading all of it. A folder fails as the system fails reading one.
std::vector<std::uint8_t> ReadFileUpTo(HostFiles& files, const std::string& path, std::size_t limit);
// The same from an open file, from its current position.
std::vector<std::uint8_t> ReadUpTo(File& file, std::size_t limit);

// How a new file takes the place of its target; what differs between the
// programs' writers.
struct Replacement {
  // An existing target is replaced in one step; without, the call fails
  // with EEXIST and leaves it as it is.
  bool Replace = false;
  // When replacing: an existing target must be a file the user may write,
  // else the call fails before anything is made (PrepareReplace), and the
  // new file gets its permission bits.
  bool KeepPermissions = false;
  // When replacing: an existing target must be one the user may write, as
  // with KeepPermissions, and the new file gets its owner, group and
  // extended attributes (PendingFile::KeepAttributes),
  // so that its users keep what they may do with it. An old file with more
  // than one name (hard links) is refused before anything is made: a new
  // file in its place would split them, the other names keeping the old
  // bytes.
  bool KeepAttributes = false;
  // The new file is handed to the device before its rename, and the
  // folder's names after it, so that the file outlives a crash.
  bool Durable = false;
};

// Writes the host file `path` through `write`, which is given the open
// new file (PendingFile): the bytes go into a new file made once, in the
// folder of `path` and without a name where the system allows, which
// takes the name `path` once they are all written. On any failure before
// that, `write`'s own included, the new file goes and an old one is left
// whole; a failure of the folder's sync, after it, leaves the new file in
// place and is reported all the same.
void WriteFileAtomically(WholeFiles& files, const std::string& path, const Replacement& how,
                         const std::function<void(File&)>& write);

// Writes `bytes` as the image `path`, whole and to stay: durable, keeping
// the permission bits, owner, group and extended attributes of the image
// it replaces, and refusing one of several hard links.
void SaveFile(WholeFiles& files, const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// Removes the new files with a name that replacements of `path` left when
// their process was killed (SIGKILL, a crash) before the rename. Only while holding the image lock
// (ImageLock::OpenForChange) on `path`: no other change of it can be under
// way then.
void RemoveLeftoversOfSave(WholeFiles& files, const std::string& path);

}  // namespace platform
