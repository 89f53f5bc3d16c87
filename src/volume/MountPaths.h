#pragma once
// The paths of a mount (volume/MountTree.h) and what each names: user 0's
// files at the top, user N's (1 to 15) in a folder N, named as `get`
// names them. A folder is there while its user area holds files, or from
// `mkdir N` or from the mount emptying it until `rmdir N`. Names are
// looked up without regard to case, as CP/M does; a new name must be one
// that `put` gives (volume/NewNames.h), upper-cased on the disk.
//
// A file is one file whatever spelling reaches it, and a folder shows it
// under the spelling it was last reached by (looked up, made, renamed to)
// while the mount lives, else in upper case (lower where the mount shows
// lower case): a folder mirrored into the mount by a program that lists it
// afterwards (rsync --delete-after) finds its own names there and removes
// nothing it wrote. Removing a file under any spelling removes the file.
// Scratch files are found by their exact names.

#include <cstdint>
#include <map>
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
  std::shared_ptr<OpenFile> Scratch;      // the scratch file of that name (Open too)
  std::optional<cpm::FileName> FileName;  // the file's CP/M name, when it has or may take one
  bool Exists() const { return OnDisk != nullptr || Open != nullptr; }
};

class PathResolver {
 public:
  // Over the files of the disk as last read and the files open: both are
  // read at each call, never copied.
  PathResolver(const std::vector<cpm::File>& onDisk, const OpenFiles& open, bool lowerCase = false)
      : onDisk_(onDisk), open_(open), lowerCase_(lowerCase) {}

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

  // The name a folder shows for the file.
  std::string ShownName(const cpm::FileName& name) const;
  // The file was reached by `spelling`; shown so from now on.
  void Reached(const cpm::FileName& name, const std::string& spelling);
  // A file removed, or renamed from or over, shows as any new file does.
  void ForgetSpelling(const cpm::FileName& name) { spellings_.erase(name); }

 private:
  // The CP/M name a name of user area `user` stands for: a file's of that
  // name (exactly, else in another case) on the disk or open here, else
  // the name itself when a new file may take it, else nothing.
  std::optional<cpm::FileName> FindName(int user, std::string_view name) const;

  const std::vector<cpm::File>& onDisk_;
  const OpenFiles& open_;
  const bool lowerCase_;
  std::set<int> madeFolders_;
  // The spellings files were last reached by, where not the one shown
  // otherwise.
  std::map<cpm::FileName, std::string> spellings_;
};

}  // namespace volume
