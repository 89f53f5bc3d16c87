#pragma once
// The one way an image on the host is changed, by every command and by a
// mount: the image read under a lock, refused when its directory is
// damaged, changed in memory, and saved whole as a new file renamed over
// it.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cbm/Disk.h"
#include "cpm/Disk.h"
#include "image/Format.h"
#include "platform/FileSystem.h"
#include "volume/Failure.h"

namespace volume {

// The edit a change makes to the disk in memory; false when nothing is to
// be saved after all (the edit has then said why in its caller's words). A
// cpm::WriteError it throws ends the change as Refused.
using DiskEdit = std::function<bool(cpm::Disk&)>;

struct ChangeRules {
  // The layout the image is read in; null to tell it from the image.
  const image::DiskFormat* Forced = nullptr;
  // Changes an image on which check finds damage.
  bool ForceDamaged = false;
};

// How a change ended.
struct ChangeOutcome {
  enum class End {
    Saved,      // the changed image replaced the old one
    Unchanged,  // the edit left every byte as it was: nothing written
    Declined,   // the edit returned false
    Failed,     // nothing written: Failure says why
  };
  ChangeOutcome(End how, std::optional<Failure> why = std::nullopt) : How(how), Why(std::move(why)) {}

  End How;
  std::optional<Failure> Why;  // when Failed

  bool Succeeded() const { return How == End::Saved || How == End::Unchanged; }
};

// The edit a change makes to a CBM DOS disk in memory, as DiskEdit; a
// cbm::WriteError it throws ends the change as Refused.
using CbmDiskEdit = std::function<bool(cbm::Disk&)>;

// Changes the image at `image` (or the file a symbolic link there leads
// to):
//   1. takes the advisory lock on the image (waiting for other changers)
//      and makes sure the locked file is the one at the path;
//   2. removes what a killed change of the image left beside it;
//   3. reads the image through the locked file; refuses it (WrongFormat)
//      when rules.Forced names a layout that the image's own marks
//      contradict (a forced layout is free for reading, but a change
//      through the wrong layout would write over what the disk holds);
//      and refuses it (Damaged) when check finds damage, unless
//      ForceDamaged (what check finds merely unusual does not stop it);
//   4. runs `edit` on one copy of the disk, and when the bytes differ
//      saves the copy (a new file in the image's folder, synced, given
//      the image's owner, attributes and permission bits, put in its place
//      in one step, the folder synced), still holding the lock; an image
//      of several hard links is refused before anything is written. An
//      edit that would damage a sound directory is never saved
//      (WouldDamage).
ChangeOutcome ChangeImage(platform::FileSystem& files, const std::string& image, const ChangeRules& rules,
                          const DiskEdit& edit);

// Changes a CBM DOS disk (EitherDisk.h) as ChangeImage changes a CP/M
// disk, through the same lock, read and save: refused (NotADisk) where the
// image holds a CP/M disk or no disk, and (Damaged, CbmFindings) where
// cbm::Check finds damage, unless rules.ForceDamaged; rules.Forced is not
// used. An edit that would leave a sound disk damaged is never saved.
ChangeOutcome ChangeCbmImage(platform::FileSystem& files, const std::string& image, const ChangeRules& rules,
                             const CbmDiskEdit& edit);

// Why no change of the image at `image` could ever be saved, though it
// may be opened for writing and locked: it has several hard links (a
// saved change would split them), or its folder takes no new file (the
// save is a new file put in its place). Nothing when a change can be
// saved; a failure to open or lock it for a change is told too.
std::optional<Failure> WhyNoChangeSaves(platform::FileSystem& files, const std::string& image);

// WrongFormat when `forced` names a layout that the image in `bytes`
// contradicts: its own marks show another, or none of its size. Nothing
// when `forced` is null or the layout the marks show.
std::optional<Failure> ForcedLayoutConflict(std::span<const std::uint8_t> bytes, const image::DiskFormat* forced);

// Damaged, with every finding of cbm::Check, when it finds damage in the
// CBM DOS disk; else nothing.
std::optional<Failure> CbmDamageIn(const cbm::Disk& disk);
// HostFailed when this user may not open the image at `image` for
// writing and lock it, as every change will; else nothing. The lock is
// let go again at once.
std::optional<Failure> ChangeRefusedByHost(platform::FileSystem& files, const std::string& image);

// Damaged, with every finding of check, when check finds damage in the
// disk (cpm::Finding::Damage); else nothing.
std::optional<Failure> DamageIn(const cpm::Disk& disk);

}  // namespace volume
