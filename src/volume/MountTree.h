#pragma once
// An image as a tree of host files, for a mount: what each file-system
// call of the host does to the CP/M files of the image. Nothing here
// knows FUSE; the calls take paths inside the mount ("/NAME.TYP",
// "/5/NAME.TYP") and answer with the host's own structures and error
// numbers (0 or -errno), as a file system in user space answers the
// kernel.
//
// Which path names what is volume/MountPaths.h's; the files open, their
// handles and their room volume/OpenFiles.h's. The tree writes no
// message: what its front end should hear of (an image that cannot be
// read, a change that failed) it tells as a Failure (MountNotices).
//
// What is shown is the image as it is: before each call the image's
// status is compared with the one read, and the image is read again when
// it differs or was read half a second ago or longer (a write in place
// within one tick of the clock keeps the status).
//
// A file open for writing is held in memory and shown from there. When
// its content or its attributes changed, closing it (any of its handles)
// or syncing it makes the change as `put -f` makes it (volume/ImageChange.h):
// under the image's lock, on the image as it is then, all or nothing. A
// write that no longer fits in the free units and entries, counting what
// the other open files will take, fails at once with ENOSPC; nothing of
// that file is saved then. Every other change (remove, rename, mode,
// attributes, stamps, a truncation by name) is one such change at once.
// A new file whose write failed for room leaves nothing at its last close,
// whatever an earlier close saved of it.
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

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/Format.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "volume/Failure.h"
#include "volume/MountPaths.h"
#include "volume/OpenFiles.h"

namespace volume {

struct MountOptions {
  // Every change fails with EROFS.
  bool ReadOnly = false;
  // Changes are made although check finds damage.
  bool ForceDamaged = false;
  // The owner every file and folder is shown with.
  uid_t Owner = 0;
  gid_t Group = 0;
  // The layout the image is read in; null to tell it from the image.
  const image::DiskFormat* Forced = nullptr;
  // Names shown in lower case, as `get --lower-case` writes them.
  bool LowerCase = false;
};

// What the tree tells its front end, which says it in its own words.
struct MountNotices {
  // The image cannot be read (the mount shows nothing): told once while
  // the same failure lasts.
  std::function<void(const Failure&)> Unreadable = [](const Failure&) {};
  // A change was not made; the call that asked for it fails.
  std::function<void(const Failure&)> ChangeFailed = [](const Failure&) {};
  // A file the image does not hold whole (damage check finds in its
  // entries, sectors the drive could not read), shown as the image holds
  // it: told once for each state of the image read.
  std::function<void(const cpm::File&, const cpm::FileTrouble&)> Troubled = [](const cpm::File&,
                                                                               const cpm::FileTrouble&) {};
};

// The extended attribute that holds a file's CP/M attributes as `ls -l`
// writes them ("RSA", "-S-").
inline constexpr std::string_view kAttributeName = "user.cpm.attr";

class MountTree {
 public:
  // `image` is an absolute path (the mount runs in the root folder).
  MountTree(platform::FileSystem& files, std::string image, MountOptions options, MountNotices notices);

  // Receives one name of a folder with its attributes.
  using FolderFill = std::function<void(const std::string& name, const struct stat& attributes)>;

  // What a path names, under the one path that names it whatever the
  // spelling ("/NAME.TYP", "/5/NAME.TYP", "/5", "/", a scratch file's own
  // name): the kernel knows a file by that path, so that one file is one
  // node to it. `lasting` is false for a file only open here and not yet
  // on the disk (it may vanish at its close, so its name is not kept). A
  // file so reached is shown under this spelling from now on.
  int Identify(const char* path, std::string& canonical, struct stat& out, bool& lasting);

  // The paths (as Identify gives them) of the files whose bytes, size,
  // attributes or names changed since the last call: by this mount, or in
  // an image another program changed. What the kernel keeps of them is to
  // be dropped.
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
  // what the system keeps of the file's bytes from its last open is still
  // right, because nothing has changed since.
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
  // its failure only told (the system drops what this returns).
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
  // The image as read last.
  struct View {
    std::optional<cpm::Disk> Disk;  // nothing while the image cannot be read
    std::vector<cpm::File> Files;
    platform::FileStatus Status;
    std::chrono::steady_clock::time_point ReadAt;
    bool Stale = true;
  };
  // Whether a path must name something that is there.
  enum class Need { Anything, Existing };

  // Reads the image again when it changed or was read half a second ago; false
  // while it cannot be read (told once).
  bool Refresh();
  // What every call that names a path begins with: the image as it is
  // (-EIO while it cannot be read), then what `path` names, or the file
  // of `handle` where there is one; -ENOENT for nothing there where
  // `need` asks for something.
  int Lookup(const char* path, Place& place, Need need, std::optional<std::uint64_t> handle = std::nullopt);
  std::vector<std::uint8_t> BytesOf(const cpm::File& file) const;
  // Nanoseconds since 1970: the update stamp, else the image's own time.
  std::int64_t ModifiedOf(const cpm::File& file) const;
  std::shared_ptr<OpenFile> CopyOf(const cpm::File& file) const;
  void DescribeFolder(struct stat& out) const;
  void DescribeFile(bool readOnly, std::int64_t size, std::int64_t units, std::int64_t modified,
                    struct stat& out) const;
  void DescribeOpen(const OpenFile& open, struct stat& out) const;
  void Describe(const Place& place, struct stat& out) const;
  bool Fits(const cpm::FileName& name, std::int64_t size, const OpenFile* except) const;
  // A write or truncation; one that does not fit fails the file.
  int Resize(OpenFile& file, std::int64_t size);
  // Makes one change of the image (volume/ImageChange.h); `edit` returns
  // 0 or -errno. Any change marks the view stale.
  int EditImage(const std::function<int(cpm::Disk&)>& edit);
  // One change of the file `name` as the image holds it then; ENOENT when
  // it holds none.
  int EditFile(const cpm::FileName& name, const std::function<void(cpm::Disk&, const cpm::File&)>& edit);
  // Saves the file's bytes (as `put -f` does) when they changed, with its
  // attributes and stamp; a failure fails the file.
  int Save(OpenFile& file);
  void Detach(const std::shared_ptr<OpenFile>& file);
  // The copy that the readers of `file` share, made at the first open.
  std::shared_ptr<OpenFile> SharedCopy(const cpm::File& file);
  // After a reading of the image: what changed of each file is noted, and
  // the readers' copies follow it.
  void NoteChanges(const std::vector<cpm::File>& before, const cpm::Disk* beforeDisk);
  static std::string PathOf(const cpm::FileName& name);
  static std::string ScratchPathOf(int user, const std::string& name);
  int CreateScratch(const Place& place, mode_t mode, int flags, std::uint64_t& handle);
  int RenameScratch(const Place& source, const Place& target, bool replace);
  // A user area's folder onto the free number of `to`: all its files in
  // one change.
  int RenameFolder(const Place& source, const char* to);
  int RenameToScratch(const Place& source, const Place& target);
  // Whether the scratch file `file` fits with `size` bytes beside the
  // other open and scratch files.
  bool ScratchFits(std::int64_t size, const OpenFile* file) const;
  int SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes);

  platform::FileSystem& files_;
  const std::string image_;
  const MountOptions options_;
  const MountNotices notices_;
  View view_;
  OpenFiles open_;
  PathResolver paths_{view_.Files, open_, options_.LowerCase};
  std::set<std::string> changed_;
  std::string problem_;  // why the image cannot be read, told last
  // Counts every change of a file's bytes that the mount makes or sees;
  // by file, its count when it was last opened for reading.
  std::uint64_t generation_ = 0;
  std::map<cpm::FileName, std::uint64_t> openedAt_;
};

}  // namespace volume
