/*
 * Serves a CP/M disk image as a mounted folder tree: operations answer 0 or a byte count, and a
 * negative errno when they fail. Calls that name a path go through Refresh, which reads the image
 * again when it may have changed, then resolve the path to a Place and act on it. A file open for
 * writing lives in memory as an OpenFile, which is answered from before the disk. Its bytes reach
 * the image when it is flushed or released, through EditImage, which marks the view stale so that
 * the next Refresh reads the result. Scratch files, whose names CP/M cannot hold, stay in memory
 * until they are renamed to a CP/M name.
 */
#include "volume/MountTree.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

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

// File times are held in nanoseconds here, while disk stamps are converted from and to whole
// seconds, so this factor stands at each crossing.
constexpr std::int64_t kNanoseconds = 1'000'000'000;

// Wall-clock time, because it becomes a file's time. Refresh measures its interval with the steady
// clock instead, which setting the system clock does not disturb.
std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Quotient and remainder: 1'500'000'000 becomes 1 second and 500'000'000 nanoseconds.
struct timespec TimeSpec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanoseconds), static_cast<long>(nanoseconds % kNanoseconds)};
}

// Whether a new file of a name that is no CP/M name is a scratch file:
// `flags` are those of its open, or nothing for a rename's target.
bool IsScratchName(std::string_view name, std::optional<int> flags) {
  // front() and back() below must not be called on an empty name.
  if (name.empty()) return false;
  // ".x" and "x~" count as scratch names however they are opened, and as a rename's target too.
  if (name.front() == '.' || name.back() == '~') return true;
  // With another kind of name, just an open for both reading and writing makes a scratch file. A
  // write-only create of such a name, or a rename to it, gets the caller's NameError.
  return flags && (*flags & O_ACCMODE) == O_RDWR;
}

// The error of a name that no file has and none may take.
int NameError(std::string_view name) {
  // The one fault told apart is a name that is too long; another fault, or none found, is answered
  // as an invalid argument.
  const std::optional<cpm::NameFault> fault = cpm::FindNameFault(name);
  if (fault && fault->What == cpm::NameFault::Kind::TooLong) return -ENAMETOOLONG;
  return -EINVAL;
}

// Turns the reason the CP/M layer refused a change into an errno. SameName gives 0, since a file
// that already has the name asked for is as the caller wants it.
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

// Maps the letters a to z alone, whatever the locale; other characters pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Each attribute has a fixed place, so the text is three characters long in the order R, S, A:
// read-only and archived gives "R-A". ParseAttributeText reads the same form back.
std::string AttributeText(bool readOnly, bool system, bool archived) {
  return {readOnly ? 'R' : '-', system ? 'S' : '-', archived ? 'A' : '-'};
}

// The attributes of "RSA", "-S-" (any case), or nothing.
std::optional<std::vector<cpm::AttributeChange>> ParseAttributeText(std::string_view text) {
  constexpr std::string_view kLetters = "RSA";
  // Runs parallel to kLetters: the attribute at an index belongs to the letter at that index, so
  // the two must be kept in the same order.
  constexpr image::Attribute kWhich[] = {image::Attribute::ReadOnly, image::Attribute::System,
                                         image::Attribute::Archived};
  // Shorter or longer text is refused as a whole, which also keeps text[i] below in range.
  if (text.size() != kLetters.size()) return std::nullopt;
  std::vector<cpm::AttributeChange> changes;
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    const char c = Upper(text[i]);
    // A place takes its own letter or a dash. "r-a" sets read-only and archived and clears system,
    // while "SRA" is refused because S stands in the place of R.
    if (c != kLetters[i] && c != '-') return std::nullopt;
    // A dash is a change as well: it switches the attribute off, so a valid text settles all three
    // attributes.
    changes.push_back({kWhich[i], c != '-'});
  }
  return changes;
}

// Copies `text` as an extended attribute's value or list into `out`.
int AttributeReply(std::string_view text, char* out, std::size_t size) {
  // By the convention of extended attributes a size of 0 asks how much room is needed; `out` is
  // not touched then.
  if (size == 0) return static_cast<int>(text.size());
  // A buffer that is too small gets nothing, not a cut value.
  if (size < text.size()) return -ERANGE;
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

// A missing disk on either side counts as different, so Refresh treats a disk that appears or
// disappears as a change. Two disks of unequal length differ too, as std::equal is given both
// ends.
bool SameBytes(const std::optional<cpm::Disk>& a, const std::optional<cpm::Disk>& b) {
  if (!a || !b) return false;
  const auto x = a->Bytes();
  const auto y = b->Bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

// Reads nothing from the image yet; the first operation that calls Refresh does.
MountTree::MountTree(platform::FileSystem& files, std::string image, MountOptions options, MountNotices notices)
    : files_(files), image_(std::move(image)), options_(options), notices_(std::move(notices)) {}

// Brings view_ up to date and answers whether there is a disk to serve. Members that dereference
// view_.Disk rely on a true answer from here beforehand.
bool MountTree::Refresh() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<Failure> problem;
  try {
    // The status is taken before the bytes. If another program writes between the two, the view
    // keeps the older status, and the next call sees a difference and reads again.
    platform::FileStatus status = files_.StatusOf(image_);
    // The view is kept only if no change was made through this mount, a disk is held, the status
    // is equal and the reading is young: after 300 ms it is reused, after 600 ms the image is read
    // again even with an equal status.
    if (!view_.Stale && view_.Disk && status == view_.Status && now - view_.ReadAt < kRereadAfter) return true;
    View fresh;
    fresh.Status = status;
    fresh.ReadAt = now;
    fresh.Stale = false;
    Result<cpm::Disk> read = ReadDisk(files_, image_, options_.Forced);
    // A failed reading does not return here: the view is still replaced and compared, and the
    // reason is told at the end.
    if (!read) problem = read.Why();
    fresh.Disk = read.Take();
    if (fresh.Disk) fresh.Files = cpm::Files(*fresh.Disk);
    // Compared before the exchange below, while view_ still holds the previous disk.
    const bool changed = !SameBytes(fresh.Disk, view_.Disk);
    // The new view must be in place before NoteChanges, which compares `before` with view_.
    // `before` stays alive here because its files and disk are passed on without a copy.
    View before = std::exchange(view_, std::move(fresh));
    if (changed) {
      // A new generation ends the `cached` answer of Open for files opened earlier.
      ++generation_;
      NoteChanges(before.Files, before.Disk ? &*before.Disk : nullptr);
    }
    // Checked only when the bytes differ, so a troubled file is not reported again at each new
    // reading of an unchanged image.
    if (changed && view_.Disk) {
      const std::vector<cpm::Finding> findings = cpm::Check(*view_.Disk);
      for (const cpm::File& file : view_.Files) {
        const cpm::FileTrouble trouble = cpm::TroubleOf(*view_.Disk, findings, file);
        if (trouble.Any()) notices_.Troubled(file, trouble);
      }
    }
  } catch (const platform::FileError& error) {
    problem = Failure{Failure::Kind::HostFailed, error.what(), error.ErrorNumber()};
    // Without a readable image the view is emptied, and NoteChanges then finds the files of the
    // former view gone, which also drops their readers.
    View before = std::exchange(view_, View{});
    ++generation_;
    NoteChanges(before.Files, before.Disk ? &*before.Disk : nullptr);
  }
  // Told once while it lasts, not at every call.
  const std::string text = problem ? problem->Text : std::string();
  if (problem && text != problem_) notices_.Unreadable(*problem);
  // An empty text after a good reading lets the same problem be told again if it comes back later.
  problem_ = text;
  return view_.Disk.has_value();
}

std::string MountTree::PathOf(const cpm::FileName& name) { return ScratchPathOf(name.User, name.Name()); }

// The files of user 0 lie at the top and those of other users in a folder named by the number:
// user 0 gives "/A.TXT", user 3 gives "/3/A.TXT".
std::string MountTree::ScratchPathOf(int user, const std::string& name) {
  std::string path(1, '/');
  if (user != 0) path.append(std::to_string(user)).append(1, '/');
  path.append(name);
  return path;
}

// Compares the files of the former view with those of view_, collects the paths that differ for
// TakeChanged, and brings the shared copies of readers up to date. view_ must already be the new
// one.
void MountTree::NoteChanges(const std::vector<cpm::File>& before, const cpm::Disk* beforeDisk) {
  // A missing disk or file yields no bytes, so the caller can ask for either side without checking
  // first.
  const auto bytesOf = [](const cpm::Disk* disk, const cpm::File* file) {
    std::vector<std::uint8_t> bytes;
    if (disk == nullptr || file == nullptr) return bytes;
    cpm::ReadFile(*disk, *file,
                  [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
  };
  const cpm::Disk* afterDisk = view_.Disk ? &*view_.Disk : nullptr;
  // The names of both sides together, so that files added, removed and altered are all met, and a
  // file on both sides just once.
  std::set<cpm::FileName> names;
  for (const cpm::File& file : before) names.insert(file.Name);
  for (const cpm::File& file : view_.Files) names.insert(file.Name);
  for (const cpm::FileName& name : names) {
    const cpm::File* old = cpm::FindFile(before, name);
    const cpm::File* now = cpm::FindFile(view_.Files, name);
    // The cheap fields come first: the bytes of both files are read only when size, read-only
    // state and stamp agree. This finds a change in place that left all of those as they were.
    const bool same = old != nullptr && now != nullptr && old->Size == now->Size &&
                      old->ReadOnly == now->ReadOnly && old->UpdateStamp == now->UpdateStamp &&
                      bytesOf(beforeDisk, old) == bytesOf(afterDisk, now);
    if (same) continue;
    changed_.insert(PathOf(name));
    if (now == nullptr) paths_.ForgetSpelling(name);
    const std::shared_ptr<OpenFile> shared = open_.ReadersOf(name);
    if (!shared) continue;
    if (now == nullptr) {
      // The file is gone from the image, so its shared copy is given up instead of refreshed.
      open_.DropReaders(name);
      continue;
    }
    // The readers see the file as it is now, whole.
    shared->Bytes = BytesOf(*now);
    shared->ReadOnly = now->ReadOnly;
    shared->System = now->System;
    shared->Archived = now->Archived;
    shared->Modified = ModifiedOf(*now);
  }
}

// One copy serves all readers of a name, which gives NoteChanges a single object to update. The
// first reader makes and registers it.
std::shared_ptr<OpenFile> MountTree::SharedCopy(const cpm::File& file) {
  if (std::shared_ptr<OpenFile> shared = open_.ReadersOf(file.Name)) return shared;
  std::shared_ptr<OpenFile> copy = CopyOf(file);
  open_.StartReading(copy);
  return copy;
}

// Hands over the paths noted since the previous call and empties the collection, so a change is
// given out once.
std::vector<std::string> MountTree::TakeChanged() {
  std::vector<std::string> changed(changed_.begin(), changed_.end());
  changed_.clear();
  return changed;
}

// Finds the one path that stands for a file whatever spelling was used to reach it, together with
// its attributes. `lasting` and `canonical` are meaningful only when 0 is returned.
int MountTree::Identify(const char* path, std::string& canonical, struct stat& out, bool& lasting) {
  // Goes first because it refreshes the view, which the Resolve below then works on, and because
  // it already turns away missing and unreadable paths.
  if (const int error = GetAttributes(path, std::nullopt, out); error != 0) return error;
  Place place;
  if (const int error = paths_.Resolve(path, place); error != 0) return error;
  lasting = true;
  switch (place.What) {
    case Place::Kind::Root: canonical = "/"; break;
    case Place::Kind::Folder: canonical = "/" + std::to_string(place.User); break;
    case Place::Kind::File:
      if (place.Scratch) {
        canonical = ScratchPathOf(place.User, place.Name);
        break;
      }
      canonical = PathOf(*place.FileName);
      // False for a CP/M file that so far exists only in memory and has not been saved to the
      // image.
      lasting = place.OnDisk != nullptr;
      paths_.Reached(*place.FileName, place.Name);
      break;
    case Place::Kind::Missing: return -ENOENT;
  }
  return 0;
}

// Needs a disk in view_, and a file that belongs to that disk: the units to read are taken from
// `file` as given.
std::vector<std::uint8_t> MountTree::BytesOf(const cpm::File& file) const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size));
  cpm::ReadFile(*view_.Disk, file,
                [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
  return bytes;
}

// The file's own update stamp if it has one; otherwise the time of the whole image stands in for
// it.
std::int64_t MountTree::ModifiedOf(const cpm::File& file) const {
  if (file.UpdateStamp) return TimeOfStamp(*file.UpdateStamp) * kNanoseconds;
  return view_.Status.Modified();
}

// Makes a copy that no table knows of. SharedCopy registers it for readers, while Truncate and
// RenameToScratch use it on their own.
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
  // The usual count of a Unix folder: its entry in the parent and its own ".". Describe adds the
  // subfolders of the root.
  out.st_nlink = 2;
  out.st_uid = options_.Owner;
  out.st_gid = options_.Group;
  // A user area has no time of its own, so folders carry the time of the image.
  out.st_mtim = out.st_ctim = out.st_atim = TimeSpec(view_.Status.Modified());
  // A folder's entries "." and ".." carry this number, and a reader of
  // folders passes over an entry numbered 0.
  out.st_ino = 1;
}

void MountTree::DescribeFile(bool readOnly, std::int64_t size, std::int64_t units, std::int64_t modified,
                             struct stat& out) const {
  // An open file can be described while the image cannot be read, so a unit size is needed even
  // without a disk.
  const int unitSize = view_.Disk ? view_.Disk->Parameters().UnitSize : 1024;
  out = {};
  out.st_mode = S_IFREG | (readOnly ? 0444 : 0644);
  out.st_nlink = 1;
  out.st_uid = options_.Owner;
  out.st_gid = options_.Group;
  out.st_size = size;
  out.st_blksize = unitSize;
  // st_blocks counts pieces of 512 bytes, whatever st_blksize says: 3 units of 2048 bytes make 12.
  out.st_blocks = units * unitSize / 512;
  out.st_mtim = out.st_ctim = out.st_atim = TimeSpec(modified);
}

// Describes the file from memory, including bytes not saved yet. It works without a disk too, and
// then reports no units in use.
void MountTree::DescribeOpen(const OpenFile& open, struct stat& out) const {
  const auto size = static_cast<std::int64_t>(open.Bytes.size());
  const int units = view_.Disk ? cpm::RoomFor(view_.Disk->Parameters(), size).Units : 0;
  // The time the file will have on the disk: a stamp keeps the minute.
  const std::int64_t modified = view_.Disk && cpm::HasTimeStamps(*view_.Disk)
                                    ? TimeOfStamp(StampOfTime(open.Modified / kNanoseconds)) * kNanoseconds
                                    : open.Modified;
  DescribeFile(open.ReadOnly, size, units, modified, out);
}

// The place must exist: for a file that is not open, OnDisk is dereferenced without a check, so
// callers turn away Missing first.
void MountTree::Describe(const Place& place, struct stat& out) const {
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) {
    DescribeFolder(out);
    if (place.What == Place::Kind::Root) {
      // Each user folder's ".." links back to the root: with folders 1 and 4 the count is 2 + 2 =
      // 4.
      for (int user = 1; user <= cpm::kMaxUser; ++user) out.st_nlink += paths_.FolderExists(user) ? 1 : 0;
    }
    return;
  }
  // Memory goes before the disk, since an open file may hold newer bytes than the image.
  if (place.Open) {
    DescribeOpen(*place.Open, out);
    return;
  }
  const cpm::File& file = *place.OnDisk;
  DescribeFile(file.ReadOnly, file.Size, static_cast<std::int64_t>(file.Units.size()), ModifiedOf(file), out);
}

// Changes the length in memory only; saving is left to the caller or to the last close. Growing is
// checked against the room on the disk, cutting is not. Write uses it to extend a file before
// copying.
int MountTree::Resize(OpenFile& file, std::int64_t size) {
  // A failure sticks: once a file has one, later resizes answer with the same error.
  if (file.Failed != 0) return -file.Failed;
  // Larger than CP/M can record is no matter of room.
  if (view_.Disk && size > cpm::LargestFile(view_.Disk->Parameters())) return -EFBIG;
  if (size > static_cast<std::int64_t>(file.Bytes.size())) {
    if (file.Detached) {
      // Its bytes go nowhere, but no file is larger than a disk.
      if (size > static_cast<std::int64_t>(image::LongestImage())) return -EFBIG;
    } else {
      // Room is judged by the image as it is now, since another program may have filled it; the
      // checks below also need a disk in view_.
      if (!Refresh()) return -EIO;
      if (file.Scratch ? !ScratchFits(size, &file) : !Fits(file.Name, size, &file)) {
        // Remembered, so that later writes and the flush at close report it too, even if room
        // comes free meanwhile.
        file.Failed = ENOSPC;
        return -ENOSPC;
      }
    }
  }
  ++generation_;
  // Growth is filled with zeros: from 100 to 300 bytes, the last 200 are 0. This also fills the
  // gap left by a write past the end.
  file.Bytes.resize(static_cast<std::size_t>(size), 0);
  file.BytesChanged = true;
  // A changed file is no longer the one that was archived.
  file.Archived = false;
  file.Modified = NowNanoseconds();
  return 0;
}

// The common way by which changes reach the image. `edit` works on the disk it is handed and
// returns 0 to have it saved, or a negative errno to decline, which comes back as the result.
int MountTree::EditImage(const std::function<int(cpm::Disk&)>& edit) {
  ++generation_;
  int declined = 0;
  const ChangeOutcome outcome =
      ChangeImage(files_, image_, {options_.Forced, options_.ForceDamaged}, [&](cpm::Disk& disk) {
        // Kept outside the callback, because ChangeImage takes just a yes or no while the caller
        // wants the errno.
        declined = edit(disk);
        return declined == 0;
      });
  // Set whatever the outcome, so the next Refresh reads the image even if its status looks equal
  // and half a second has not passed.
  view_.Stale = true;
  switch (outcome.How) {
    case ChangeOutcome::End::Saved:
    case ChangeOutcome::End::Unchanged: return 0;
    case ChangeOutcome::End::Declined: return declined;
    case ChangeOutcome::End::Failed: break;
  }
  // Only a failed outcome gets this far; the others have returned above.
  const Failure& failure = *outcome.Why;
  notices_.ChangeFailed(failure);
  switch (failure.What) {
    case Failure::Kind::Damaged:
    // An image that may not be changed in its present state looks to programs like a read-only
    // file system.
    case Failure::Kind::WrongFormat: return -EROFS;
    // The host's own errno is passed on where it is known; 0 would read as success, so it becomes
    // EIO.
    case Failure::Kind::HostFailed: return failure.ErrorNumber != 0 ? -failure.ErrorNumber : -EIO;
    case Failure::Kind::Refused: return RefusalError(*failure.Refusal);
    case Failure::Kind::NotADisk:
    case Failure::Kind::WouldDamage: return -EIO;
  }
  return -EIO;
}

// Looks the file up again in the disk being changed and not in view_, since the image may have
// changed since the view was read. A file gone by then declines the change with ENOENT.
int MountTree::EditFile(const cpm::FileName& name, const std::function<void(cpm::Disk&, const cpm::File&)>& edit) {
  return EditImage([&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    const cpm::File* file = cpm::FindFile(files, name);
    if (file == nullptr) return -ENOENT;
    edit(disk, *file);
    return 0;
  });
}

// Writes the file into the image as one change, then has OpenFiles settle its state by the result,
// good or bad.
int MountTree::Save(OpenFile& file) {
  const OpenFile& saved = file;
  const int result = EditImage([&saved](cpm::Disk& disk) {
    OpenFiles::SaveInto(disk, saved, StampOfTime(saved.Modified / kNanoseconds));
    return 0;
  });
  OpenFiles::Settle(file, result);
  return result;
}

// Takes the file off its name. Handles still open keep using its bytes, but Flush and Release no
// longer save them.
void MountTree::Detach(const std::shared_ptr<OpenFile>& file) {
  ++generation_;
  open_.Detach(file);
}

// Scratch bytes are held to the free room although they are not on the disk, counted in units
// without directory entries. With 12 units free and 10 held by open files, a size that needs 3 is
// refused. Needs a disk in view_.
bool MountTree::ScratchFits(std::int64_t size, const OpenFile* file) const {
  const cpm::Room held = open_.HeldBy(*view_.Disk, view_.Files, file);
  return held.Units + cpm::RoomFor(view_.Disk->Parameters(), size).Units <= cpm::FreeRoom(*view_.Disk).Units;
}

bool MountTree::Fits(const cpm::FileName& name, std::int64_t size, const OpenFile* except) const {
  return open_.Fits(*view_.Disk, view_.Files, name, size, except);
}

// The usual start of an operation: refresh, then resolve. Given a handle, it resolves that and
// leaves the path unused. With Need::Anything a missing name is no error but a Place of kind
// Missing, which Create and Rename build on.
int MountTree::Lookup(const char* path, Place& place, Need need, std::optional<std::uint64_t> handle) {
  if (!Refresh()) return -EIO;
  const int error = handle ? paths_.ResolveHandle(*handle, place) : paths_.Resolve(path, place);
  if (error != 0) return error;
  if (need == Need::Existing && place.What == Place::Kind::Missing) return -ENOENT;
  return 0;
}

int MountTree::GetAttributes(const char* path, std::optional<std::uint64_t> handle, struct stat& out) {
  // The answer is kept and not acted on at once, because a handle and the root can be described
  // without a readable image.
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
  // Comes before the check for Missing: while the image cannot be read, nobody can say that a file
  // is not there, so the answer is EIO and not ENOENT.
  if (!readable && !place.Open) return -EIO;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  Describe(place, out);
  return 0;
}

int MountTree::OpenFolder(const char* path, std::uint64_t& handle) {
  Place place;
  if (const int error = Lookup(path, place, Need::Existing); error != 0) return error;
  if (place.What == Place::Kind::File) return -ENOTDIR;
  // The handle is the user number itself, with 0 for the root, so ReadFolder needs no table and
  // there is nothing to release.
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
  // Describes the parent without counting subfolders; the same attributes then serve the numbered
  // folders below.
  DescribeFolder(attributes);
  fill("..", attributes);
  if (user == 0) {
    for (int folder = 1; folder <= cpm::kMaxUser; ++folder) {
      if (paths_.FolderExists(folder)) fill(std::to_string(folder), attributes);
    }
  }
  // Remembers what came from the disk, so that a file which is also open for writing is not listed
  // twice.
  std::set<cpm::FileName> listed;
  for (const cpm::File& file : view_.Files) {
    if (file.Name.User != user || !paths_.IsShown(file.Name)) continue;
    listed.insert(file.Name);
    // Asked by name and not taken from `file`, so that a file open for writing shows its size in
    // memory.
    Describe(paths_.PlaceOf(file.Name, file.Name.Name()), attributes);
    fill(paths_.ShownName(file.Name), attributes);
  }
  // Adds the files created here that have not been saved to the image yet.
  for (const auto& [name, open] : open_.Writing()) {
    if (name.User != user || listed.contains(name) || !paths_.IsShown(name)) continue;
    Describe(paths_.PlaceOf(name, name.Name()), attributes);
    fill(paths_.ShownName(name), attributes);
  }
  for (const auto& [key, scratch] : open_.Scratch()) {
    if (key.first != user) continue;
    DescribeOpen(*scratch, attributes);
    fill(key.second, attributes);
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
  // "/3" has one part and names user 3; "/3/4" has two parts and is turned down here.
  if (!user) return -EPERM;
  // Besides an existing folder this catches a file of user 0 whose name is such a number.
  if (place.What != Place::Kind::Missing) return -EEXIST;
  // The image is not written: CP/M has no folders, so an empty user area is remembered by the
  // mount alone.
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
  // Files would keep the folder in being, so it must be empty; then forgetting it is all there is
  // to do.
  if (paths_.UserHasFiles(place.User)) return -ENOTEMPTY;
  paths_.ForgetFolder(place.User);
  return 0;
}

// Readers share one copy of the file, and writers share one OpenFile that readers opened later
// join too. `cached` tells the caller whether content kept from an earlier open still holds; it
// stays false for scratch files and for opens that write or cut.
int MountTree::Open(const char* path, int flags, std::uint64_t& handle, bool& cached) {
  cached = false;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  const bool truncate = (flags & O_TRUNC) != 0;
  if (place.Scratch) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    if (writes && options_.ReadOnly) return -EROFS;
    if (writes && place.Scratch->ReadOnly) return -EACCES;
    if (truncate) {
      if (const int error = Resize(*place.Scratch, 0); error != 0) return error;
    }
    handle = open_.NewHandle(place.Scratch, writes);
    return 0;
  }
  // An open for reading that also cuts the file goes the way of a writer below.
  if ((flags & O_ACCMODE) == O_RDONLY && !truncate) {
    // Nothing at all has changed since this file was opened last: what
    // the system kept of the file then is still its content.
    const auto opened = openedAt_.find(*place.FileName);
    // Opened at generation 7 and still at 7, the content holds; one write to any file makes it 8
    // and the answer false. A file open for writing is not answered as cached.
    cached = !place.Open && opened != openedAt_.end() && opened->second == generation_;
    openedAt_[*place.FileName] = generation_;
    handle = open_.NewHandle(place.Open ? place.Open : SharedCopy(*place.OnDisk), false);
    return 0;
  }
  if (options_.ReadOnly) return -EROFS;
  // The state in memory decides for an open file, as it may differ from the disk until the next
  // save.
  if (place.Open ? place.Open->ReadOnly : place.OnDisk->ReadOnly) return -EACCES;
  std::shared_ptr<OpenFile> file = place.Open;
  if (file && file->Failed != 0) return -file->Failed;
  if (!file) {
    // Its readers now read what is written.
    file = SharedCopy(*place.OnDisk);
    open_.StopReading(file);
    open_.StartWriting(file);
  }
  // Cutting a file that has not failed cannot fail.
  if (truncate) Resize(*file, 0);
  handle = open_.NewHandle(std::move(file), true);
  return 0;
}

int MountTree::Create(const char* path, mode_t mode, int flags, std::uint64_t& handle) {
  if (options_.ReadOnly) return -EROFS;
  Place place;
  if (const int error = Lookup(path, place, Need::Anything); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EEXIST;
  // An existing file is opened like any other unless O_EXCL demands a new one; Create has no way
  // to pass on `cached`, so it is dropped.
  if (place.What == Place::Kind::File) {
    if ((flags & O_EXCL) != 0) return -EEXIST;
    bool cached = false;
    return Open(path, flags, handle, cached);
  }
  // No CP/M name could be made of this one: it becomes a scratch file or is refused.
  if (!place.FileName) {
    if (IsScratchName(place.Name, flags)) return CreateScratch(place, mode, flags, handle);
    return NameError(place.Name);
  }
  // Even a file of 0 bytes needs a directory entry, so a full directory is reported here and not
  // at close.
  if (!Fits(*place.FileName, 0, nullptr)) return -ENOSPC;
  ++generation_;
  auto file = std::make_shared<OpenFile>();
  file->Name = *place.FileName;
  // Created lets Release remove a partly saved file after a failure; BytesChanged has the file
  // saved even if nothing is ever written to it.
  file->Created = true;
  file->BytesChanged = true;
  // Applies to later opens; the handle made below may still write, as with a file created
  // read-only on other systems.
  file->ReadOnly = (mode & S_IWUSR) == 0;
  file->Modified = NowNanoseconds();
  open_.StartWriting(file);
  // Made empty, and saved so at its last close, whatever it was opened for.
  handle = open_.NewHandle(std::move(file), (flags & O_ACCMODE) != O_RDONLY);
  return 0;
}

int MountTree::CreateScratch(const Place& place, mode_t mode, int flags, std::uint64_t& handle) {
  auto file = std::make_shared<OpenFile>();
  // User and scratch name are the key under which AddScratch files it, so both must be set before
  // that call.
  file->Name.User = place.User;
  file->ScratchName = place.Name;
  file->Created = true;
  file->ReadOnly = (mode & S_IWUSR) == 0;
  file->Modified = NowNanoseconds();
  open_.AddScratch(file);
  changed_.insert(ScratchPathOf(place.User, place.Name));
  handle = open_.NewHandle(std::move(file), (flags & O_ACCMODE) != O_RDONLY);
  return 0;
}

// Serves from memory without a Refresh: the bytes were loaded at the open, and NoteChanges renews
// those of readers.
int MountTree::Read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  if (!file) return -EBADF;
  if (offset < 0) return -EINVAL;
  const auto held = static_cast<off_t>(file->Bytes.size());
  // At or past the end nothing is read, which tells the caller the file has ended; it also keeps
  // the subtraction below above zero.
  if (offset >= held) return 0;
  // With 1000 bytes held, a request for 4096 at offset 900 gives 100.
  const auto count = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(size), held - offset));
  std::memcpy(buffer, file->Bytes.data() + offset, count);
  return static_cast<int>(count);
}

int MountTree::Write(std::uint64_t handle, const char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  // The file being open for writing is not enough: this handle itself must be one that writes,
  // since readers share the same OpenFile.
  if (!file || !file->Writing || !open_.WritesThrough(handle)) return -EBADF;
  if (offset < 0) return -EINVAL;
  const std::int64_t end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size);
  // With 100 bytes held, 50 bytes at offset 120 first grow the file to 170, and bytes 100 to 119
  // stay 0.
  if (end > static_cast<std::int64_t>(file->Bytes.size())) {
    if (const int error = Resize(*file, end); error != 0) {
      // Bytes written that can never be kept end the file's changes, as
      // a write that does not fit does.
      if (error == -EFBIG) file->Failed = EFBIG;
      return error;
    }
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
  // Changes memory only; the image follows when the file is next flushed or released.
  if (place.Open) return Resize(*place.Open, size);
  // A file nobody has open: its bytes cut or grown, saved as one change.
  if (place.OnDisk->ReadOnly) return -EACCES;
  // A private copy that is in no table, so a failed resize leaves nothing behind to clean up.
  const std::shared_ptr<OpenFile> file = CopyOf(*place.OnDisk);
  if (const int error = Resize(*file, size); error != 0) return error;
  return Save(*file);
}

// Runs at the close of a handle, which may happen several times for one open, and can still report
// an error to the program. Release cannot, so failures are answered here.
int MountTree::Flush(std::uint64_t handle) {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  // Closing a handle open only for reading changes nothing.
  if (!file || !file->Writing || file->Detached || !open_.WritesThrough(handle)) return 0;
  if (file->Failed != 0) return -file->Failed;
  // A scratch file is never saved.
  if (file->Scratch) return 0;
  // Without changes the image is left untouched, so repeated closes cost no write.
  if (!file->BytesChanged && !file->OtherChanges) return 0;
  return Save(*file);
}

// Saving at once is all that a sync asks for, and Flush does that.
int MountTree::Sync(std::uint64_t handle) { return Flush(handle); }

// The end of a handle. The last writer saves what is left; after that the file goes back to being
// a readers' copy, or is detached if nobody has it open or it has failed.
void MountTree::Release(std::uint64_t handle) {
  bool wrote = false;
  const std::shared_ptr<OpenFile> file = open_.Close(handle, wrote);
  // A scratch file lives on without handles, until removed or unmounted.
  if (!file || file->Scratch) return;
  if (!file->Writing) {
    // The shared copy is given up with its last reader.
    if (file->Handles == 0) open_.StopReading(file);
    return;
  }
  // Other writers will save later, and a detached file has no place in the image.
  if (file->Writers > 0 || file->Detached) return;
  // Nobody can receive the result here; EditImage has already told a failure through the notices.
  if (file->HasChanges()) Save(*file);
  if ((file->Failed == ENOSPC || file->Failed == EFBIG) && file->Created && file->Saved) {
    // What a close saved before a write failed for room goes too: a new
    // file that did not fit is not left behind cut short (or empty).
    EditFile(file->Name, [](cpm::Disk& disk, const cpm::File& saved) { cpm::Remove(disk, {&saved}); });
  }
  // Readers remain, so the file moves back to their table and can be renewed from the image again.
  if (file->Handles > 0 && file->Failed == 0) {
    open_.StopWriting(file);
    return;
  }
  Detach(file);
}

// Saves and detaches every file open for writing. One that fails to save does not stop the rest.
void MountTree::SaveOpenFiles() {
  // A copy of the table, because Detach takes entries out of it during the loop.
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
  if (place.Scratch) {
    open_.RemoveScratch(place.User, place.Name);
    changed_.insert(ScratchPathOf(place.User, place.Name));
    return 0;
  }
  const cpm::FileName name = *place.FileName;
  // Asked before the removal, while the file still counts among those of its user.
  const bool last = paths_.IsOnlyFileOfUser(name);
  if (place.OnDisk) {
    int error = EditFile(name, [](cpm::Disk& disk, const cpm::File& file) { cpm::Remove(disk, {&file}); });
    // Gone from the disk already, but still open here.
    if (error == -ENOENT && place.Open) error = 0;
    if (error != 0) return error;
  }
  // Detached so that the last close does not bring the removed file back.
  if (place.Open) Detach(place.Open);
  open_.DropReaders(name);
  paths_.ForgetSpelling(name);
  changed_.insert(PathOf(name));
  // A folder exists through its files, so without this, removing the last one would make the
  // folder vanish as well.
  if (last) paths_.KeepFolder(name.User);
  return 0;
}

// Sorts out the kinds first: folders, scratch sources and scratch targets have their own ways, and
// the rest renames one CP/M file to another. The image is changed first and the tables in memory
// only after that succeeded, so a failure leaves the names as they were.
int MountTree::Rename(const char* from, const char* to, unsigned int flags) {
  // RENAME_NOREPLACE is the one flag understood; others, such as an exchange of two files, are
  // refused before anything is looked up.
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  if (options_.ReadOnly) return -EROFS;
  Place source;
  Place target;
  if (const int error = Lookup(from, source, Need::Anything); error != 0) return error;
  switch (source.What) {
    case Place::Kind::Root: return -EBUSY;
    case Place::Kind::Folder: return RenameFolder(source, to);
    case Place::Kind::Missing: return -ENOENT;
    case Place::Kind::File: break;
  }
  // The view read for the source serves the target too.
  if (const int error = paths_.Resolve(to, target); error != 0) return error;
  if (target.What == Place::Kind::Root || target.What == Place::Kind::Folder) return -EISDIR;
  if (target.Exists() && (flags & RENAME_NOREPLACE) != 0) return -EEXIST;
  if (source.Scratch) return RenameScratch(source, target, (flags & RENAME_NOREPLACE) == 0);
  if (target.Scratch || (!target.FileName && IsScratchName(target.Name, std::nullopt))) {
    return RenameToScratch(source, target);
  }
  if (!target.FileName) return NameError(target.Name);
  const cpm::FileName oldName = *source.FileName;
  const cpm::FileName newName = *target.FileName;
  // Another spelling of its own name.
  if (oldName == newName) return 0;
  const bool replace = (flags & RENAME_NOREPLACE) == 0;
  if (target.Exists() && !replace) return -EEXIST;
  const bool last = paths_.IsOnlyFileOfUser(oldName);
  ++generation_;
  // When neither file is on the disk, both names live in memory alone and the image need not be
  // touched.
  if (source.OnDisk || target.OnDisk) {
    const bool open = source.Open != nullptr;
    const int error = EditImage([&](cpm::Disk& disk) {
      // Both files are looked up in the disk being changed, as either may have come or gone since
      // the view was read.
      const std::vector<cpm::File> files = cpm::Files(disk);
      const cpm::File* file = cpm::FindFile(files, oldName);
      const cpm::File* over = cpm::FindFile(files, newName);
      // A source missing from the disk is no error while it is open here: it is saved under the
      // new name later.
      if (file == nullptr && !open) return -ENOENT;
      if (over != nullptr && !replace) return -EEXIST;
      // Removing the old target and renaming happen in one change, so the image is not saved with
      // one done and the other not.
      if (over != nullptr) cpm::Remove(disk, {over});
      if (file != nullptr) cpm::Rename(disk, *file, newName);
      return 0;
    });
    if (error != 0) return error;
  }
  // The replaced file must give up its name first; otherwise its close would save it over the
  // renamed one.
  if (target.Open) Detach(target.Open);
  open_.RenameReaders(oldName, newName);
  if (source.Open) open_.Rename(oldName, newName);
  paths_.ForgetSpelling(oldName);
  paths_.ForgetSpelling(newName);
  changed_.insert(PathOf(oldName));
  changed_.insert(PathOf(newName));
  // Within one user area the renamed file itself keeps the folder in being.
  if (last && oldName.User != newName.User) paths_.KeepFolder(oldName.User);
  return 0;
}

int MountTree::RenameFolder(const Place& source, const char* to) {
  // Only onto the folder of a user area without files, at the top.
  const std::vector<std::string_view> parts = PartsOf(to);
  const std::optional<int> user = parts.size() == 1 ? UserOfFolderName(parts.front()) : std::nullopt;
  if (!user) return -EPERM;
  if (*user == source.User) return 0;
  // The two errors tell a folder that is shown and holds files from a user area that has files but
  // shows no folder.
  if (paths_.UserHasFiles(*user)) return paths_.FolderExists(*user) ? -ENOTEMPTY : -EEXIST;
  Place target;
  if (const int error = paths_.Resolve(to, target); error != 0) return error;
  // A file of user 0 of that name is no folder.
  if (target.What == Place::Kind::File) return -ENOTDIR;
  // Changes the user number and keeps the rest of the name, so "/2/A.TXT" becomes "/5/A.TXT" when
  // folder 2 is renamed to 5.
  const auto moved = [&](cpm::FileName name) {
    name.User = *user;
    return name;
  };
  // Every file of the user area, in one change.
  ++generation_;
  const int error = EditImage([&](cpm::Disk& disk) {
    for (const cpm::File& file : cpm::Files(disk)) {
      if (file.Name.User == source.User) cpm::Rename(disk, file, moved(file.Name));
    }
    return 0;
  });
  if (error != 0) return error;
  // Collected before renaming, because the calls below change the tables being walked. view_ still
  // lists the files under their old user, as nothing has refreshed it since the change.
  std::vector<cpm::FileName> names;
  for (const cpm::File& file : view_.Files) {
    if (file.Name.User == source.User) names.push_back(file.Name);
  }
  for (const auto& [name, file] : open_.Writing()) {
    if (name.User == source.User) names.push_back(name);
  }
  for (const cpm::FileName& name : names) {
    open_.RenameReaders(name, moved(name));
    open_.Rename(name, moved(name));
    paths_.ForgetSpelling(name);
    changed_.insert(PathOf(name));
  }
  std::vector<std::shared_ptr<OpenFile>> scratch;
  for (const auto& [key, file] : open_.Scratch()) {
    if (key.first == source.User) scratch.push_back(file);
  }
  for (const std::shared_ptr<OpenFile>& file : scratch) {
    // The user is part of the key, so the file is taken out under the old one and put back under
    // the new.
    open_.TakeScratch(file);
    file->Name.User = *user;
    open_.AddScratch(file);
  }
  paths_.ForgetFolder(source.User);
  // Keeps the new folder in being even if the old one had no files to move.
  paths_.KeepFolder(*user);
  return 0;
}

// Gives a scratch file another scratch name, or makes it a CP/M file by saving it. The second is
// how a program that writes a temporary file and renames it over the real one gets its work onto
// the disk.
int MountTree::RenameScratch(const Place& source, const Place& target, bool replace) {
  const std::shared_ptr<OpenFile> file = source.Scratch;
  if (target.Scratch == file) return 0;
  if (target.Exists() && !replace) return -EEXIST;
  if (!target.FileName) {
    if (!target.Scratch && !IsScratchName(target.Name, std::nullopt)) return NameError(target.Name);
    // From one scratch name to another.
    open_.TakeScratch(file);
    file->Name.User = target.User;
    file->ScratchName = target.Name;
    open_.AddScratch(file);
    changed_.insert(ScratchPathOf(source.User, source.Name));
    changed_.insert(ScratchPathOf(target.User, target.Name));
    return 0;
  }
  if (file->Failed != 0) return -file->Failed;
  // Saved as the CP/M file, over the one of that name, in one change.
  const cpm::FileName name = *target.FileName;
  // Kept so that a failed save can put it back.
  const cpm::FileName scratchName = file->Name;
  file->Name = name;
  // The image has none of these bytes yet, so the file must count as changed even if it was left
  // alone since.
  file->BytesChanged = true;
  if (const int error = Save(*file); error != 0) {
    // The failure belonged to the attempt and not to the bytes: cleared, the scratch file stays
    // usable under its old name and the rename can be tried again.
    file->Failed = 0;
    file->Name = scratchName;
    return error;
  }
  // Only after the save has succeeded does the file leave the scratch table; until then its old
  // name has to find it.
  open_.TakeScratch(file);
  if (target.Open) Detach(target.Open);
  open_.DropReaders(name);
  paths_.ForgetSpelling(name);
  // A file that still has writers joins the writers' table, one with readers alone goes to the
  // readers, and one without handles needs no table, since the image now holds it.
  if (file->Writers > 0) {
    open_.StartWriting(file);
  } else if (file->Handles > 0) {
    open_.StopWriting(file);
  } else {
    file->Writing = false;
  }
  changed_.insert(ScratchPathOf(source.User, source.Name));
  changed_.insert(PathOf(name));
  return 0;
}

// Takes a CP/M file out of the image and keeps its bytes in memory under a scratch name, as
// programs do that set the old version aside before writing a new one.
int MountTree::RenameToScratch(const Place& source, const Place& target) {
  const cpm::FileName oldName = *source.FileName;
  const bool last = paths_.IsOnlyFileOfUser(oldName);
  // Its bytes as they are before it leaves the image.
  const std::shared_ptr<OpenFile> file = source.Open ? source.Open : CopyOf(*source.OnDisk);
  if (source.OnDisk) {
    int error = EditFile(oldName, [](cpm::Disk& disk, const cpm::File& gone) { cpm::Remove(disk, {&gone}); });
    // Gone from the image already, but the open file still holds the bytes, so the rename can go
    // on.
    if (error == -ENOENT && source.Open) error = 0;
    if (error != 0) return error;
  }
  if (source.Open) open_.Detach(source.Open);
  open_.DropReaders(oldName);
  paths_.ForgetSpelling(oldName);
  // The CP/M name is cleared and the user alone set again, as a scratch file is found by user and
  // scratch name.
  file->Name = cpm::FileName{};
  file->Name.User = target.User;
  file->ScratchName = target.Name;
  open_.AddScratch(file);
  changed_.insert(PathOf(oldName));
  changed_.insert(ScratchPathOf(target.User, target.Name));
  if (last) paths_.KeepFolder(oldName.User);
  return 0;
}

// An open file takes the change in memory and is saved with it later; a closed one is changed in
// the image at once.
int MountTree::SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes) {
  if (place.Open) {
    for (const cpm::AttributeChange& change : changes) {
      switch (change.Which) {
        case image::Attribute::ReadOnly: place.Open->ReadOnly = change.On; break;
        case image::Attribute::System: place.Open->System = change.On; break;
        case image::Attribute::Archived: place.Open->Archived = change.On; break;
      }
    }
    // Makes Flush and Release save the file even if none of its bytes changed.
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
  // Of the mode, the owner's write bit alone counts: 0444 makes the file read-only, 0644 and 0600
  // both make it writable.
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
  // The second entry is the time of modification; the first, the time of access, is not used.
  const struct timespec& modified = times[1];
  // Asking for no change succeeds even on a read-only mount, as the check for that comes after.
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
    // Kept along with the stamp, because DescribeOpen and Save work from Modified.
    place.Open->Modified = when;
    place.Open->OtherChanges = true;
    return 0;
  }
  return EditFile(*place.FileName,
                  [&](cpm::Disk& disk, const cpm::File& file) { cpm::SetUpdateStamp(disk, file, stamp); });
}

// Reports units as blocks and directory entries as files. What open files will need at their save
// is already taken off, so programs do not count on room that is spoken for.
int MountTree::FileSystemStatus(struct statvfs& out) {
  if (!Refresh()) return -EIO;
  const image::CpmParameters& p = view_.Disk->Parameters();
  const cpm::Room free = cpm::FreeRoom(*view_.Disk);
  const cpm::Room held = open_.HeldBy(*view_.Disk, view_.Files, nullptr);
  out = {};
  out.f_bsize = out.f_frsize = static_cast<unsigned long>(p.UnitSize);
  out.f_blocks = static_cast<fsblkcnt_t>(p.DataUnits());
  // With 40 units free and 12 held, 28 are reported. Held room may exceed free room once another
  // program has filled the image, and a negative number would turn into a huge unsigned one.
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
  // Folders have no attributes, and other names are answered as not set.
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
  // The value comes with its length and need not end in a NUL, so the view is built from both.
  const auto changes = ParseAttributeText(std::string_view(value, size));
  if (!changes) return -EINVAL;
  // Comes after the text is checked, so a malformed value gets EINVAL on a read-only mount too.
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
