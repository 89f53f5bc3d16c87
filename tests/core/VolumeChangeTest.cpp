// The one change routine of an image on the host, as its front ends see
// it: how it ends, and for every failure a value that says what failed
// (the error number, the refusal, check's findings, the layouts) and
// writes nothing; an image that is not saved keeps every byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/Format.h"
#include "image/Layouts.h"
#include "platform/PosixFileSystem.h"
#include "volume/ImageChange.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;
using End = volume::ChangeOutcome::End;
using Kind = volume::Failure::Kind;

// A C64 disk of two files, KEEP.TXT read-only.
Bytes TwoFiles() {
  cpm::Disk disk = cpm::EmptyDisk(image::C64Format(), image::kD64Size35);
  // Each file fits in one directory entry, which covers 16K here, so each has a single slot.
  // KEEP.TXT goes in first, and the edits below rely on that order: files[0] is KEEP.TXT and
  // files[1] is TWO.TXT.
  cpm::Put(disk,
           {{cpm::MakeFileName(0, "keep.txt"), PatternBytes(5000, 1), true},
            {cpm::MakeFileName(0, "two.txt"), PatternBytes(3000, 2)}},
           false);
  return Bytes(disk.Bytes().begin(), disk.Bytes().end());
}

// TWO.TXT's first unit given to KEEP.TXT too.
void CrossLink(cpm::Disk& disk) {
  const std::vector<cpm::File> files = cpm::Files(disk);
  // This overwrites the first unit number in TWO.TXT's entry, so the unit that stood there belongs
  // to no file and KEEP.TXT's first unit belongs to two. The number fits in one byte, as a C64
  // CP/M disk has fewer than 256 units.
  disk.EditEntry(files[1].Slots.front()).SetUnit(0, static_cast<std::uint8_t>(files[0].Units.front()));
}

Bytes Damaged() {
  cpm::Disk disk = cpm::Disk::Load(TwoFiles());
  CrossLink(disk);
  return Bytes(disk.Bytes().begin(), disk.Bytes().end());
}

// The file picked is the read-only KEEP.TXT, so it is the refusal that decides how this edit ends,
// not the value returned.
bool RemoveFirst(cpm::Disk& disk) {
  const std::vector<cpm::File> files = cpm::Files(disk);
  cpm::Remove(disk, {&files[0]});
  return true;
}

// TWO.TXT is also the file whose entry CrossLink alters, so on the damaged disk this edit takes
// away one of the two claims to the shared unit.
bool RemoveSecond(cpm::Disk& disk) {
  const std::vector<cpm::File> files = cpm::Files(disk);
  cpm::Remove(disk, {&files[1]});
  return true;
}

// The same cross-link comes about in two ways: in "damage" it is in the image before the change,
// in "an edit that would damage" the edit makes it on a sound disk, and the failure's kind tells
// which.
TEST(VolumeChangeTest, EveryEndIsAValueAndOnlyASavedChangeTouchesTheImage) {
  struct Case {
    const char* Label;
    Bytes Image;
    const image::DiskFormat* Forced;
    bool ForceDamaged;
    std::optional<FileOp> Fails;
    volume::DiskEdit Edit;
    End How;
    std::optional<Kind> Failed;
    std::function<void(const volume::Failure&)> Facts;
  } const cases[] = {
      {"saved", TwoFiles(), nullptr, false, std::nullopt, RemoveSecond, End::Saved, std::nullopt, nullptr},
      {"unchanged", TwoFiles(), nullptr, false, std::nullopt, [](cpm::Disk&) { return true; }, End::Unchanged,
       std::nullopt, nullptr},
      {"declined", TwoFiles(), nullptr, false, std::nullopt, [](cpm::Disk& disk) { return !RemoveSecond(disk); },
       End::Declined, std::nullopt, nullptr},
      {"the lock refused", TwoFiles(), nullptr, false, FileOp::OpenForChange, RemoveSecond, End::Failed,
       Kind::HostFailed,
       [](const volume::Failure& failure) {
         EXPECT_EQ(failure.ErrorNumber, EACCES);
         EXPECT_NE(failure.Text.find(std::strerror(EACCES)), std::string::npos) << failure.Text;
       }},
      {"the save failed", TwoFiles(), nullptr, false, FileOp::Rename, RemoveSecond, End::Failed, Kind::HostFailed,
       [](const volume::Failure& failure) { EXPECT_EQ(failure.ErrorNumber, EACCES); }},
      {"no disk", Bytes(1000, 0), nullptr, false, std::nullopt, RemoveSecond, End::Failed, Kind::NotADisk,
       [](const volume::Failure& failure) { EXPECT_FALSE(failure.Text.empty()); }},
      {"a layout the marks contradict", TwoFiles(), image::FindFormat("c128"), false, std::nullopt, RemoveSecond,
       End::Failed, Kind::WrongFormat,
       [](const volume::Failure& failure) {
         // Layout is the one that was forced, Marked the one the disk's own marks show. Both are
         // compared by address, so FindFormat has to return the same object each time.
         EXPECT_EQ(failure.Layout, image::FindFormat("c128"));
         EXPECT_EQ(failure.Marked, &image::C64Format());
       }},
      {"damage", Damaged(), nullptr, false, std::nullopt, RemoveSecond, End::Failed, Kind::Damaged,
       [](const volume::Failure& failure) {
         EXPECT_EQ(failure.Layout, &image::C64Format());
         // The count is of the whole directory, 64 entries of 32 bytes or 2K, not of the two
         // entries in use.
         EXPECT_EQ(failure.Slots, 64);
         EXPECT_TRUE(cpm::AnyDamage(failure.Findings));
         EXPECT_EQ(failure.DamagedSlots, 2);  // the two entries that name one unit
       }},
      {"damage, forced", Damaged(), nullptr, true, std::nullopt, RemoveSecond, End::Saved, std::nullopt, nullptr},
      {"a read-only file", TwoFiles(), nullptr, false, std::nullopt, RemoveFirst, End::Failed, Kind::Refused,
       [](const volume::Failure& failure) {
         EXPECT_EQ(failure.Refusal, cpm::WriteError::Kind::ReadOnly);
         EXPECT_NE(failure.Text.find("0:KEEP.TXT is read-only"), std::string::npos) << failure.Text;
       }},
      {"an edit that would damage", TwoFiles(), nullptr, false, std::nullopt,
       [](cpm::Disk& disk) {
         CrossLink(disk);
         return true;
       },
       End::Failed, Kind::WouldDamage, nullptr},
  };
  testing_support::ScratchDir scratch;
  const std::string image = scratch.File("disk.d64");
  platform::PosixFileSystem host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteWholeFile(image, c.Image);
    // A new wrapper for each row keeps a failure set for one from reaching the next.
    FaultyFileSystem faulty(host);
    if (c.Fails) faulty.FailAt(*c.Fails, 1, EACCES);
    const volume::ChangeOutcome outcome = volume::ChangeImage(faulty, image, {c.Forced, c.ForceDamaged}, c.Edit);
    EXPECT_EQ(outcome.How, c.How);
    // A declined change has no Why but is no success either, so an empty Why alone does not mean
    // that the change succeeded.
    EXPECT_EQ(outcome.Succeeded(), c.How == End::Saved || c.How == End::Unchanged);
    // This must stop the test on a mismatch, as *c.Failed is read below whenever there is a Why.
    ASSERT_EQ(outcome.Why.has_value(), c.Failed.has_value());
    if (outcome.Why) {
      EXPECT_EQ(outcome.Why->What, *c.Failed);
      if (c.Facts) c.Facts(*outcome.Why);
    }
    if (c.How == End::Saved) {
      EXPECT_NE(ReadWholeFile(image), c.Image);
      // Each row that ends as Saved runs RemoveSecond, so KEEP.TXT is the one file left.
      EXPECT_EQ(cpm::Files(cpm::Disk::Load(ReadWholeFile(image))).size(), 1u);
    } else {
      EXPECT_EQ(ReadWholeFile(image), c.Image);
    }
    // This holds for the failed rows too: a change that ends at the rename still has to close what
    // it opened before.
    EXPECT_EQ(faulty.OpenFiles(), 0);
  }
}

}  // namespace
