#include "volume/MountTree.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpm/Cpm3.h"
#include "image/Layouts.h"
#include "platform/WholeFile.h"
#include "volume/ImageChange.h"
#include "volume/Loading.h"
#include "volume/Stamps.h"

namespace volume {

namespace {

// How long a reading of the image is trusted while its status stays: with
// the half second the kernel keeps attributes, what another program wrote
// in place shows within a second even where the clock's tick kept the
// image's status as it was.
constexpr auto kRereadAfter = std::chrono::milliseconds(500);
// The longest name a folder of the mount takes: NAME.TYP.
constexpr long kLongestName = 12;

constexpr std::int64_t kNanoseconds = 1'000'000'000;

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct timespec TimeSpec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanoseconds), static_cast<long>(nanoseconds % kNanoseconds)};
}

// The error of a name that no file has and none may take.
int NameError(std::string_view name) {
  const std::optional<cpm::NameFault> fault = cpm::FindNameFault(name);
  if (fault && fault->What == cpm::NameFault::Kind::TooLong) return -ENAMETOOLONG;
  return -EINVAL;
}

int RefusalError(cpm::WriteError::Kind kind) {
  switch (kind) {
    case cpm::WriteError::Kind::Exists: return -EEXIST;
    case cpm::WriteError::Kind::ReadOnly: return -EACCES;
    case cpm::WriteError::Kind::SameName: return 0;
    case cpm::WriteError::Kind::NoRoom: return -ENOSPC;
    case cpm::WriteError::Kind::NoSuchFile: return -ENOENT;
    case cpm::WriteError::Kind::NotWhole:
    case cpm::WriteError::Kind::Several: return -EIO;
  }
  return -EIO;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AttributeText(bool readOnly, bool system, bool archived) {
  return {readOnly ? 'R' : '-', system ? 'S' : '-', archived ? 'A' : '-'};
}

// The attributes of "RSA", "-S-" (any case), or nothing.
std::optional<std::vector<cpm::AttributeChange>> ParseAttributeText(std::string_view text) {
  constexpr std::string_view kLetters = "RSA";
  constexpr image::Attribute kWhich[] = {image::Attribute::ReadOnly, image::Attribute::System,
                                         image::Attribute::Archived};
  if (text.size() != kLetters.size()) return std::nullopt;
  std::vector<cpm::AttributeChange> changes;
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    const char c = Upper(text[i]);
    if (c != kLetters[i] && c != '-') return std::nullopt;
    changes.push_back({kWhich[i], c != '-'});
  }
  return changes;
}

// Copies `text` as an extended attribute's value or list into `out`.
int AttributeReply(std::string_view text, char* out, std::size_t size) {
  if (size == 0) return static_cast<int>(text.size());
  if (size < text.size()) return -ERANGE;
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

bool SameBytes(const std::optional<cpm::Disk>& a, const std::optional<cpm::Disk>& b) {
  if (!a || !b) return false;
  const auto x = a->Bytes();
  const auto y = b->Bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

MountTree::MountTree(platform::FileSystem& files, std::string image, MountOptions options, MountNotices notices)
    : files_(files), image_(std::move(image)), options_(options), notices_(std::move(notices)) {}

bool MountTree::Refresh() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<Failure> problem;
  try {
    platform::FileStatus status = files_.StatusOf(image_);
    if (!view_.Stale && view_.Disk && status == view_.Status && now - view_.ReadAt < kRereadAfter) return true;
    View fresh;
    fresh.Status = status;
    fresh.ReadAt = now;
    fresh.Stale = false;
    Result<cpm::Disk> read = ReadDisk(files_, image_, options_.Forced);
    if (!read) problem = read.Why();
    fresh.Disk = read.Take();
    if (fresh.Disk) fresh.Files = cpm::Files(*fresh.Disk);
    const bool changed = !SameBytes(fresh.Disk, view_.Disk);
    if (changed) ++generation_;
    view_ = std::move(fresh);
    if (changed && view_.Disk) {
      const std::vector<cpm::Finding> findings = cpm::Check(*view_.Disk);
      for (const cpm::File& file : view_.Files) {
        const cpm::FileTrouble trouble = cpm::TroubleOf(*view_.Disk, findings, file);
        if (trouble.Any()) notices_.Troubled(file, trouble);
      }
    }
  } catch (const platform::FileError& error) {
    problem = Failure{Failure::Kind::HostFailed, error.what(), error.ErrorNumber()};
    view_ = View{};
    ++generation_;
  }
  // Told once while it lasts, not at every call.
  const std::string text = problem ? problem->Text : std::string();
  if (problem && text != problem_) notices_.Unreadable(*problem);
  problem_ = text;
  return view_.Disk.has_value();
}

std::vector<std::uint8_t> MountTree::BytesOf(const cpm::File& file) const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size));
  cpm::ReadFile(*view_.Disk, file,
                [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
  return bytes;
}

std::int64_t MountTree::ModifiedOf(const cpm::File& file) const {
  if (file.UpdateStamp) return TimeOfStamp(*file.UpdateStamp) * kNanoseconds;
  return view_.Status.Modified();
}

std::shared_ptr<OpenFile> MountTree::CopyOf(const cpm::File& file) const {
  auto copy = std::make_shared<OpenFile>();
  copy->Name = file.Name;
  copy->Bytes = BytesOf(file);
  copy->ReadOnly = file.ReadOnly;
  copy->System = file.System;
  copy->Archived = file.Archived;
  copy->Modified = ModifiedOf(file);
  return copy;
}

void MountTree::DescribeFolder(struct stat& out) const {
  out = {};
  out.st_mode = S_IFDIR | 0755;
  out.st_nlink = 2;
  out.st_uid = options_.Owner;
  out.st_gid = options_.Group;
  out.st_mtim = out.st_ctim = out.st_atim = TimeSpec(view_.Status.Modified());
  // A folder's entries "." and ".." carry this number, and a reader of
  // folders passes over an entry numbered 0.
  out.st_ino = 1;
}

void MountTree::DescribeFile(bool readOnly, std::int64_t size, std::int64_t units, std::int64_t modified,
                             struct stat& out) const {
  const int unitSize = view_.Disk ? view_.Disk->Parameters().UnitSize : 1024;
  out = {};
  out.st_mode = S_IFREG | (readOnly ? 0444 : 0644);
  out.st_nlink = 1;
  out.st_uid = options_.Owner;
  out.st_gid = options_.Group;
  out.st_size = size;
  out.st_blksize = unitSize;
  out.st_blocks = units * unitSize / 512;
  out.st_mtim = out.st_ctim = out.st_atim = TimeSpec(modified);
}

void MountTree::DescribeOpen(const OpenFile& open, struct stat& out) const {
  const auto size = static_cast<std::int64_t>(open.Bytes.size());
  const int units = view_.Disk ? cpm::RoomFor(view_.Disk->Parameters(), size).Units : 0;
  DescribeFile(open.ReadOnly, size, units, open.Modified, out);
}

void MountTree::Describe(const Place& place, struct stat& out) const {
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) {
    DescribeFolder(out);
    if (place.What == Place::Kind::Root) {
      for (int user = 1; user <= cpm::kMaxUser; ++user) out.st_nlink += paths_.FolderExists(user) ? 1 : 0;
    }
    return;
  }
  if (place.Open) {
    DescribeOpen(*place.Open, out);
    return;
  }
  const cpm::File& file = *place.OnDisk;
  DescribeFile(file.ReadOnly, file.Size, static_cast<std::int64_t>(file.Units.size()), ModifiedOf(file), out);
}

int MountTree::Resize(OpenFile& file, std::int64_t size) {
  if (file.Failed != 0) return -file.Failed;
  if (size > static_cast<std::int64_t>(file.Bytes.size())) {
    if (file.Detached) {
      // Its bytes go nowhere, but no file is larger than a disk.
      if (size > static_cast<std::int64_t>(image::LongestImage())) return -EFBIG;
    } else {
      if (!Refresh()) return -EIO;
      if (!Fits(file.Name, size, &file)) {
        file.Failed = ENOSPC;
        return -ENOSPC;
      }
    }
  }
  ++generation_;
  file.Bytes.resize(static_cast<std::size_t>(size), 0);
  file.BytesChanged = true;
  // A changed file is no longer the one that was archived.
  file.Archived = false;
  file.Modified = NowNanoseconds();
  return 0;
}

int MountTree::EditImage(const std::function<int(cpm::Disk&)>& edit) {
  ++generation_;
  int declined = 0;
  const ChangeOutcome outcome =
      ChangeImage(files_, image_, {options_.Forced, options_.ForceDamaged}, [&](cpm::Disk& disk) {
        declined = edit(disk);
        return declined == 0;
      });
  view_.Stale = true;
  switch (outcome.How) {
    case ChangeOutcome::End::Saved:
    case ChangeOutcome::End::Unchanged: return 0;
    case ChangeOutcome::End::Declined: return declined;
    case ChangeOutcome::End::Failed: break;
  }
  const Failure& failure = *outcome.Why;
  notices_.ChangeFailed(failure);
  switch (failure.What) {
    case Failure::Kind::Damaged:
    case Failure::Kind::WrongFormat: return -EROFS;
    case Failure::Kind::HostFailed: return failure.ErrorNumber != 0 ? -failure.ErrorNumber : -EIO;
    case Failure::Kind::Refused: return RefusalError(*failure.Refusal);
    case Failure::Kind::NotADisk:
    case Failure::Kind::WouldDamage: return -EIO;
  }
  return -EIO;
}

int MountTree::EditFile(const cpm::FileName& name, const std::function<void(cpm::Disk&, const cpm::File&)>& edit) {
  return EditImage([&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    const cpm::File* file = cpm::FindFile(files, name);
    if (file == nullptr) return -ENOENT;
    edit(disk, *file);
    return 0;
  });
}

int MountTree::Save(OpenFile& file) {
  const OpenFile& saved = file;
  const int result = EditImage([&saved](cpm::Disk& disk) {
    OpenFiles::SaveInto(disk, saved, NowStamp());
    return 0;
  });
  OpenFiles::Settle(file, result);
  return result;
}

void MountTree::Detach(const std::shared_ptr<OpenFile>& file) {
  ++generation_;
  open_.Detach(file);
}

bool MountTree::Fits(const cpm::FileName& name, std::int64_t size, const OpenFile* except) const {
  return open_.Fits(*view_.Disk, view_.Files, name, size, except);
}

int MountTree::Lookup(const char* path, Place& place, Need need, std::optional<std::uint64_t> handle) {
  if (!Refresh()) return -EIO;
  const int error = handle ? paths_.ResolveHandle(*handle, place) : paths_.Resolve(path, place);
  if (error != 0) return error;
  if (need == Need::Existing && place.What == Place::Kind::Missing) return -ENOENT;
  return 0;
}

int MountTree::GetAttributes(const char* path, std::optional<std::uint64_t> handle, struct stat& out) {
  const bool readable = Refresh();
  if (handle) {
    // What the handle holds, whatever became of the file since.
    const std::shared_ptr<OpenFile> file = open_.FileOf(*handle);
    if (!file) return -EBADF;
    DescribeOpen(*file, out);
    return 0;
  }
  // Not through Lookup: the mount point itself stays usable while the
  // image cannot be read, and a file open for writing shows from memory.
  Place place;
  if (const int error = paths_.Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Root) {
    Describe(place, out);
    return 0;
  }
  if (!readable && !place.Open) return -EIO;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  Describe(place, out);
  return 0;
}

int MountTree::OpenFolder(const char* path, std::uint64_t& handle) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What == Place::Kind::File) return -ENOTDIR;
  handle = place.What == Place::Kind::Root ? 0 : static_cast<std::uint64_t>(place.User);
  return 0;
}

int MountTree::ReadFolder(std::uint64_t handle, const FolderFill& fill) {
  if (!Refresh()) return -EIO;
  const int user = static_cast<int>(handle);
  Place place;
  place.What = user == 0 ? Place::Kind::Root : Place::Kind::Folder;
  place.User = user;
  // A folder emptied and removed by others since its open reads empty.
  if (user != 0 && !paths_.FolderExists(user)) return 0;
  struct stat attributes {};
  Describe(place, attributes);
  fill(".", attributes);
  DescribeFolder(attributes);
  fill("..", attributes);
  if (user == 0) {
    for (int folder = 1; folder <= cpm::kMaxUser; ++folder) {
      if (paths_.FolderExists(folder)) fill(std::to_string(folder), attributes);
    }
  }
  std::set<cpm::FileName> listed;
  for (const cpm::File& file : view_.Files) {
    if (file.Name.User != user || !paths_.IsShown(file.Name)) continue;
    listed.insert(file.Name);
    Describe(paths_.PlaceOf(file.Name, file.Name.Name()), attributes);
    fill(file.Name.Name(), attributes);
  }
  for (const auto& [name, open] : open_.Writing()) {
    if (name.User != user || listed.contains(name) || !paths_.IsShown(name)) continue;
    Describe(paths_.PlaceOf(name, name.Name()), attributes);
    fill(name.Name(), attributes);
  }
  return 0;
}

int MountTree::MakeFolder(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  Place place;
  // A path inside a folder that is not there is no user area either:
  // EPERM below, as for any name but 1 to 15.
  if (const int error = Lookup(path, place, Need::Anything); error != 0 && error != -ENOENT) return error;
  const std::vector<std::string_view> parts = PartsOf(path);
  // Only the user areas 1 to 15, at the top.
  const std::optional<int> user = parts.size() == 1 ? UserOfFolderName(parts.front()) : std::nullopt;
  if (!user) return -EPERM;
  if (place.What != Place::Kind::Missing) return -EEXIST;
  paths_.KeepFolder(*user);
  return 0;
}

int MountTree::RemoveFolder(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  switch (place.What) {
    case Place::Kind::Root: return -EBUSY;
    case Place::Kind::File: return -ENOTDIR;
    case Place::Kind::Missing: return -ENOENT;
    case Place::Kind::Folder: break;
  }
  if (paths_.UserHasFiles(place.User)) return -ENOTEMPTY;
  paths_.ForgetFolder(place.User);
  return 0;
}

int MountTree::Open(const char* path, int flags, std::uint64_t& handle, bool& cached) {
  cached = false;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  const bool truncate = (flags & O_TRUNC) != 0;
  if ((flags & O_ACCMODE) == O_RDONLY && !truncate) {
    // Nothing at all has changed since this path was opened last: what
    // the system kept of the file then is still its content.
    const auto opened = openedAt_.find(path);
    cached = !place.Open && opened != openedAt_.end() && opened->second == generation_;
    openedAt_[path] = generation_;
    handle = open_.NewHandle(place.Open ? place.Open : CopyOf(*place.OnDisk));
    return 0;
  }
  if (options_.ReadOnly) return -EROFS;
  if (place.Open ? place.Open->ReadOnly : place.OnDisk->ReadOnly) return -EACCES;
  std::shared_ptr<OpenFile> file = place.Open;
  if (file && file->Failed != 0) return -file->Failed;
  if (!file) {
    file = CopyOf(*place.OnDisk);
    open_.StartWriting(file);
  }
  // Cutting a file that has not failed cannot fail.
  if (truncate) Resize(*file, 0);
  handle = open_.NewHandle(std::move(file));
  return 0;
}

int MountTree::Create(const char* path, mode_t mode, int flags, std::uint64_t& handle) {
  if (options_.ReadOnly) return -EROFS;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EEXIST;
  if (place.What == Place::Kind::File) {
    if ((flags & O_EXCL) != 0) return -EEXIST;
    bool cached = false;
    return Open(path, flags, handle, cached);
  }
  if (!place.FileName) return NameError(place.Name);
  if (!Fits(*place.FileName, 0, nullptr)) return -ENOSPC;
  ++generation_;
  auto file = std::make_shared<OpenFile>();
  file->Name = *place.FileName;
  file->BytesChanged = true;
  file->ReadOnly = (mode & S_IWUSR) == 0;
  file->Modified = NowNanoseconds();
  open_.StartWriting(file);
  handle = open_.NewHandle(std::move(file));
  return 0;
}

int MountTree::Read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  if (!file) return -EBADF;
  if (offset < 0) return -EINVAL;
  const auto held = static_cast<off_t>(file->Bytes.size());
  if (offset >= held) return 0;
  const auto count = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(size), held - offset));
  std::memcpy(buffer, file->Bytes.data() + offset, count);
  return static_cast<int>(count);
}

int MountTree::Write(std::uint64_t handle, const char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  if (!file || !file->Writing) return -EBADF;
  if (offset < 0) return -EINVAL;
  const std::int64_t end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size);
  if (end > static_cast<std::int64_t>(file->Bytes.size())) {
    if (const int error = Resize(*file, end); error != 0) return error;
  } else if (file->Failed != 0) {
    return -file->Failed;
  }
  ++generation_;
  std::memcpy(file->Bytes.data() + offset, buffer, size);
  file->BytesChanged = true;
  file->Archived = false;
  file->Modified = NowNanoseconds();
  return static_cast<int>(size);
}

int MountTree::Truncate(const char* path, std::optional<std::uint64_t> handle, off_t size) {
  if (options_.ReadOnly) return -EROFS;
  if (size < 0) return -EINVAL;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything, handle); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.Open) return Resize(*place.Open, size);
  // A file nobody has open: its bytes cut or grown, saved as one change.
  if (place.OnDisk->ReadOnly) return -EACCES;
  const std::shared_ptr<OpenFile> file = CopyOf(*place.OnDisk);
  if (const int error = Resize(*file, size); error != 0) return error;
  return Save(*file);
}

int MountTree::Flush(std::uint64_t handle) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  if (!file || !file->Writing || file->Detached) return 0;
  if (file->Failed != 0) return -file->Failed;
  if (!file->BytesChanged && !file->OtherChanges) return 0;
  return Save(*file);
}

int MountTree::Sync(std::uint64_t handle) { return Flush(handle); }

void MountTree::Release(std::uint64_t handle) {
  const std::shared_ptr<OpenFile> file = open_.Close(handle);
  if (!file || file->Handles > 0 || !file->Writing || file->Detached) return;
  if (file->HasChanges()) Save(*file);
  Detach(file);
}

void MountTree::SaveOpenFiles() {
  const OpenFiles::Writers open = open_.Writing();
  for (const auto& [name, file] : open) {
    if (file->HasChanges()) Save(*file);
    Detach(file);
  }
}

int MountTree::Unlink(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  const cpm::FileName name = *place.FileName;
  const bool last = paths_.IsOnlyFileOfUser(name);
  if (place.OnDisk) {
    int error = EditFile(name, [](cpm::Disk& disk, const cpm::File& file) { cpm::Remove(disk, {&file}); });
    // Gone from the disk already, but still open here.
    if (error == -ENOENT && place.Open) error = 0;
    if (error != 0) return error;
  }
  if (place.Open) Detach(place.Open);
  if (last) paths_.KeepFolder(name.User);
  return 0;
}

int MountTree::Rename(const char* from, const char* to, unsigned int flags) {
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  if (options_.ReadOnly) return -EROFS;
  Place source;
  Place target;
  if (const int error = Lookup(from, source, Need::Anything); error != 0) return error;
  switch (source.What) {
    case Place::Kind::Root: return -EBUSY;
    case Place::Kind::Folder: return -EPERM;  // a user area keeps its number
    case Place::Kind::Missing: return -ENOENT;
    case Place::Kind::File: break;
  }
  // The view read for the source serves the target too.
  if (const int error = paths_.Resolve(to, target); error != 0) return error;
  if (target.What == Place::Kind::Root || target.What == Place::Kind::Folder) return -EISDIR;
  if (!target.FileName) return NameError(target.Name);
  const cpm::FileName oldName = *source.FileName;
  const cpm::FileName newName = *target.FileName;
  // Another spelling of its own name.
  if (oldName == newName) return 0;
  const bool replace = (flags & RENAME_NOREPLACE) == 0;
  if (target.Exists() && !replace) return -EEXIST;
  const bool last = paths_.IsOnlyFileOfUser(oldName);
  ++generation_;
  if (source.OnDisk || target.OnDisk) {
    const bool open = source.Open != nullptr;
    const int error = EditImage([&](cpm::Disk& disk) {
      const std::vector<cpm::File> files = cpm::Files(disk);
      const cpm::File* file = cpm::FindFile(files, oldName);
      const cpm::File* over = cpm::FindFile(files, newName);
      if (file == nullptr && !open) return -ENOENT;
      if (over != nullptr && !replace) return -EEXIST;
      if (over != nullptr) cpm::Remove(disk, {over});
      if (file != nullptr) cpm::Rename(disk, *file, newName);
      return 0;
    });
    if (error != 0) return error;
  }
  if (target.Open) Detach(target.Open);
  if (source.Open) open_.Rename(oldName, newName);
  if (last && oldName.User != newName.User) paths_.KeepFolder(oldName.User);
  return 0;
}

int MountTree::SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes) {
  if (place.Open) {
    for (const cpm::AttributeChange& change : changes) {
      switch (change.Which) {
        case image::Attribute::ReadOnly: place.Open->ReadOnly = change.On; break;
        case image::Attribute::System: place.Open->System = change.On; break;
        case image::Attribute::Archived: place.Open->Archived = change.On; break;
      }
    }
    place.Open->OtherChanges = true;
    return 0;
  }
  return EditFile(*place.FileName,
                  [&](cpm::Disk& disk, const cpm::File& file) { cpm::SetAttributes(disk, file, changes); });
}

int MountTree::ChangeMode(const char* path, std::optional<std::uint64_t> handle, mode_t mode) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing, handle); error != 0) return error;
  // Folders have no attributes; their mode stays.
  if (place.What != Place::Kind::File) return 0;
  if (options_.ReadOnly) return -EROFS;
  return SetCpmAttributes(place, {{image::Attribute::ReadOnly, (mode & S_IWUSR) == 0}});
}

int MountTree::ChangeOwner(const char* path, uid_t owner, gid_t group) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  // Every file is the mounting user's; only that may be asked for.
  const bool sameOwner = owner == static_cast<uid_t>(-1) || owner == options_.Owner;
  const bool sameGroup = group == static_cast<gid_t>(-1) || group == options_.Group;
  return sameOwner && sameGroup ? 0 : -EPERM;
}

int MountTree::SetTimes(const char* path, std::optional<std::uint64_t> handle, const struct timespec times[2]) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing, handle); error != 0) return error;
  const struct timespec& modified = times[1];
  if (place.What != Place::Kind::File || modified.tv_nsec == UTIME_OMIT) return 0;
  if (options_.ReadOnly) return -EROFS;
  const std::int64_t when = modified.tv_nsec == UTIME_NOW
                                ? NowNanoseconds()
                                : std::int64_t{modified.tv_sec} * kNanoseconds + modified.tv_nsec;
  // Only a disk with time-stamp entries keeps a time; elsewhere a new
  // time is taken and changes nothing.
  if (!cpm::HasTimeStamps(*view_.Disk)) return 0;
  const image::Stamp stamp = StampOfTime(when / kNanoseconds);
  if (place.Open) {
    place.Open->Updated = stamp;
    place.Open->Modified = when;
    place.Open->OtherChanges = true;
    return 0;
  }
  return EditFile(*place.FileName,
                  [&](cpm::Disk& disk, const cpm::File& file) { cpm::SetUpdateStamp(disk, file, stamp); });
}

int MountTree::FileSystemStatus(struct statvfs& out) {
  if (!Refresh()) return -EIO;
  const image::CpmParameters& p = view_.Disk->Parameters();
  const cpm::Room free = cpm::FreeRoom(*view_.Disk);
  const cpm::Room held = open_.HeldBy(*view_.Disk, view_.Files, nullptr);
  out = {};
  out.f_bsize = out.f_frsize = static_cast<unsigned long>(p.UnitSize);
  out.f_blocks = static_cast<fsblkcnt_t>(p.DataUnits());
  out.f_bfree = out.f_bavail = static_cast<fsblkcnt_t>(std::max(0, free.Units - held.Units));
  out.f_files = static_cast<fsfilcnt_t>(p.DirEntries);
  out.f_ffree = out.f_favail = static_cast<fsfilcnt_t>(std::max(0, free.Entries - held.Entries));
  out.f_namemax = kLongestName;
  out.f_flag = options_.ReadOnly ? ST_RDONLY : 0;
  return 0;
}

int MountTree::GetAttribute(const char* path, const char* name, char* value, std::size_t size) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENODATA;
  const std::string text = place.Open
                               ? AttributeText(place.Open->ReadOnly, place.Open->System, place.Open->Archived)
                               : AttributeText(place.OnDisk->ReadOnly, place.OnDisk->System, place.OnDisk->Archived);
  return AttributeReply(text, value, size);
}

int MountTree::ListAttributes(const char* path, char* list, std::size_t size) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What != Place::Kind::File) return 0;
  // The names, each ended by a NUL.
  return AttributeReply(std::string(kAttributeName) + '\0', list, size);
}

int MountTree::SetAttribute(const char* path, const char* name, const char* value, std::size_t size, int flags) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENOTSUP;
  // Every file has it.
  if ((flags & XATTR_CREATE) != 0) return -EEXIST;
  const auto changes = ParseAttributeText(std::string_view(value, size));
  if (!changes) return -EINVAL;
  if (options_.ReadOnly) return -EROFS;
  return SetCpmAttributes(place, *changes);
}

int MountTree::RemoveAttribute(const char* path, const char* name) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENODATA;
  // Every file has its attributes; setting "---" clears them.
  return -EPERM;
}

}  // namespace volume
