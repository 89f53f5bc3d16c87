#include "volume/ImageChange.h"

#include <algorithm>
#include <set>

#include "cbm/Files.h"
#include "cbm/Write.h"
#include "cpm/Check.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/WholeFile.h"
#include "volume/EitherDisk.h"
#include "volume/Loading.h"

namespace volume {

std::optional<Failure> ForcedLayoutConflict(std::span<const std::uint8_t> bytes, const image::DiskFormat* forced) {
  if (forced == nullptr) return std::nullopt;
  Failure conflict(Failure::Kind::WrongFormat);
  conflict.Layout = forced;
  try {
    const image::DiskFormat& shown = image::DetectFormat(bytes);
    if (&shown == forced) return std::nullopt;
    conflict.Marked = &shown;
  } catch (const image::ImageError& error) {
    conflict.Text = error.what();
  }
  return conflict;
}

std::optional<Failure> ChangeRefusedByHost(platform::FileSystem& files, const std::string& image) {
  try {
    files.OpenForChange(files.ResolveLinks(image));
    return std::nullopt;
  } catch (const platform::FileError& error) {
    return Failure(Failure::Kind::HostFailed, error.what(), error.ErrorNumber());
  }
}

std::optional<Failure> DamageIn(const cpm::Disk& disk) {
  std::vector<cpm::Finding> findings = cpm::Check(disk);
  if (!cpm::AnyDamage(findings)) return std::nullopt;
  Failure damage(Failure::Kind::Damaged);
  std::set<int> damaged;
  for (const cpm::Finding& finding : findings) {
    if (finding.Damage) damaged.insert(finding.Slots.begin(), finding.Slots.end());
  }
  damage.Layout = &disk.Format();
  damage.Findings = std::move(findings);
  damage.Slots = disk.Slots();
  damage.DamagedSlots = static_cast<int>(damaged.size());
  return damage;
}

std::optional<Failure> WhyNoChangeSaves(platform::FileSystem& files, const std::string& image) {
  try {
    const std::string target = files.ResolveLinks(image);
    files.OpenForChange(target);
    const std::optional<platform::ReplacedFile> old = files.PrepareReplace(target);
    if (old && old->Links > 1) {
      return Failure{Failure::Kind::HostFailed,
                     "it has " + std::to_string(old->Links) +
                         " hard links, which a saved change would split (the other names would keep the old image)",
                     EMLINK};
    }
    // A new file made and given up at once, as a save would make it.
    files.MakeNewFile(target, true);
    return std::nullopt;
  } catch (const platform::FileError& error) {
    return Failure{Failure::Kind::HostFailed, error.what(), error.ErrorNumber()};
  }
}

namespace {

using End = ChangeOutcome::End;

// What a change makes of the image's bytes, read under the lock: an
// outcome other than Saved ends the change there; Saved puts the bytes
// `after` holds in the image's place.
using BytesChange = std::function<ChangeOutcome(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t>& after)>;

// The steps every change of an image takes, whatever file system it
// holds: the lock, the leftovers of a killed change, one read of the
// locked file (refused where the image's name says a kind of image that
// has none of its size, unless a layout is `forced`), and the save of what
// the change made of it.
ChangeOutcome ChangeLocked(platform::FileSystem& files, const std::string& image, const image::DiskFormat* forced,
                           const BytesChange& change) {
  try {
    const std::string target = files.ResolveLinks(image);
    const std::unique_ptr<platform::File> locked = files.OpenForChange(target);
    platform::RemoveLeftoversOfSave(files, target);
    std::vector<std::uint8_t> bytes = platform::ReadUpTo(*locked, image::LongestImage());
    if (auto refusal = ExtensionRefusal(image, bytes.size(), forced)) return {End::Failed, std::move(*refusal)};
    std::vector<std::uint8_t> after;
    ChangeOutcome outcome = change(std::move(bytes), after);
    if (outcome.How == End::Saved) platform::SaveFile(files, target, after, true);
    return outcome;
  } catch (const platform::FileError& error) {
    return {End::Failed, Failure{Failure::Kind::HostFailed, error.what(), error.ErrorNumber()}};
  }
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The damage of either file system: what stops a change before it starts,
// and whether a change left any.
std::optional<Failure> GateOf(const cpm::Disk& disk) { return DamageIn(disk); }
std::optional<Failure> GateOf(const cbm::Disk& disk) { return CbmDamageIn(disk); }
bool LeftDamage(const cpm::Disk& disk) { return cpm::AnyDamage(cpm::Check(disk)); }
bool LeftDamage(const cbm::Disk& disk) { return cbm::AnyDamage(cbm::Check(disk)); }

// An edit of a disk as read, the same for both file systems: refused where
// the disk is damaged (unless `forceDamaged`), made on the one copy of the
// disk a change makes (the disk as read stays to compare with), and
// refused where it would leave damage on a sound disk, a fault of ours.
// Saved leaves the changed bytes in `after`.
template <typename Disk, typename Edit>
ChangeOutcome EditOnCopy(const Disk& disk, bool forceDamaged, const Edit& edit, std::vector<std::uint8_t>& after) {
  if (!forceDamaged) {
    if (auto damage = GateOf(disk)) return ChangeOutcome{End::Failed, std::move(damage)};
  }
  Disk changed = disk;
  if (!edit(changed)) return ChangeOutcome{End::Declined};
  if (SameBytes(disk.Bytes(), changed.Bytes())) return ChangeOutcome{End::Unchanged};
  if (!forceDamaged && LeftDamage(changed)) return ChangeOutcome{End::Failed, Failure{Failure::Kind::WouldDamage}};
  const auto saved = changed.Bytes();
  after.assign(saved.begin(), saved.end());
  return ChangeOutcome{End::Saved};
}

}  // namespace

ChangeOutcome ChangeImage(platform::FileSystem& files, const std::string& image, const ChangeRules& rules,
                          const DiskEdit& edit) {
  return ChangeLocked(files, image, rules.Forced, [&](std::vector<std::uint8_t> bytes, std::vector<std::uint8_t>& after) {
    try {
      if (auto conflict = ForcedLayoutConflict(bytes, rules.Forced)) return ChangeOutcome{End::Failed, std::move(conflict)};
      Result<cpm::Disk> disk = DiskOfBytes(std::move(bytes), rules.Forced);
      if (!disk) return ChangeOutcome{End::Failed, disk.Why()};
      return EditOnCopy(*disk, rules.ForceDamaged, edit, after);
    } catch (const cpm::WriteError& error) {
      Failure refusal(Failure::Kind::Refused, error.what());
      refusal.Refusal = error.Refusal();
      return ChangeOutcome{End::Failed, std::move(refusal)};
    }
  });
}

std::optional<Failure> CbmDamageIn(const cbm::Disk& disk) {
  std::vector<cbm::Finding> findings = cbm::Check(disk);
  if (!cbm::AnyDamage(findings)) return std::nullopt;
  Failure damage(Failure::Kind::Damaged);
  damage.CbmFindings = std::move(findings);
  return damage;
}

ChangeOutcome ChangeCbmImage(platform::FileSystem& files, const std::string& image, const ChangeRules& rules,
                             const CbmDiskEdit& edit) {
  return ChangeLocked(files, image, nullptr, [&](std::vector<std::uint8_t> bytes, std::vector<std::uint8_t>& after) {
    try {
      Result<EitherDisk> either = EitherDiskOfBytes(std::move(bytes), nullptr);
      if (!either) return ChangeOutcome{End::Failed, either.Why()};
      if (const auto* cpmDisk = std::get_if<cpm::Disk>(&*either)) {
        return ChangeOutcome{End::Failed, Failure{Failure::Kind::NotADisk,
                                                  "a CP/M disk (" + std::string(cpmDisk->Format().Parameters.Name) +
                                                      "), not a CBM DOS disk"}};
      }
      return EditOnCopy(std::get<cbm::Disk>(*either), rules.ForceDamaged, edit, after);
    } catch (const cbm::WriteError& error) {
      return ChangeOutcome{End::Failed, Failure{Failure::Kind::Refused, error.what()}};
    }
  });
}

}  // namespace volume
