// An image on the host as either disk it holds, and the change of a CBM
// DOS disk through the same lock, read and save as every change: how each
// image is told, how each change ends, and that an image not saved keeps
// every byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CbmImage.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cbm/Write.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/PosixFileSystem.h"
#include "volume/CbmFiles.h"
#include "volume/EitherDisk.h"
#include "volume/ImageChange.h"

namespace {

using testing_support::CbmShapeNamed;
using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;
using End = volume::ChangeOutcome::End;
using Kind = volume::Failure::Kind;

const testing_support::CbmShape& D64() { return CbmShapeNamed("d64-35"); }

// A fresh 1541 disk with one PRG file "GAME" of three blocks.
Bytes OneFile() {
  // A block holds 254 bytes of a file behind its two link bytes, so 600 bytes fill two blocks and
  // put 92 in a third.
  cbm::Disk disk = cbm::Disk::Load(testing_support::BlankCbmDisk(D64()));
  cbm::Write(disk, {"GAME", cbm::FileType::Prg, PatternBytes(600, 1)});
  return Bytes(disk.Bytes().begin(), disk.Bytes().end());
}

// GAME's first block given away by the BAM.
void GiveAwayFirstBlock(cbm::Disk& disk) {
  // The file's entry and chain stay as they are and only the map changes, so the block is in use
  // and marked free at once. The disk must hold at least one file, as front() of an empty list is
  // undefined.
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  disk.SetFree(directory.Files.front().First, true);
}

// The damage is in the bytes before the change routine reads them, which is what makes it
// Kind::Damaged and not Kind::WouldDamage.
Bytes Damaged() {
  cbm::Disk disk = cbm::Disk::Load(OneFile());
  GiveAwayFirstBlock(disk);
  return Bytes(disk.Bytes().begin(), disk.Bytes().end());
}

// True lets the change go on to the save, false ends it as End::Declined. NOTES gets its entry
// after GAME's, so it is Files[1] when the saved image is read back.
bool WriteNotes(cbm::Disk& disk) {
  cbm::Write(disk, {"NOTES", cbm::FileType::Seq, PatternBytes(300, 2)});
  return true;
}

// This has the size of a 35-track 1541 image, so the two kinds of disk can be told apart only by
// what they hold.
Bytes CpmDisk() {
  const cpm::Disk disk = cpm::EmptyDisk(image::C64Format(), image::kD64Size35);
  return Bytes(disk.Bytes().begin(), disk.Bytes().end());
}

// The blank 1541 image is there twice: told by its contents it is a CBM DOS disk, but with
// C64Format() forced the same bytes are taken as CP/M, so a forced layout goes before what the
// contents say.
TEST(VolumeCbmTest, EachImageIsToldForWhatItHolds) {
  // A directory entry that no drive writes: type code 5, bits 3 and 4 set.
  Bytes foreign = testing_support::BlankCbmDisk(D64());
  // Track 18, sector 1 is the first directory sector of a 1541 disk. Its first two bytes link to
  // the next sector, so the first entry has its type byte at offset 2 and its start track at
  // offset 3.
  const std::size_t entry = testing_support::CbmBlockOffset(D64(), 18, 1);
  // In binary this is 1111 1101: the low three bits give 5, while the file types of a 1541 end at
  // 4, REL.
  foreign[entry + 2] = 0xFD;
  foreign[entry + 3] = 17;
  Bytes noDos = testing_support::BlankCbmDisk(CbmShapeNamed("d71"));
  // On a formatted disk this byte of the header sector is the letter A. Changing it alone is
  // enough for the image to be taken as no disk.
  noDos[testing_support::CbmBlockOffset(CbmShapeNamed("d71"), 18, 0) + 2] = 0;
  struct Case {
    const char* Label;
    Bytes Image;
    const image::DiskFormat* Forced;
    std::optional<bool> Cbm;  // nothing: no disk
  } const cases[] = {
      {"a C64 CP/M disk", CpmDisk(), nullptr, false},
      {"a fresh 1541 disk", testing_support::BlankCbmDisk(D64()), nullptr, true},
      {"a 1541 disk of 40 tracks with error bytes", testing_support::BlankCbmDisk(CbmShapeNamed("d64-40-errors")),
       nullptr, true},
      {"a fresh 1571 disk", testing_support::BlankCbmDisk(CbmShapeNamed("d71")), nullptr, true},
      {"a fresh 1581 disk", testing_support::BlankCbmDisk(CbmShapeNamed("d81-errors")), nullptr, true},
      {"a 1541 disk read as C64 CP/M", testing_support::BlankCbmDisk(D64()), &image::C64Format(), false},
      {"an entry no drive writes", foreign, nullptr, std::nullopt},
      {"a 1571 header without its DOS version", noDos, nullptr, std::nullopt},
      {"no image's size", Bytes(1000, 0), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const volume::Result<volume::EitherDisk> disk = volume::EitherDiskOfBytes(c.Image, c.Forced);
    // This must stop the test, since after a mismatch the lines below would read *disk or *c.Cbm
    // with nothing in it.
    ASSERT_EQ(static_cast<bool>(disk), c.Cbm.has_value()) << (disk ? "" : disk.Why().Text);
    if (!disk) {
      EXPECT_EQ(disk.Why().What, Kind::NotADisk);
      continue;
    }
    EXPECT_EQ(std::holds_alternative<cbm::Disk>(*disk), *c.Cbm);
  }
}

// The declined edit writes NOTES before it returns false, so its row also shows that an edit works
// in memory: the image on the host must still be the old one.
TEST(VolumeCbmTest, EveryEndOfACbmChangeIsAValueAndOnlyASavedOneTouchesTheImage) {
  struct Case {
    const char* Label;
    Bytes Image;
    bool ForceDamaged;
    std::optional<FileOp> Fails;
    volume::CbmDiskEdit Edit;
    End How;
    std::optional<Kind> Failed;
    std::function<void(const volume::Failure&)> Facts;
  } const cases[] = {
      {"saved", OneFile(), false, std::nullopt, WriteNotes, End::Saved, std::nullopt, nullptr},
      {"unchanged", OneFile(), false, std::nullopt, [](cbm::Disk&) { return true; }, End::Unchanged, std::nullopt,
       nullptr},
      {"declined", OneFile(), false, std::nullopt, [](cbm::Disk& disk) { return !WriteNotes(disk); }, End::Declined,
       std::nullopt, nullptr},
      {"the lock refused", OneFile(), false, FileOp::OpenForChange, WriteNotes, End::Failed, Kind::HostFailed,
       [](const volume::Failure& failure) { EXPECT_EQ(failure.ErrorNumber, EACCES); }},
      {"the save failed", OneFile(), false, FileOp::Rename, WriteNotes, End::Failed, Kind::HostFailed,
       [](const volume::Failure& failure) { EXPECT_EQ(failure.ErrorNumber, EACCES); }},
      {"a CP/M disk", CpmDisk(), false, std::nullopt, WriteNotes, End::Failed, Kind::NotADisk,
       [](const volume::Failure& failure) {
         EXPECT_NE(failure.Text.find("not a CBM DOS disk"), std::string::npos) << failure.Text;
       }},
      {"no disk", Bytes(1000, 0), false, std::nullopt, WriteNotes, End::Failed, Kind::NotADisk, nullptr},
      {"damage", Damaged(), false, std::nullopt, WriteNotes, End::Failed, Kind::Damaged,
       [](const volume::Failure& failure) { EXPECT_TRUE(cbm::AnyDamage(failure.CbmFindings)); }},
      {"damage, forced", Damaged(), true, std::nullopt, WriteNotes, End::Saved, std::nullopt, nullptr},
      {"a name taken", OneFile(), false, std::nullopt,
       [](cbm::Disk& disk) {
         cbm::Write(disk, {"GAME", cbm::FileType::Seq, {}});
         return true;
       },
       End::Failed, Kind::Refused,
       [](const volume::Failure& failure) {
         EXPECT_NE(failure.Text.find("\"GAME\" is there"), std::string::npos) << failure.Text;
       }},
      {"an edit that would damage", OneFile(), false, std::nullopt,
       [](cbm::Disk& disk) {
         // The disk was sound when it was loaded and the edit returns true, so only a check of the
         // edited disk, made before the save, can find this.
         GiveAwayFirstBlock(disk);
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
    FaultyFileSystem faulty(host);
    if (c.Fails) faulty.FailAt(*c.Fails, 1, EACCES);
    const volume::ChangeOutcome outcome = volume::ChangeCbmImage(faulty, image, {nullptr, c.ForceDamaged}, c.Edit);
    EXPECT_EQ(outcome.How, c.How);
    ASSERT_EQ(outcome.Why.has_value(), c.Failed.has_value());
    if (outcome.Why) {
      EXPECT_EQ(outcome.Why->What, *c.Failed);
      if (c.Facts) c.Facts(*outcome.Why);
    }
    if (c.How != End::Saved) {
      EXPECT_EQ(ReadWholeFile(image), c.Image);
      continue;
    }
    const cbm::Disk saved = cbm::Disk::Load(ReadWholeFile(image));
    const cbm::Directory directory = cbm::ReadDirectory(saved);
    // Both rows that save run WriteNotes on a disk that holds GAME, hence two files. The assertion
    // also keeps Files[1] below within the list.
    ASSERT_EQ(directory.Files.size(), 2u);
    EXPECT_EQ(cbm::ReadFile(saved, directory.Files[1]), PatternBytes(300, 2));
  }
}

// Patterns against the names as ls shows them, in any case, with or
// without the type; host names with "/" and unshown bytes replaced and
// collisions numbered in the directory's order.
TEST(VolumeCbmTest, PatternsAndHostNamesOfACbmDosDisksFiles) {
  // A pattern has to cover the whole name: "GAME" does not match "GAME ONE", and "GAME ONE.PR"
  // stops short of the type. In "game?one.prg" the question mark stands for the space.
  cbm::File game;
  game.Name = "GAME ONE";
  game.TypeCode = static_cast<std::uint8_t>(cbm::FileType::Prg);
  struct Match {
    const char* Pattern;
    bool Matches;
  } const matches[] = {{"GAME ONE", true}, {"game one", true}, {"G*", true},          {"*.PRG", true},
                       {"game?one.prg", true}, {"GAME", false},  {"*.SEQ", false}, {"GAME ONE.PR", false}};
  for (const Match& m : matches) {
    SCOPED_TRACE(m.Pattern);
    EXPECT_EQ(volume::CbmPatternMatches(m.Pattern, game), m.Matches);
  }

  const auto file = [](std::string name, cbm::FileType type) {
    cbm::File f;
    f.Name = std::move(name);
    f.TypeCode = static_cast<std::uint8_t>(type);
    return f;
  };
  // The first two names both become A_B.PRG, so the second is numbered A_B_2.PRG. That is the name
  // the third would have had, which therefore becomes A_B_2_2.PRG. The last A/B is a SEQ file and
  // collides with nothing. The literal is cut after \x01 because a B right behind it would be read
  // as another hex digit.
  const std::vector<cbm::File> files = {
      file("A/B", cbm::FileType::Prg),      file("A\x01" "B", cbm::FileType::Prg), file("A_B_2", cbm::FileType::Prg),
      file("", cbm::FileType::Seq),         file("A/B", cbm::FileType::Seq),
  };
  std::vector<const cbm::File*> chosen;
  for (const cbm::File& f : files) chosen.push_back(&f);
  const std::vector<std::string> expected = {"A_B.PRG", "A_B_2.PRG", "A_B_2_2.PRG", "_.SEQ", "A_B.SEQ"};
  EXPECT_EQ(volume::CbmHostNames(chosen), expected);
}

}  // namespace
