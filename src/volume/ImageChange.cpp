#include "volume/ImageChange.h"

#include <algorithm>
#include <set>

#include "cpm/Check.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/WholeFile.h"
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

ChangeOutcome ChangeImage(platform::FileSystem& files, const std::string& image, const ChangeRules& rules,
                          const DiskEdit& edit) {
  using End = ChangeOutcome::End;
  try {
    const std::string target = files.ResolveLinks(image);
    const std::unique_ptr<platform::File> locked = files.OpenForChange(target);
    platform::RemoveLeftoversOfSave(files, target);
    std::vector<std::uint8_t> bytes = platform::ReadUpTo(*locked, image::LongestImage());
    if (auto refusal = ExtensionRefusal(image, bytes.size(), rules.Forced)) return {End::Failed, std::move(*refusal)};
    if (auto conflict = ForcedLayoutConflict(bytes, rules.Forced)) return {End::Failed, std::move(conflict)};
    Result<cpm::Disk> disk = DiskOfBytes(std::move(bytes), rules.Forced);
    if (!disk) return {End::Failed, disk.Why()};
    if (!rules.ForceDamaged) {
      if (auto damage = DamageIn(*disk)) return {End::Failed, std::move(damage)};
    }

    // The one copy of the disk a change makes: the edit works on it, and
    // the disk as read stays to compare with.
    cpm::Disk changed = *disk;
    if (!edit(changed)) return {End::Declined};
    const auto before = disk->Bytes();
    const auto after = changed.Bytes();
    if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return {End::Unchanged};
    // A change must never damage a sound directory.
    if (!rules.ForceDamaged && cpm::AnyDamage(cpm::Check(changed))) {
      return {End::Failed, Failure{Failure::Kind::WouldDamage}};
    }
    platform::SaveFile(files, target, after, true);
    return {End::Saved};
  } catch (const platform::FileError& error) {
    return {End::Failed, Failure{Failure::Kind::HostFailed, error.what(), error.ErrorNumber()}};
  } catch (const cpm::WriteError& error) {
    Failure refusal(Failure::Kind::Refused, error.what());
    refusal.Refusal = error.Refusal();
    return {End::Failed, std::move(refusal)};
  }
}

}  // namespace volume
