/*
 * Keeps shared file copies in three tables (being written, being read, scratch), beside a table of
 * handles that point to the same copies. Opening and closing a handle only adjusts the counts on
 * its copy; moving a copy between tables is a separate step, so a handle stays valid when its file
 * is renamed, detached or no longer written. Fits weighs a size against the free room and what the
 * other copies will take. SaveInto makes the change on a disk, and Settle records its outcome on
 * the copy.
 */
#include "volume/OpenFiles.h"

#include <algorithm>

#include "image/Layouts.h"

namespace volume {

// The counts go up before the pointer is moved into the table, which leaves `file` empty. Numbers
// count up from 1 and are not reused after a close.
std::uint64_t OpenFiles::NewHandle(std::shared_ptr<OpenFile> file, bool writes) {
  ++file->Handles;
  if (writes) ++file->Writers;
  handles_.emplace(nextHandle_, Handle{std::move(file), writes});
  return nextHandle_++;
}

std::shared_ptr<OpenFile> OpenFiles::FileOf(std::uint64_t handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : found->second.File;
}

bool OpenFiles::WritesThrough(std::uint64_t handle) const {
  const auto found = handles_.find(handle);
  return found != handles_.end() && found->second.Writes;
}

std::shared_ptr<OpenFile> OpenFiles::Close(std::uint64_t handle, bool& wrote) {
  wrote = false;
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  // Held here because erasing the handle may drop the last other reference.
  std::shared_ptr<OpenFile> file = found->second.File;
  wrote = found->second.Writes;
  handles_.erase(found);
  --file->Handles;
  if (wrote) --file->Writers;
  return file;
}

std::shared_ptr<OpenFile> OpenFiles::ReadersOf(const cpm::FileName& name) const {
  const auto found = reading_.find(name);
  return found == reading_.end() ? nullptr : found->second;
}

void OpenFiles::StartReading(std::shared_ptr<OpenFile> file) { reading_[file->Name] = std::move(file); }

void OpenFiles::DropReaders(const cpm::FileName& name) {
  const auto found = reading_.find(name);
  if (found == reading_.end()) return;
  found->second->Detached = true;
  reading_.erase(found);
}

void OpenFiles::StopReading(const std::shared_ptr<OpenFile>& file) {
  const auto found = reading_.find(file->Name);
  // The pointer is compared too: after DropReaders a newer copy may stand under this name, and
  // must stay.
  if (found != reading_.end() && found->second == file) reading_.erase(found);
}

void OpenFiles::RenameReaders(const cpm::FileName& from, const cpm::FileName& to) {
  // Readers of `to` are detached even when nobody reads `from`.
  DropReaders(to);
  const auto found = reading_.find(from);
  if (found == reading_.end()) return;
  std::shared_ptr<OpenFile> file = found->second;
  reading_.erase(found);
  file->Name = to;
  reading_[to] = std::move(file);
}

std::shared_ptr<OpenFile> OpenFiles::ScratchOf(int user, const std::string& name) const {
  const auto found = scratch_.find({user, name});
  return found == scratch_.end() ? nullptr : found->second;
}

void OpenFiles::AddScratch(std::shared_ptr<OpenFile> file) {
  file->Scratch = true;
  file->Writing = true;
  file->Detached = false;
  RemoveScratch(file->Name.User, file->ScratchName);
  scratch_[{file->Name.User, file->ScratchName}] = std::move(file);
}

void OpenFiles::RemoveScratch(int user, const std::string& name) {
  const auto found = scratch_.find({user, name});
  if (found == scratch_.end()) return;
  found->second->Detached = true;
  scratch_.erase(found);
}

// Unlike RemoveScratch, this does not set Detached, because the file lives on.
void OpenFiles::TakeScratch(const std::shared_ptr<OpenFile>& file) {
  const auto found = scratch_.find({file->Name.User, file->ScratchName});
  if (found != scratch_.end() && found->second == file) scratch_.erase(found);
  file->Scratch = false;
}

// The same object changes tables, so its open handles keep reading the same bytes.
void OpenFiles::StopWriting(const std::shared_ptr<OpenFile>& file) {
  if (const auto found = writing_.find(file->Name); found != writing_.end() && found->second == file) {
    writing_.erase(found);
  }
  file->Writing = false;
  reading_[file->Name] = file;
}

std::shared_ptr<OpenFile> OpenFiles::WritingOf(const cpm::FileName& name) const {
  const auto found = writing_.find(name);
  return found == writing_.end() ? nullptr : found->second;
}

void OpenFiles::StartWriting(std::shared_ptr<OpenFile> file) {
  file->Writing = true;
  writing_[file->Name] = std::move(file);
}

void OpenFiles::Rename(const cpm::FileName& from, const cpm::FileName& to) {
  const auto found = writing_.find(from);
  if (found == writing_.end()) return;
  std::shared_ptr<OpenFile> file = found->second;
  writing_.erase(found);
  // Name and key change together, since Detach and StopWriting look the file up by its Name.
  file->Name = to;
  writing_[to] = std::move(file);
}

void OpenFiles::Detach(const std::shared_ptr<OpenFile>& file) {
  file->Detached = true;
  if (const auto found = writing_.find(file->Name); found != writing_.end() && found->second == file) {
    writing_.erase(found);
  }
}

// A file needing 5 units and 1 entry, whose old version holds 3 and 1, takes 2 more units and no
// entry. One that shrinks counts as zero, so it lends no room to others before it is saved.
cpm::Room OpenFiles::ExtraRoom(const cpm::Disk& disk, const std::vector<cpm::File>& files, const cpm::FileName& name,
                               std::int64_t size) {
  const cpm::Room needed = cpm::RoomFor(disk.Parameters(), size);
  const cpm::File* old = cpm::FindFile(files, name);
  const int units = old == nullptr ? 0 : static_cast<int>(old->Units.size());
  const int entries = old == nullptr ? 0 : static_cast<int>(old->Slots.size());
  return {std::max(0, needed.Units - units), std::max(0, needed.Entries - entries)};
}

cpm::Room OpenFiles::HeldBy(const cpm::Disk& disk, const std::vector<cpm::File>& files, const OpenFile* except) const {
  cpm::Room held;
  for (const auto& [name, file] : writing_) {
    if (file.get() == except || file->Failed != 0 || !file->BytesChanged) continue;
    const cpm::Room extra = ExtraRoom(disk, files, name, static_cast<std::int64_t>(file->Bytes.size()));
    held.Units += extra.Units;
    held.Entries += extra.Entries;
  }
  // A scratch file takes units while it lives, and no entry.
  for (const auto& [key, file] : scratch_) {
    if (file.get() == except || file->Failed != 0) continue;
    held.Units += cpm::RoomFor(disk.Parameters(), static_cast<std::int64_t>(file->Bytes.size())).Units;
  }
  return held;
}

bool OpenFiles::Fits(const cpm::Disk& disk, const std::vector<cpm::File>& files, const cpm::FileName& name,
                     std::int64_t size, const OpenFile* except) const {
  // Refused first, so a huge size never reaches the unit arithmetic.
  if (size > static_cast<std::int64_t>(image::LongestImage())) return false;
  const cpm::Room held = HeldBy(disk, files, except);
  const cpm::Room extra = ExtraRoom(disk, files, name, size);
  const cpm::Room free = cpm::FreeRoom(disk);
  // Units and entries must both suffice: with 10 units free and 6 held, 4 more fit and 5 do not.
  // Passing the file itself as `except` keeps its bytes from counting twice.
  return held.Units + extra.Units <= free.Units && held.Entries + extra.Entries <= free.Entries;
}

void OpenFiles::SaveInto(cpm::Disk& disk, const OpenFile& file, image::Stamp now) {
  // `old` points into this list, which must therefore outlive its uses below.
  const std::vector<cpm::File> files = cpm::Files(disk);
  const cpm::File* old = cpm::FindFile(files, file.Name);
  if (file.BytesChanged || old == nullptr) {
    cpm::Put(disk, {{file.Name, file.Bytes, file.ReadOnly, file.System, file.Archived, file.Updated}}, true, now);
    return;
  }
  // The bytes are not put again, so content changed on the disk meanwhile survives a change of
  // attributes.
  cpm::SetAttributes(disk, *old,
                     {{image::Attribute::ReadOnly, file.ReadOnly},
                      {image::Attribute::System, file.System},
                      {image::Attribute::Archived, file.Archived}});
  if (file.Updated) cpm::SetUpdateStamp(disk, *old, *file.Updated);
}

void OpenFiles::Settle(OpenFile& file, int result) {
  if (result != 0) {
    // Kept positive: -ENOSPC is stored as ENOSPC. The change flags stay set, but HasChanges is
    // false from now on.
    file.Failed = -result;
    return;
  }
  file.BytesChanged = false;
  file.OtherChanges = false;
  file.Saved = true;
}

}  // namespace volume
