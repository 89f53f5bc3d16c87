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

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  int SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes);

  platform::FileSystem& files_;
  const std::string image_;
  const MountOptions options_;
  const MountNotices notices_;
  View view_;
  OpenFiles open_;
  PathResolver paths_{view_.Files, open_};
  std::string problem_;  // why the image cannot be read, told last
  // Counts every change of a file's bytes that the mount makes or sees;
  // by path, its count when the path was last opened for reading.
  std::uint64_t generation_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> openedAt_;
};

}  // namespace volume
