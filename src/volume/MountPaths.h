#pragma once
// The paths of a mount (volume/MountTree.h) and what each names: user 0's
// files at the top, user N's (1 to 15) in a folder N, named as `get`
// names them. A folder is there while its user area holds files, or from
// `mkdir N` or from the mount emptying it until `rmdir N`. Names are
// looked up without regard to case, as CP/M does; a new name must be one
// that `put` gives (volume/NewNames.h), upper-cased on the disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpm/Files.h"
#include "cpm/Names.h"
#include "volume/OpenFiles.h"

namespace volume {

// The parts of a path inside the mount.
std::vector<std::string_view> PartsOf(std::string_view path);
// The user area of a folder's name, "1" to "15", as `get` names them.
std::optional<int> UserOfFolderName(std::string_view part);

// What a path names.
struct Place {
  enum class Kind { Root, Folder, File, Missing };
  Kind What = Kind::Missing;
  int User = 0;
  std::string Name;                       // the last part of the path, for a file
  const cpm::File* OnDisk = nullptr;      // the file on the disk of that name
  std::shared_ptr<OpenFile> Open;         // the file open for writing of that name
  std::optional<cpm::FileName> FileName;  // the file's CP/M name, when it has or may take one
  bool Exists() const { return OnDisk != nullptr || Open != nullptr; }
};

class PathResolver {
 public:
  // Over the files of the disk as last read and the files open: both are
  // read at each call, never copied.
  PathResolver(const std::vector<cpm::File>& onDisk, const OpenFiles& open) : onDisk_(onDisk), open_(open) {}

  // What `path` names; -ENOENT for a path inside a folder that is not there.
  int Resolve(const char* path, Place& place) const;
  // What the open file of `handle` is; -EBADF for no such handle.
  int ResolveHandle(std::uint64_t handle, Place& place) const;
  // The place of the file `name`, shown as `shown`.
  Place PlaceOf(const cpm::FileName& name, std::string_view shown) const;

  bool UserHasFiles(int user) const;
  bool FolderExists(int user) const;
  bool IsOnlyFileOfUser(const cpm::FileName& name) const;
  // A folder made by mkdir, or one the mount empties: it stays until rmdir.
  void KeepFolder(int user);
  void ForgetFolder(int user) { madeFolders_.erase(user); }
  // A name `get` would not write is not shown, nor a file of user 0 named
  // as a folder that is there.
  bool IsShown(const cpm::FileName& name) const;

 private:
  // The CP/M name a name of user area `user` stands for: a file's of that
  // name (exactly, else in another case) on the disk or open here, else
  // the name itself when a new file may take it, else nothing.
  std::optional<cpm::FileName> FindName(int user, std::string_view name) const;

  const std::vector<cpm::File>& onDisk_;
  const OpenFiles& open_;
  std::set<int> madeFolders_;
};

}  // namespace volume
