#pragma once
// An image as a tree of host files, for `mount`: what each file-system
// call of the host does to the CP/M files of the image. Nothing here
// knows FUSE; the calls take paths inside the mount ("/NAME.TYP",
// "/5/NAME.TYP") and answer with the host's own structures and error
// numbers (0 or -errno), as a file system in user space answers the
// kernel.
//
// The tree: user 0's files at the top, user N's (1 to 15) in a folder N,
// named as `get` names them. A folder is there while its user area holds
// files, or from `mkdir N` or from the mount emptying it until `rmdir N`.
// Names are looked up without regard to case, as CP/M does; a new name
// must be a CP/M name, upper-cased on the disk. A file is shown under the
// spelling it was last reached by (looked up, made, renamed to) while the
// mount lives, else in upper case (lower with LowerCase): a folder
// mirrored into the mount by a program that lists it afterwards (rsync
// --delete-after) finds its own names there and removes nothing it wrote.
// Removing a file under any spelling removes the file.
//
// Scratch files: programs that write a temporary file and rename it over
// the one they change (sed -i, rsync, editors, morvak-cli itself) name it
// with no CP/M name. A new file whose name is no CP/M name becomes a
// scratch file when the name is hidden (a leading dot), ends in '~' (an
// editor's backup), or is made open for reading and writing (mkstemp,
// sed); any other such name is refused, as before (cp opens for writing
// only: a file copied in that vanished at the unmount would be lost). A
// scratch file is held in memory while the mount lives, shown while it
// exists, never saved to the image, and counted against the free units.
// Renaming it onto a CP/M name saves it as that file, in one change;
// renaming a file onto a hidden or backup name (or that of a scratch
// file) takes it off the image as a scratch file.
//
// What is shown is the image as it is: before each call the image's
// status is compared with the one read, and the image is read again when
// it differs or was read half a second ago or longer (a write in place
// within one tick of the clock keeps the status).
//
// A file open for writing is held in memory and shown from there. When
// its content or its attributes changed, closing it (any of its handles)
// or syncing it makes the change as `put -f` makes it (cli/Change.h):
// under the image's lock, on the image as it is then, all or nothing. A
// write that no longer fits in the free units and entries, counting what
// the other open files will take, fails at once with ENOSPC; nothing of
// that file is saved then. Every other change (remove, rename, mode,
// attributes, stamps, a truncation by name) is one such change at once.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Change.h"
#include "cli/Cli.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "cpm/Write.h"
#include "platform/FileStatus.h"

namespace cli {

struct MountOptions {
  // Every change fails with EROFS.
  bool ReadOnly = false;
  // Changes are made although check finds damage.
  bool ForceDamaged = false;
  // The owner every file and folder is shown with.
  uid_t Owner = 0;
  gid_t Group = 0;
  // Names shown in lower case, as `get --lower-case` writes them.
  bool LowerCase = false;
};

// The extended attribute that holds a file's CP/M attributes as `ls -l`
// writes them ("RSA", "-S-").
inline constexpr std::string_view kAttributeName = "user.cpm.attr";

class MountedImage {
 public:
  // `image` is an absolute path (the mount runs in the root folder).
  MountedImage(Context& context, std::string image, MountOptions options);

  // Receives one name of a folder with its attributes.
  using FolderFill = std::function<void(const std::string& name, const struct stat& attributes)>;

  // What a path names, under the one path that names it whatever the
  // spelling ("/NAME.TYP", "/5/NAME.TYP", "/5", "/"): the kernel knows a
  // file by that path, so that one file is one node to it. `lasting` is
  // false for a file that is only open here and not yet on the disk (it
  // may vanish at its close, so its name is not to be kept).
  int Lookup(const char* path, std::string& canonical, struct stat& out, bool& lasting);

  // The paths (as Lookup gives them) of the files whose bytes or
  // attributes changed since the last call: by this mount's saves, or in
  // an image that another program changed. What the kernel keeps of them
  // is to be dropped.
  std::vector<std::string> TakeChanged();

  // `handle` is that of an open file where the call names one (fstat,
  // ftruncate, futimens, fchmod); paths name the rest.
  int GetAttributes(const char* path, std::optional<std::uint64_t> handle, struct stat& out);
  // A folder is read by the handle its open gives: its user area.
  int OpenFolder(const char* path, std::uint64_t& handle);
  int ReadFolder(std::uint64_t handle, const FolderFill& fill);
  int MakeFolder(const char* path);
  int RemoveFolder(const char* path);

  // Open and Create give the handle of the open file. `cached` says that
  // what the system keeps of the file's bytes from its last open by this
  // path is still right, because nothing has changed since.
  int Open(const char* path, int flags, std::uint64_t& handle, bool& cached);
  int Create(const char* path, mode_t mode, int flags, std::uint64_t& handle);
  // The count of bytes read or written, or -errno.
  int Read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset);
  int Write(std::uint64_t handle, const char* buffer, std::size_t size, off_t offset);
  int Truncate(const char* path, std::optional<std::uint64_t> handle, off_t size);
  // Flush: a close of one of the handles; Sync: fsync.
  int Flush(std::uint64_t handle);
  int Sync(std::uint64_t handle);
  // The last close of a handle: a change still to be made is made, and
  // its failure only reported (the system drops what this returns).
  void Release(std::uint64_t handle);

  int Unlink(const char* path);
  // `flags`: 0 or RENAME_NOREPLACE.
  int Rename(const char* from, const char* to, unsigned int flags);
  int ChangeMode(const char* path, std::optional<std::uint64_t> handle, mode_t mode);
  int ChangeOwner(const char* path, uid_t owner, gid_t group);
  // times[1] is the modification time (UTIME_NOW, UTIME_OMIT taken);
  // the access time is not kept.
  int SetTimes(const char* path, std::optional<std::uint64_t> handle, const struct timespec times[2]);
  int FileSystemStatus(struct statvfs& out);

  // The sizes and errors of getxattr and listxattr: the count of bytes,
  // the needed count when `size` is 0, ERANGE when it is too small.
  int GetAttribute(const char* path, const char* name, char* value, std::size_t size);
  int ListAttributes(const char* path, char* list, std::size_t size);
  int SetAttribute(const char* path, const char* name, const char* value, std::size_t size, int flags);
  int RemoveAttribute(const char* path, const char* name);

  // Makes the changes of every file still open: the mount ends.
  void SaveOpenFiles();

 private:
  // A file open through the mount: all handles of one file share one
  // copy of its bytes, so that a read through any of them gives what was
  // written through another. While nobody writes it, the copy follows the
  // file on the disk (an image another program changed); the handles of a
  // file open for writing share the one copy that is saved.
  struct OpenFile {
    cpm::FileName Name;
    std::vector<std::uint8_t> Bytes;
    bool Writing = false;       // shown under its name while open
    bool BytesChanged = false;  // written or truncated since saved
    bool OtherChanges = false;  // attributes or stamp set since saved
    int Failed = 0;             // the error that ended its changes: nothing is saved
    bool Detached = false;      // removed or renamed over: goes nowhere
    bool Created = false;       // made by this mount, not on the disk before
    bool Scratch = false;       // a scratch file: in memory only, under ScratchName
    std::string ScratchName;
    bool Saved = false;         // saved at a close or sync since
    bool ReadOnly = false;      // the attributes it is saved with
    bool System = false;
    bool Archived = false;
    std::optional<image::Stamp> Updated;  // the update stamp it is to have
    std::int64_t Modified = 0;            // nanoseconds since 1970, shown while open
    int Handles = 0;
    int Writers = 0;            // of the handles, those open for writing
  };

  struct Handle {
    std::shared_ptr<OpenFile> File;
    bool Writes = false;
  };

  // The image as read last.
  struct View {
    std::optional<cpm::Disk> Disk;  // nothing while the image cannot be read
    std::vector<cpm::File> Files;
    platform::FileStatus Status;
    std::chrono::steady_clock::time_point ReadAt;
    bool Stale = true;
  };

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

  // Reads the image again when it changed or was read half a second ago; false
  // while it cannot be read (said once).
  bool Refresh();
  // The CP/M name a name of user area `user` stands for: a file's of that
  // name (exactly, else in another case) on the disk or open here, else
  // the name itself when it is a CP/M name, else nothing.
  std::optional<cpm::FileName> FindName(int user, std::string_view name) const;
  Place PlaceOf(const cpm::FileName& name, std::string_view shown) const;
  // -errno for a path inside a folder that is not there.
  int Resolve(const char* path, Place& place) const;
  // The file of `handle` where there is one, else what `path` names.
  int PlaceFor(const char* path, std::optional<std::uint64_t> handle, Place& place) const;
  bool UserHasFiles(int user) const;
  bool FolderExists(int user) const;
  bool IsOnlyFileOfUser(const cpm::FileName& name) const;
  // A user folder that the mount empties stays until rmdir.
  void KeepFolder(int user);
  // A name `get` would not write is not shown, nor a file of user 0 named
  // as a folder that is there.
  bool IsShown(const cpm::FileName& name) const;
  std::vector<std::uint8_t> BytesOf(const cpm::File& file) const;
  // Nanoseconds since 1970: the update stamp, else the image's own time.
  std::int64_t ModifiedOf(const cpm::File& file) const;
  std::shared_ptr<OpenFile> CopyOf(const cpm::File& file) const;
  void DescribeFolder(struct stat& out) const;
  void DescribeFile(bool readOnly, std::int64_t size, std::int64_t units, std::int64_t modified,
                    struct stat& out) const;
  void DescribeOpen(const OpenFile& open, struct stat& out) const;
  void Describe(const Place& place, struct stat& out) const;
  std::shared_ptr<OpenFile> FileOf(std::uint64_t handle) const;
  bool WritesThrough(std::uint64_t handle) const;
  std::uint64_t NewHandle(std::shared_ptr<OpenFile> file, bool writes);
  // The copy that the readers of `file` share, made at the first open.
  std::shared_ptr<OpenFile> SharedCopy(const cpm::File& file);
  // The file `name` is no longer what its readers' copy shows: they keep
  // the bytes they hold, and the next open takes a copy of its own.
  void DropReaders(const cpm::FileName& name);
  // After a reading of the image: what changed of each file is noted, and
  // the readers' copies follow it.
  void NoteChanges(const std::vector<cpm::File>& before, const cpm::Disk* beforeDisk);
  static std::string PathOf(const cpm::FileName& name);
  // The name a folder shows for the file.
  std::string ShownName(const cpm::FileName& name) const;
  static std::string ScratchPathOf(int user, const std::string& name);
  int CreateScratch(const Place& place, mode_t mode, std::uint64_t& handle);
  int RenameScratch(const Place& source, const Place& target, bool replace);
  int RenameToScratch(const Place& source, const Place& target);
  // Whether the scratch files and the file of `except` fit beside the
  // other open files with `size` bytes for the scratch file `file`.
  bool ScratchFits(std::int64_t size, const OpenFile* file) const;
  // The units and entries the file `name` with `size` bytes takes beyond
  // what its file on the disk holds now.
  cpm::Room ExtraRoom(const cpm::FileName& name, std::int64_t size) const;
  // The same for every file open for writing but `except`.
  cpm::Room HeldByOpenFiles(const OpenFile* except) const;
  // Whether the file `name` fits with `size` bytes beside the other open files.
  bool Fits(const cpm::FileName& name, std::int64_t size, const OpenFile* except) const;
  // A write or truncation; one that does not fit fails the file.
  int Resize(OpenFile& file, std::int64_t size);
  // Runs one change of the image (cli/Change.h); `change` returns 0 or
  // -errno. Any change marks the view stale.
  int ChangeDisk(const std::function<int(cpm::Disk&)>& change);
  // One change of the file `name` as the image holds it then; ENOENT when
  // it holds none.
  int ChangeFile(const cpm::FileName& name, const std::function<void(cpm::Disk&, const cpm::File&)>& change);
  // Puts the file's bytes (as `put -f` does) when they changed, then gives
  // it its attributes and stamp; a failure fails the file.
  int Save(OpenFile& file);
  void Detach(const std::shared_ptr<OpenFile>& file);
  int SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes);

  Context& context_;
  const std::string image_;
  const MountOptions options_;
  View view_;
  std::map<cpm::FileName, std::shared_ptr<OpenFile>> writing_;
  std::map<cpm::FileName, std::shared_ptr<OpenFile>> reading_;
  // The scratch files, by user area and name.
  std::map<std::pair<int, std::string>, std::shared_ptr<OpenFile>> scratch_;
  std::map<std::uint64_t, Handle> handles_;
  std::set<std::string> changed_;
  // The spellings files were last reached by, where not the one shown
  // otherwise.
  std::map<cpm::FileName, std::string> spellings_;
  std::uint64_t nextHandle_ = 1;
  std::set<int> madeFolders_;
  std::string problem_;  // why the image cannot be read, said last
  // Counts every change of a file's bytes that the mount makes or sees;
  // by file, its count when it was last opened for reading.
  std::uint64_t generation_ = 0;
  std::map<cpm::FileName, std::uint64_t> openedAt_;
};

}  // namespace cli
