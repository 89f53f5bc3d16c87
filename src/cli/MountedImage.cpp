/*
 * Answers file system calls from the files inside a CP/M disk image. Calls that take a path first
 * bring view_ up to date through Refresh, then Resolve turns the path into a Place that joins what
 * the disk holds with what is open for writing. Writes gather in memory in one OpenFile per name,
 * listed in writing_, and Save puts the file into the image at a flush or when its last handle is
 * released. Changes to a file nobody has open go straight through ChangeDisk, which marks the view
 * stale. generation_ rises with changes of content, and Open compares it to tell whether what the
 * system cached still holds.
 */
#include "cli/MountedImage.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Common.h"
#include "cpm/Cpm3.h"
#include "image/Layouts.h"
#include "platform/FileName.h"
#include "platform/WholeFile.h"

namespace cli {

namespace {

// How long a reading of the image is trusted while its status stays: with
// the half second the kernel keeps attributes, what another program wrote
// in place shows within a second even where the clock's tick kept the
// image's status as it was.
constexpr auto kRereadAfter = std::chrono::milliseconds(500);
// The longest name a folder of the mount takes: NAME.TYP.
constexpr long kLongestName = 12;

constexpr std::int64_t kNanoseconds = 1'000'000'000;

// Wall-clock time since the epoch, for the times files show. The age of a reading is measured in
// Refresh by the steady clock instead, which does not jump when the system's time is set.
std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits a count into whole seconds and the rest: 1'500'000'000 gives 1 second and 500'000'000
// nanoseconds.
struct timespec TimeSpec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanoseconds), static_cast<long>(nanoseconds % kNanoseconds)};
}

// Changes ASCII letters alone and does not depend on the locale; any other byte comes back as it
// was.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The sizes are compared first because std::equal gets no end for `name` and would read past it if
// `shown` were longer.
bool NamesMatch(std::string_view shown, std::string_view name, bool exact) {
  if (exact) return shown == name;
  return shown.size() == name.size() &&
         std::equal(shown.begin(), shown.end(), name.begin(), [](char a, char b) { return Upper(a) == Upper(b); });
}

// The parts of a path inside the mount.
std::vector<std::string_view> PartsOf(std::string_view path) {
  // Empty parts are dropped, so "/3//A.TXT" gives "3" and "A.TXT", and "/" gives no parts. The
  // parts are views into `path`, whose text must outlive them.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    // The last part has no slash after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be cut off, and the loop would not end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// "1" to "15", as `get` names the folders of the user areas.
std::optional<int> UserOfFolderName(std::string_view part) {
  // A leading zero is refused so that "05" is no second name for folder "5", and "0" because the
  // files of user 0 stand at the top. Two characters at most also keep std::stoi below in range.
  if (part.empty() || part.size() > 2 || part[0] == '0') return std::nullopt;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const int user = std::stoi(std::string(part));
  // Two digits reach up to 99, so "16" passes the tests above and is turned away here.
  if (user > cpm::kMaxUser) return std::nullopt;
  return user;
}

// The error of a name that no file has and none may take.
int NameError(std::string_view name) {
  // Asks again what is wrong with the name, since Resolve only leaves FileName empty. Every fault
  // but excessive length becomes EINVAL.
  const std::optional<cpm::NameFault> fault = cpm::FindNameFault(name);
  if (fault && fault->What == cpm::NameFault::Kind::TooLong) return -ENAMETOOLONG;
  return -EINVAL;
}

// Turns a refused change into the negative error number a file system call returns. SameName
// counts as success, because the file already has what was asked for.
int RefusalError(cpm::WriteError::Kind kind) {
  switch (kind) {
    case cpm::WriteError::Kind::Exists: return -EEXIST;
    case cpm::WriteError::Kind::ReadOnly: return -EACCES;
    case cpm::WriteError::Kind::SameName: return 0;
    case cpm::WriteError::Kind::NoRoom: return -ENOSPC;
    case cpm::WriteError::Kind::NoSuchFile: return -ENOENT;
    case cpm::WriteError::Kind::NotWhole: return -EIO;
  }
  return -EIO;
}

// The result points into `files`: it is valid only while that vector lives unchanged, and null
// when no file has the name.
const cpm::File* Find(const std::vector<cpm::File>& files, const cpm::FileName& name) {
  const auto found = std::find_if(files.begin(), files.end(), [&](const cpm::File& f) { return f.Name == name; });
  return found == files.end() ? nullptr : &*found;
}

// The order R, S, A is the one ParseAttributeText reads back; a file that is read-only and nothing
// else gives "R--".
std::string AttributeText(bool readOnly, bool system, bool archived) {
  return {readOnly ? 'R' : '-', system ? 'S' : '-', archived ? 'A' : '-'};
}

// The attributes of "RSA", "-S-" (any case), or nothing.
std::optional<std::vector<cpm::AttributeChange>> ParseAttributeText(std::string_view text) {
  // Letter i of this text belongs to entry i of kWhich, so the two must keep the same order.
  constexpr std::string_view kLetters = "RSA";
  constexpr image::Attribute kWhich[] = {image::Attribute::ReadOnly, image::Attribute::System,
                                         image::Attribute::Archived};
  if (text.size() != kLetters.size()) return std::nullopt;
  std::vector<cpm::AttributeChange> changes;
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    const char c = Upper(text[i]);
    if (c != kLetters[i] && c != '-') return std::nullopt;
    // A dash is a change too: it switches the attribute off. "r-A" sets read-only, clears system
    // and sets archived, so a text always settles all three.
    changes.push_back({kWhich[i], c != '-'});
  }
  return changes;
}

// Copies `text` as an extended attribute's value or list into `out`.
int AttributeReply(std::string_view text, char* out, std::size_t size) {
  // A size of 0 asks only how much room is needed, and `out` is not touched. A buffer too small
  // gets ERANGE and no part of the text.
  if (size == 0) return static_cast<int>(text.size());
  if (size < text.size()) return -ERANGE;
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

// A missing disk equals nothing, not even another missing one, so the first reading and a recovery
// after a failure both count as new content in Refresh.
bool SameBytes(const std::optional<cpm::Disk>& a, const std::optional<cpm::Disk>& b) {
  if (!a || !b) return false;
  const auto x = a->Bytes();
  const auto y = b->Bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

MountedImage::MountedImage(Context& context, std::string image, MountOptions options)
    : context_(context), image_(std::move(image)), options_(options) {}

// Makes view_ match the image and returns whether it holds a readable disk. Replacing the view
// ends the life of its files, so a Place::OnDisk taken before a Refresh must not be used after it.
bool MountedImage::Refresh() {
  const auto now = std::chrono::steady_clock::now();
  std::string problem;
  try {
    // The status is taken before the bytes. If another program writes between the two, the view
    // keeps the older status, and the next call sees a difference and reads again.
    platform::FileStatus status = context_.Files.StatusOf(image_);
    // The view is kept only if no change of our own made it stale, it has a disk, the status is
    // the same and the reading is younger than kRereadAfter.
    if (!view_.Stale && view_.Disk && status == view_.Status && now - view_.ReadAt < kRereadAfter) return true;
    View fresh;
    fresh.Status = status;
    fresh.ReadAt = now;
    fresh.Stale = false;
    fresh.Disk = ReadDisk(context_, image_, problem);
    if (fresh.Disk) fresh.Files = cpm::Files(*fresh.Disk);
    // Reading the same bytes again leaves generation_ alone, so the regular rereading does not
    // cost the system its cached file contents.
    if (!SameBytes(fresh.Disk, view_.Disk)) ++generation_;
    view_ = std::move(fresh);
  } catch (const platform::FileError& error) {
    problem = error.what();
    // An emptied view has no disk, so the next call tries the image again instead of trusting an
    // old reading.
    view_ = View{};
    ++generation_;
  }
  // Said once while it lasts, not at every call.
  if (problem != problem_ && !problem.empty()) Report(context_, image_, problem + " (the mount shows nothing)");
  // A successful reading stores an empty text here, so the same problem is reported anew if it
  // returns after a recovery.
  problem_ = problem;
  return view_.Disk.has_value();
}

// Finds the file a typed name means: first by exact spelling, then without regard to case, so
// "readme.txt" finds README.TXT, but a file spelled exactly so wins. Files open for writing are
// searched too, as they may not be on the disk yet.
std::optional<cpm::FileName> MountedImage::FindName(int user, std::string_view name) const {
  for (const bool exact : {true, false}) {
    for (const cpm::File& file : view_.Files) {
      if (file.Name.User == user && NamesMatch(file.Name.Name(), name, exact) && IsShown(file.Name)) return file.Name;
    }
    for (const auto& [written, open] : writing_) {
      if (written.User == user && NamesMatch(written.Name(), name, exact)) return written;
    }
  }
  // No file has the name. A valid one is returned as the name a new file would get; an invalid one
  // gives nothing, which Create and Rename report through NameError.
  if (cpm::FindNameFault(name)) return std::nullopt;
  return cpm::MakeFileName(user, name);
}

// Joins both sources of a file: its entry in the view and its OpenFile if it is being written.
// Either may be missing; with both missing the place is Missing but still carries the FileName
// that Create needs.
MountedImage::Place MountedImage::PlaceOf(const cpm::FileName& name, std::string_view shown) const {
  Place place;
  place.User = name.User;
  place.Name = shown;
  place.FileName = name;
  place.OnDisk = Find(view_.Files, name);
  if (const auto open = writing_.find(name); open != writing_.end()) place.Open = open->second;
  place.What = place.Exists() ? Place::Kind::File : Place::Kind::Missing;
  return place;
}

// A name that does not exist is no error here: it returns 0 with a Missing place, which each
// caller judges for itself. ENOENT is only for paths that cannot lead anywhere, such as three
// parts or a name in a folder that does not exist.
int MountedImage::Resolve(const char* path, Place& place) const {
  const std::vector<std::string_view> parts = PartsOf(path == nullptr ? "" : path);
  place = Place{};
  if (parts.empty()) {
    place.What = Place::Kind::Root;
    return 0;
  }
  if (parts.size() > 2) return -ENOENT;
  const std::optional<int> folder = UserOfFolderName(parts.front());
  const bool isFolder = folder && FolderExists(*folder);
  // A number whose folder does not exist falls through and is looked up as a file of user 0, so
  // "5" can be such a file until folder 5 appears.
  if (parts.size() == 1 && isFolder) {
    place.What = Place::Kind::Folder;
    place.User = *folder;
    return 0;
  }
  if (parts.size() == 2 && !isFolder) return -ENOENT;
  // With two parts `folder` holds a value, since the line before has returned otherwise.
  const int user = parts.size() == 2 ? *folder : 0;
  const std::string_view name = parts.back();
  if (const std::optional<cpm::FileName> found = FindName(user, name)) {
    place = PlaceOf(*found, name);
    return 0;
  }
  // Neither a file nor a usable name: FileName stays empty, by which callers tell a bad name from
  // a free one.
  place.User = user;
  place.Name = name;
  return 0;
}

// A handle goes before the path, so the call reaches the right file even after a rename, which
// updates the OpenFile's name.
int MountedImage::PlaceFor(const char* path, std::optional<std::uint64_t> handle, Place& place) const {
  if (!handle) return Resolve(path, place);
  const std::shared_ptr<OpenFile> file = FileOf(*handle);
  if (!file) return -EBADF;
  place = PlaceOf(file->Name, file->Name.Name());
  // A file being written is taken from the handle itself, not from writing_: after an unlink it is
  // no longer listed there, yet its handle must go on working.
  if (file->Writing) {
    place.Open = file;
    place.What = Place::Kind::File;
  }
  return 0;
}

// Files open for writing count as well, so a folder does not vanish while its only file is created
// but not yet saved.
bool MountedImage::UserHasFiles(int user) const {
  return std::any_of(view_.Files.begin(), view_.Files.end(), [&](const cpm::File& f) { return f.Name.User == user; }) ||
         std::any_of(writing_.begin(), writing_.end(), [&](const auto& open) { return open.first.User == user; });
}

// A folder exists because it has files or because it is noted in madeFolders_. That note lives in
// memory only, so an empty folder does not outlast this object.
bool MountedImage::FolderExists(int user) const {
  return user >= 1 && user <= cpm::kMaxUser && (madeFolders_.contains(user) || UserHasFiles(user));
}

// Must be asked before the file is removed or moved, while the lists still show who else is there;
// Unlink and Rename pass the answer on to KeepFolder afterwards.
bool MountedImage::IsOnlyFileOfUser(const cpm::FileName& name) const {
  return std::all_of(view_.Files.begin(), view_.Files.end(),
                     [&](const cpm::File& f) { return f.Name.User != name.User || f.Name == name; }) &&
         std::all_of(writing_.begin(), writing_.end(),
                     [&](const auto& open) { return open.first.User != name.User || open.first == name; });
}

// Keeps a folder whose last file has gone: without this, deleting 3/A.TXT would make folder 3
// disappear with it. User 0 needs no note, as its files stand at the top.
void MountedImage::KeepFolder(int user) {
  if (user != 0) madeFolders_.insert(user);
}

bool MountedImage::IsShown(const cpm::FileName& name) const {
  const std::string shown = name.Name();
  // A name on the disk that the host cannot use as a plain file name is left out of listings and
  // lookups.
  if (platform::PlainFileNameProblem(shown)) return false;
  // At the top a folder hides a file of user 0 of its name.
  if (name.User != 0) return true;
  const std::optional<int> folder = UserOfFolderName(shown);
  return !folder || !FolderExists(*folder);
}

// `file` must come from the present view_, which must have a disk.
std::vector<std::uint8_t> MountedImage::BytesOf(const cpm::File& file) const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size));
  cpm::ReadFile(*view_.Disk, file,
                [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
  return bytes;
}

// A file without an update stamp shows the time of the image itself. Stamps are turned into
// seconds and scaled here to the nanoseconds used everywhere else.
std::int64_t MountedImage::ModifiedOf(const cpm::File& file) const {
  if (file.UpdateStamp) return TimeOfStamp(*file.UpdateStamp) * kNanoseconds;
  return view_.Status.Modified();
}

// A snapshot: later changes to the image do not reach it. It is neither marked as Writing nor
// listed in writing_; Open does both when the copy is to be written.
std::shared_ptr<MountedImage::OpenFile> MountedImage::CopyOf(const cpm::File& file) const {
  auto copy = std::make_shared<OpenFile>();
  copy->Name = file.Name;
  copy->Bytes = BytesOf(file);
  copy->ReadOnly = file.ReadOnly;
  copy->System = file.System;
  copy->Archived = file.Archived;
  copy->Modified = ModifiedOf(file);
  return copy;
}

void MountedImage::DescribeFolder(struct stat& out) const {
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

void MountedImage::DescribeFile(bool readOnly, std::int64_t size, std::int64_t units, std::int64_t modified,
                                struct stat& out) const {
  // An open file can be described while the image is unreadable; its block size then falls back to
  // 1024.
  const int unitSize = view_.Disk ? view_.Disk->Parameters().UnitSize : 1024;
  out = {};
  out.st_mode = S_IFREG | (readOnly ? 0444 : 0644);
  out.st_nlink = 1;
  out.st_uid = options_.Owner;
  out.st_gid = options_.Group;
  out.st_size = size;
  out.st_blksize = unitSize;
  // st_blocks counts in 512 bytes whatever the unit size: 3 units of 2048 bytes give 12.
  out.st_blocks = units * unitSize / 512;
  out.st_mtim = out.st_ctim = out.st_atim = TimeSpec(modified);
}

void MountedImage::DescribeOpen(const OpenFile& open, struct stat& out) const {
  const auto size = static_cast<std::int64_t>(open.Bytes.size());
  // The units are those the file would need once saved, not those it has on the disk now.
  const int units = view_.Disk ? cpm::RoomFor(view_.Disk->Parameters(), size).Units : 0;
  DescribeFile(open.ReadOnly, size, units, open.Modified, out);
}

// `place` must not be Missing, because without an open file OnDisk is followed unchecked. The open
// file comes first, as its size and time are newer than the disk's.
void MountedImage::Describe(const Place& place, struct stat& out) const {
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) {
    DescribeFolder(out);
    if (place.What == Place::Kind::Root) {
      // Each subfolder's ".." is one more link to the top: with three folders the count is 2 + 3 =
      // 5.
      for (int user = 1; user <= cpm::kMaxUser; ++user) out.st_nlink += FolderExists(user) ? 1 : 0;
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

std::shared_ptr<MountedImage::OpenFile> MountedImage::FileOf(std::uint64_t handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : found->second;
}

// Handles counts how many handles share the file; Release counts it down and saves at zero. The
// numbers only go up, so a released one is not given out again.
std::uint64_t MountedImage::NewHandle(std::shared_ptr<OpenFile> file) {
  ++file->Handles;
  handles_.emplace(nextHandle_, std::move(file));
  return nextHandle_++;
}

// What a file of `size` needs beyond what its old version on the disk already holds: 5 units
// needed with 3 held gives 2. A shrinking file gives 0, not a negative number that would hide
// another file's need.
cpm::Room MountedImage::ExtraRoom(const cpm::FileName& name, std::int64_t size) const {
  const cpm::Room needed = cpm::RoomFor(view_.Disk->Parameters(), size);
  const cpm::File* old = Find(view_.Files, name);
  const int units = old == nullptr ? 0 : static_cast<int>(old->Units.size());
  const int entries = old == nullptr ? 0 : static_cast<int>(old->Slots.size());
  return {std::max(0, needed.Units - units), std::max(0, needed.Entries - entries)};
}

cpm::Room MountedImage::HeldByOpenFiles(const OpenFile* except) const {
  cpm::Room held;
  for (const auto& [name, file] : writing_) {
    // Failed files will not be saved and unchanged ones need nothing new. `except` is the file
    // being resized, whose new size Fits counts separately.
    if (file.get() == except || file->Failed != 0 || !file->BytesChanged) continue;
    const cpm::Room extra = ExtraRoom(name, static_cast<std::int64_t>(file->Bytes.size()));
    held.Units += extra.Units;
    held.Entries += extra.Entries;
  }
  return held;
}

// Room is promised when a file grows, not when it is saved, so programs learn of a full disk at
// the write. With 10 units free and 4 held by other files, 6 more fit and 7 do not; directory
// entries must fit as well.
bool MountedImage::Fits(const cpm::FileName& name, std::int64_t size, const OpenFile* except) const {
  if (size > static_cast<std::int64_t>(image::LongestImage())) return false;
  const cpm::Room held = HeldByOpenFiles(except);
  const cpm::Room extra = ExtraRoom(name, size);
  const cpm::Room free = cpm::FreeRoom(*view_.Disk);
  return held.Units + extra.Units <= free.Units && held.Entries + extra.Entries <= free.Entries;
}

int MountedImage::Resize(OpenFile& file, std::int64_t size) {
  if (file.Failed != 0) return -file.Failed;
  if (size > static_cast<std::int64_t>(file.Bytes.size())) {
    if (file.Detached) {
      // Its bytes go nowhere, but no file is larger than a disk.
      if (size > static_cast<std::int64_t>(image::LongestImage())) return -EFBIG;
    } else {
      // The room is judged by the image as it is now. This may replace view_, so callers must be
      // done with any OnDisk pointer before they come here.
      if (!Refresh()) return -EIO;
      if (!Fits(file.Name, size, &file)) {
        // The failure sticks: later writes and flushes report it again, and Release does not save
        // a file that is only partly written.
        file.Failed = ENOSPC;
        return -ENOSPC;
      }
    }
  }
  ++generation_;
  // Bytes gained are zero, so a gap left by a write beyond the end reads as zeros.
  file.Bytes.resize(static_cast<std::size_t>(size), 0);
  file.BytesChanged = true;
  // A changed file is no longer the one that was archived.
  file.Archived = false;
  file.Modified = NowNanoseconds();
  return 0;
}

// Runs `change` on the image through ApplyChange. `change` returns 0 to have its work saved, or a
// negative error number to drop it, which then becomes the result here.
int MountedImage::ChangeDisk(const std::function<int(cpm::Disk&)>& change) {
  ++generation_;
  int declined = 0;
  const ChangeResult result = ApplyChange(context_, image_, {options_.ForceDamaged, ""}, [&](cpm::Disk& disk) {
    declined = change(disk);
    return declined == 0;
  });
  // Set whatever the outcome, so that the next Refresh reads the image even where its status and
  // the half second would let the old view stand.
  view_.Stale = true;
  switch (result.How) {
    case ChangeResult::End::Saved:
    case ChangeResult::End::Unchanged: return 0;
    case ChangeResult::End::Declined: return declined;
    case ChangeResult::End::Damaged:
    // A disk that may not be changed appears to programs as a read-only file system.
    case ChangeResult::End::WrongFormat: return -EROFS;
    case ChangeResult::End::HostFailed: return result.ErrorNumber != 0 ? -result.ErrorNumber : -EIO;
    case ChangeResult::End::Refused: return RefusalError(*result.Refusal);
    case ChangeResult::End::NotADisk:
    case ChangeResult::End::WouldDamage: return -EIO;
  }
  return -EIO;
}

// Looks the file up again in the disk that is being changed, because entries of view_ belong to
// another reading. ENOENT means the file has gone from the image since then.
int MountedImage::ChangeFile(const cpm::FileName& name,
                             const std::function<void(cpm::Disk&, const cpm::File&)>& change) {
  return ChangeDisk([&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    const cpm::File* file = Find(files, name);
    if (file == nullptr) return -ENOENT;
    change(disk, *file);
    return 0;
  });
}

int MountedImage::Save(OpenFile& file) {
  const OpenFile& saved = file;
  const int result = ChangeDisk([&saved](cpm::Disk& disk) {
    std::vector<cpm::File> files = cpm::Files(disk);
    // The contents are written only if they changed or the file is not on the disk; a change of
    // attributes or time alone leaves the data where it is.
    if (saved.BytesChanged || Find(files, saved.Name) == nullptr) {
      cpm::Put(disk, {{saved.Name, saved.Bytes}}, true, NowStamp());
      // Put changes the directory, so the list from before no longer describes it.
      files = cpm::Files(disk);
    }
    const cpm::File& written = *Find(files, saved.Name);
    cpm::SetAttributes(disk, written,
                       {{image::Attribute::ReadOnly, saved.ReadOnly},
                        {image::Attribute::System, saved.System},
                        {image::Attribute::Archived, saved.Archived}});
    // Comes after Put, which was given the present time, so that a time asked for through SetTimes
    // is the one that stays.
    if (saved.Updated) cpm::SetUpdateStamp(disk, written, *saved.Updated);
    return 0;
  });
  if (result != 0) {
    // The program is told at this close or sync; nothing more of the file
    // is saved, so that it is not saved after it was told otherwise.
    file.Failed = -result;
    return result;
  }
  // With both marks cleared, the release that follows a flush does not save the same file a second
  // time.
  file.BytesChanged = false;
  file.OtherChanges = false;
  return 0;
}

// Cuts the file off from the disk: handles still read and write its bytes, but nothing is saved
// any more. The entry in writing_ goes only if it is this very file, as the name may belong to
// another one.
void MountedImage::Detach(const std::shared_ptr<OpenFile>& file) {
  ++generation_;
  file->Detached = true;
  if (const auto found = writing_.find(file->Name); found != writing_.end() && found->second == file) {
    writing_.erase(found);
  }
}

int MountedImage::GetAttributes(const char* path, std::optional<std::uint64_t> handle, struct stat& out) {
  // The result is kept, not returned at once, because handles, open files and the mount point can
  // be described without a readable image.
  const bool readable = Refresh();
  if (handle) {
    // What the handle holds, whatever became of the file since.
    const std::shared_ptr<OpenFile> file = FileOf(*handle);
    if (!file) return -EBADF;
    DescribeOpen(*file, out);
    return 0;
  }
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  // The mount point itself stays usable while the image cannot be read.
  if (place.What == Place::Kind::Root) {
    Describe(place, out);
    return 0;
  }
  // Tested before Missing: with an empty view a file at the top resolves as Missing, though it may
  // well be in the image.
  if (!readable && !place.Open) return -EIO;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  Describe(place, out);
  return 0;
}

int MountedImage::OpenFolder(const char* path, std::uint64_t& handle) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.What == Place::Kind::File) return -ENOTDIR;
  // A folder's handle is its user number, with 0 for the top. It has no entry in handles_, so it
  // must not be given to Read or Release.
  handle = place.What == Place::Kind::Root ? 0 : static_cast<std::uint64_t>(place.User);
  return 0;
}

int MountedImage::ReadFolder(std::uint64_t handle, const FolderFill& fill) {
  if (!Refresh()) return -EIO;
  const int user = static_cast<int>(handle);
  Place place;
  place.What = user == 0 ? Place::Kind::Root : Place::Kind::Folder;
  place.User = user;
  // A folder emptied and removed by others since its open reads empty.
  if (user != 0 && !FolderExists(user)) return 0;
  struct stat attributes {};
  Describe(place, attributes);
  fill(".", attributes);
  // These attributes serve for ".." and, unchanged, for all the subfolders listed next.
  DescribeFolder(attributes);
  fill("..", attributes);
  if (user == 0) {
    for (int folder = 1; folder <= cpm::kMaxUser; ++folder) {
      if (FolderExists(folder)) fill(std::to_string(folder), attributes);
    }
  }
  // Remembers what the disk part has listed, so that a file both on the disk and open for writing
  // appears once.
  std::set<cpm::FileName> listed;
  for (const cpm::File& file : view_.Files) {
    if (file.Name.User != user || !IsShown(file.Name)) continue;
    listed.insert(file.Name);
    // PlaceOf prefers the open file, so a listing shows the size written so far rather than the
    // saved one.
    Describe(PlaceOf(file.Name, file.Name.Name()), attributes);
    fill(file.Name.Name(), attributes);
  }
  for (const auto& [name, open] : writing_) {
    if (name.User != user || listed.contains(name) || !IsShown(name)) continue;
    Describe(PlaceOf(name, name.Name()), attributes);
    fill(name.Name(), attributes);
  }
  return 0;
}

int MountedImage::MakeFolder(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  if (!Refresh()) return -EIO;
  const std::vector<std::string_view> parts = PartsOf(path);
  // Only the user areas 1 to 15, at the top.
  const std::optional<int> user = parts.size() == 1 ? UserOfFolderName(parts.front()) : std::nullopt;
  if (!user) return -EPERM;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  // Taken either by the folder itself or by a file of user 0 with that number as its name.
  if (place.What != Place::Kind::Missing) return -EEXIST;
  madeFolders_.insert(*user);
  return 0;
}

int MountedImage::RemoveFolder(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  switch (place.What) {
    case Place::Kind::Root: return -EBUSY;
    case Place::Kind::File: return -ENOTDIR;
    case Place::Kind::Missing: return -ENOENT;
    case Place::Kind::Folder: break;
  }
  // An empty folder has nothing in the image, so forgetting the note is all that removing takes.
  if (UserHasFiles(place.User)) return -ENOTEMPTY;
  madeFolders_.erase(place.User);
  return 0;
}

int MountedImage::Open(const char* path, int flags, std::uint64_t& handle, bool& cached) {
  cached = false;
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  // Truncation changes the file even when it is opened for reading only, so such an open takes the
  // writing path below.
  const bool truncate = (flags & O_TRUNC) != 0;
  if ((flags & O_ACCMODE) == O_RDONLY && !truncate) {
    // Nothing at all has changed since this path was opened last: what
    // the system kept of the file then is still its content.
    const auto opened = openedAt_.find(path);
    // If generation_ was 7 at the last open of this path and still is, the cached contents hold; a
    // write to any file in between makes it 8. A file being written is not reported as cached.
    cached = !place.Open && opened != openedAt_.end() && opened->second == generation_;
    openedAt_[path] = generation_;
    // A reader of a file being written shares its OpenFile and sees the writes as they come;
    // otherwise it gets a snapshot of its own.
    handle = NewHandle(place.Open ? place.Open : CopyOf(*place.OnDisk));
    return 0;
  }
  if (options_.ReadOnly) return -EROFS;
  if (place.Open ? place.Open->ReadOnly : place.OnDisk->ReadOnly) return -EACCES;
  std::shared_ptr<OpenFile> file = place.Open;
  if (file && file->Failed != 0) return -file->Failed;
  // The first writer makes the copy and lists it; later ones join it through place.Open, so there
  // is one set of bytes per name.
  if (!file) {
    file = CopyOf(*place.OnDisk);
    file->Writing = true;
    writing_[file->Name] = file;
  }
  // Cutting a file that has not failed cannot fail.
  if (truncate) Resize(*file, 0);
  handle = NewHandle(std::move(file));
  return 0;
}

int MountedImage::Create(const char* path, mode_t mode, int flags, std::uint64_t& handle) {
  if (options_.ReadOnly) return -EROFS;
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EEXIST;
  if (place.What == Place::Kind::File) {
    if ((flags & O_EXCL) != 0) return -EEXIST;
    bool cached = false;
    return Open(path, flags, handle, cached);
  }
  if (!place.FileName) return NameError(place.Name);
  // Even an empty file is refused now if it would not fit beside what other open files hold.
  if (!Fits(*place.FileName, 0, nullptr)) return -ENOSPC;
  ++generation_;
  auto file = std::make_shared<OpenFile>();
  file->Name = *place.FileName;
  file->Writing = true;
  // Marks the new file for saving at once, so that it reaches the disk even if nothing is written
  // to it.
  file->BytesChanged = true;
  // Read-only applies to later opens; the handle made here can still write, since Write looks only
  // at Writing.
  file->ReadOnly = (mode & S_IWUSR) == 0;
  file->Modified = NowNanoseconds();
  writing_[file->Name] = file;
  handle = NewHandle(std::move(file));
  return 0;
}

int MountedImage::Read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = FileOf(handle);
  if (!file) return -EBADF;
  if (offset < 0) return -EINVAL;
  const auto held = static_cast<off_t>(file->Bytes.size());
  if (offset >= held) return 0;
  // Cut to what is left: 4096 bytes asked at offset 90 of a 100-byte file give 10.
  const auto count = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(size), held - offset));
  std::memcpy(buffer, file->Bytes.data() + offset, count);
  return static_cast<int>(count);
}

int MountedImage::Write(std::uint64_t handle, const char* buffer, std::size_t size, off_t offset) {
  const std::shared_ptr<OpenFile> file = FileOf(handle);
  if (!file || !file->Writing) return -EBADF;
  if (offset < 0) return -EINVAL;
  const std::int64_t end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size);
  // Only growth needs Resize with its check for room. With 10 bytes held, a write of 4 at offset
  // 20 grows the file to 24, and bytes 10 to 19 are zero.
  if (end > static_cast<std::int64_t>(file->Bytes.size())) {
    if (const int error = Resize(*file, end); error != 0) return error;
  } else if (file->Failed != 0) {
    return -file->Failed;
  }
  ++generation_;
  // The bytes reach at least to `end` by now, so the copy stays inside them.
  std::memcpy(file->Bytes.data() + offset, buffer, size);
  file->BytesChanged = true;
  file->Archived = false;
  file->Modified = NowNanoseconds();
  return static_cast<int>(size);
}

int MountedImage::Truncate(const char* path, std::optional<std::uint64_t> handle, off_t size) {
  if (options_.ReadOnly) return -EROFS;
  if (size < 0) return -EINVAL;
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = PlaceFor(path, handle, place); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  // An open file is cut or grown in memory and reaches the disk with its next flush or release.
  if (place.Open) return Resize(*place.Open, size);
  // A file nobody has open: its bytes cut or grown, saved as one change.
  if (place.OnDisk->ReadOnly) return -EACCES;
  // The copy must come before Resize, whose Refresh may replace the view that OnDisk points into.
  const std::shared_ptr<OpenFile> file = CopyOf(*place.OnDisk);
  if (const int error = Resize(*file, size); error != 0) return error;
  return Save(*file);
}

int MountedImage::Flush(std::uint64_t handle) {
  const std::shared_ptr<OpenFile> file = FileOf(handle);
  // Success without work: a handle for reading has nothing to save, and a detached file has no
  // place on the disk.
  if (!file || !file->Writing || file->Detached) return 0;
  if (file->Failed != 0) return -file->Failed;
  if (!file->BytesChanged && !file->OtherChanges) return 0;
  return Save(*file);
}

int MountedImage::Sync(std::uint64_t handle) { return Flush(handle); }

void MountedImage::Release(std::uint64_t handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return;
  // Holds the file while it is saved, since erasing the handle may drop the last other reference
  // but that of writing_.
  const std::shared_ptr<OpenFile> file = found->second;
  handles_.erase(found);
  // Every handle counts, a reader's too if it shares the file, so saving waits for the last of
  // them.
  if (--file->Handles > 0 || !file->Writing || file->Detached) return;
  // Saves what came after the last flush; a file that failed is left out, as its program has been
  // told.
  if (file->Failed == 0 && (file->BytesChanged || file->OtherChanges)) Save(*file);
  Detach(file);
}

void MountedImage::SaveOpenFiles() {
  // A copy, because Detach erases from writing_ while the loop runs.
  const auto open = writing_;
  for (const auto& [name, file] : open) {
    if (file->Failed == 0 && (file->BytesChanged || file->OtherChanges)) Save(*file);
    // Once detached, a release that comes later does not save the file again.
    Detach(file);
  }
}

int MountedImage::Unlink(const char* path) {
  if (options_.ReadOnly) return -EROFS;
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Root || place.What == Place::Kind::Folder) return -EISDIR;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  const cpm::FileName name = *place.FileName;
  const bool last = IsOnlyFileOfUser(name);
  if (place.OnDisk) {
    int error = ChangeFile(name, [](cpm::Disk& disk, const cpm::File& file) { cpm::Remove(disk, {&file}); });
    // Gone from the disk already, but still open here.
    if (error == -ENOENT && place.Open) error = 0;
    if (error != 0) return error;
  }
  // Without this, the release of a handle still open would put the deleted file back on the disk.
  if (place.Open) Detach(place.Open);
  if (last) KeepFolder(name.User);
  return 0;
}

int MountedImage::Rename(const char* from, const char* to, unsigned int flags) {
  // RENAME_NOREPLACE is the only flag understood; others, such as an exchange of two files, are
  // refused before anything is touched.
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  if (options_.ReadOnly) return -EROFS;
  if (!Refresh()) return -EIO;
  Place source;
  Place target;
  if (const int error = Resolve(from, source); error != 0) return error;
  switch (source.What) {
    case Place::Kind::Root: return -EBUSY;
    case Place::Kind::Folder: return -EPERM;  // a user area keeps its number
    case Place::Kind::Missing: return -ENOENT;
    case Place::Kind::File: break;
  }
  if (const int error = Resolve(to, target); error != 0) return error;
  if (target.What == Place::Kind::Root || target.What == Place::Kind::Folder) return -EISDIR;
  if (!target.FileName) return NameError(target.Name);
  const cpm::FileName oldName = *source.FileName;
  const cpm::FileName newName = *target.FileName;
  // Another spelling of its own name.
  if (oldName == newName) return 0;
  const bool replace = (flags & RENAME_NOREPLACE) == 0;
  if (target.Exists() && !replace) return -EEXIST;
  const bool last = IsOnlyFileOfUser(oldName);
  // Raised even if no disk change follows: both paths may now lead to other contents than the
  // system cached.
  ++generation_;
  // Two files that exist only in memory need no change of the image; moving the entry in writing_
  // below is enough.
  if (source.OnDisk || target.OnDisk) {
    const bool open = source.Open != nullptr;
    const int error = ChangeDisk([&](cpm::Disk& disk) {
      const std::vector<cpm::File> files = cpm::Files(disk);
      const cpm::File* file = Find(files, oldName);
      const cpm::File* over = Find(files, newName);
      // An open file may be missing from the disk, not yet saved; only one that is neither there
      // nor open is an error.
      if (file == nullptr && !open) return -ENOENT;
      if (over != nullptr && !replace) return -EEXIST;
      // Removing the old target and renaming the source are one change, so the image is not saved
      // with just the first half done.
      if (over != nullptr) cpm::Remove(disk, {over});
      if (file != nullptr) cpm::Rename(disk, *file, newName);
      return 0;
    });
    if (error != 0) return error;
  }
  if (target.Open) Detach(target.Open);
  if (source.Open) {
    // writing_ is ordered by name, so the entry moves along with it. Handles share the same
    // OpenFile and will save under the new name.
    writing_.erase(oldName);
    source.Open->Name = newName;
    writing_[newName] = source.Open;
  }
  // Moving 3/A.TXT to folder 4 leaves folder 3 in place, though empty.
  if (last && oldName.User != newName.User) KeepFolder(oldName.User);
  return 0;
}

// `place` must be a file. If it is open, the attributes wait in the OpenFile and go out with the
// next save; otherwise the image is changed at once.
int MountedImage::SetCpmAttributes(const Place& place, const std::vector<cpm::AttributeChange>& changes) {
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
  return ChangeFile(*place.FileName,
                    [&](cpm::Disk& disk, const cpm::File& file) { cpm::SetAttributes(disk, file, changes); });
}

int MountedImage::ChangeMode(const char* path, std::optional<std::uint64_t> handle, mode_t mode) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = PlaceFor(path, handle, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  // Folders have no attributes; their mode stays.
  if (place.What != Place::Kind::File) return 0;
  if (options_.ReadOnly) return -EROFS;
  // Only the owner's write bit matters: 0444 makes the file read-only and 0600 makes it writable.
  // The other bits are dropped without an error.
  return SetCpmAttributes(place, {{image::Attribute::ReadOnly, (mode & S_IWUSR) == 0}});
}

int MountedImage::ChangeOwner(const char* path, uid_t owner, gid_t group) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  // Every file is the mounting user's; only that may be asked for.
  const bool sameOwner = owner == static_cast<uid_t>(-1) || owner == options_.Owner;
  // As in chown, an id of -1 means to leave that one alone, so it is accepted like the present
  // owner or group.
  const bool sameGroup = group == static_cast<gid_t>(-1) || group == options_.Group;
  return sameOwner && sameGroup ? 0 : -EPERM;
}

int MountedImage::SetTimes(const char* path, std::optional<std::uint64_t> handle, const struct timespec times[2]) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = PlaceFor(path, handle, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  // times[0], the access time, is ignored, as files show one time for all three.
  const struct timespec& modified = times[1];
  if (place.What != Place::Kind::File || modified.tv_nsec == UTIME_OMIT) return 0;
  if (options_.ReadOnly) return -EROFS;
  const std::int64_t when = modified.tv_nsec == UTIME_NOW
                                ? NowNanoseconds()
                                : std::int64_t{modified.tv_sec} * kNanoseconds + modified.tv_nsec;
  // Only a disk with time-stamp entries keeps a time; elsewhere a new
  // time is taken and changes nothing.
  if (!cpm::HasTimeStamps(*view_.Disk)) return 0;
  // The stamp is made from whole seconds. An open file shows the exact time until it is released;
  // after that the time comes from the stamp.
  const image::Stamp stamp = StampOfTime(when / kNanoseconds);
  if (place.Open) {
    place.Open->Updated = stamp;
    place.Open->Modified = when;
    place.Open->OtherChanges = true;
    return 0;
  }
  return ChangeFile(*place.FileName,
                    [&](cpm::Disk& disk, const cpm::File& file) { cpm::SetUpdateStamp(disk, file, stamp); });
}

int MountedImage::FileSystemStatus(struct statvfs& out) {
  if (!Refresh()) return -EIO;
  const image::CpmParameters& p = view_.Disk->Parameters();
  const cpm::Room free = cpm::FreeRoom(*view_.Disk);
  const cpm::Room held = HeldByOpenFiles(nullptr);
  out = {};
  out.f_bsize = out.f_frsize = static_cast<unsigned long>(p.UnitSize);
  out.f_blocks = static_cast<fsblkcnt_t>(p.DataUnits());
  // Room held by unsaved files is taken off: 100 units free with 12 held shows 88. The limit at 0
  // covers an image that another program has filled meanwhile.
  out.f_bfree = out.f_bavail = static_cast<fsblkcnt_t>(std::max(0, free.Units - held.Units));
  // Counts directory entries, not files; a long file can take more than one.
  out.f_files = static_cast<fsfilcnt_t>(p.DirEntries);
  out.f_ffree = out.f_favail = static_cast<fsfilcnt_t>(std::max(0, free.Entries - held.Entries));
  out.f_namemax = kLongestName;
  out.f_flag = options_.ReadOnly ? ST_RDONLY : 0;
  return 0;
}

int MountedImage::GetAttribute(const char* path, const char* name, char* value, std::size_t size) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENODATA;
  // An open file's attributes may not be saved yet, so they come before the disk's.
  const std::string text = place.Open
                               ? AttributeText(place.Open->ReadOnly, place.Open->System, place.Open->Archived)
                               : AttributeText(place.OnDisk->ReadOnly, place.OnDisk->System, place.OnDisk->Archived);
  return AttributeReply(text, value, size);
}

int MountedImage::ListAttributes(const char* path, char* list, std::size_t size) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.What != Place::Kind::File) return 0;
  // The names, each ended by a NUL.
  return AttributeReply(std::string(kAttributeName) + '\0', list, size);
}

int MountedImage::SetAttribute(const char* path, const char* name, const char* value, std::size_t size, int flags) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENOTSUP;
  // Every file has it.
  if ((flags & XATTR_CREATE) != 0) return -EEXIST;
  // The value comes with its length and need not end in a NUL. It is checked before the mount's
  // read-only option, so a malformed text gives EINVAL on any mount.
  const auto changes = ParseAttributeText(std::string_view(value, size));
  if (!changes) return -EINVAL;
  if (options_.ReadOnly) return -EROFS;
  return SetCpmAttributes(place, *changes);
}

int MountedImage::RemoveAttribute(const char* path, const char* name) {
  if (!Refresh()) return -EIO;
  Place place;
  if (const int error = Resolve(path, place); error != 0) return error;
  if (place.What == Place::Kind::Missing) return -ENOENT;
  if (place.What != Place::Kind::File || name != kAttributeName) return -ENODATA;
  // Every file has its attributes; setting "---" clears them.
  return -EPERM;
}

}  // namespace cli
