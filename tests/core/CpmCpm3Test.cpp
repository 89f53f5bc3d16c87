// CP/M 3's entries beside files: what each byte 0 is on either CP/M, time
// stamps as dates, the label and password entries read from their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "ImageBuilder.h"
#include "TestLayouts.h"
#include "cpm/Check.h"
#include "cpm/Cpm3.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/Layouts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::EntryBytes;

TEST(Cpm3Test, WhatAnEntryIsFollowsTheDisksCpm) {
  struct Case {
    std::uint8_t User;
    cpm::EntryKind Cpm22;
    cpm::EntryKind Cpm3;
  } const cases[] = {
      {0, cpm::EntryKind::File, cpm::EntryKind::File},     {15, cpm::EntryKind::File, cpm::EntryKind::File},
      {16, cpm::EntryKind::Bad, cpm::EntryKind::Password}, {31, cpm::EntryKind::Bad, cpm::EntryKind::Password},
      {0x20, cpm::EntryKind::Bad, cpm::EntryKind::Label},  {0x21, cpm::EntryKind::Bad, cpm::EntryKind::TimeStamps},
      {0x22, cpm::EntryKind::Bad, cpm::EntryKind::Bad},    {0xE4, cpm::EntryKind::Bad, cpm::EntryKind::Bad},
      {0xE5, cpm::EntryKind::Free, cpm::EntryKind::Free},  {0xFF, cpm::EntryKind::Bad, cpm::EntryKind::Bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.User});
    image::DirEntryBytes entry;
    entry.Edit().SetUser(c.User);
    for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
      const image::DiskFormat* format = image::FindFormat(layout.Name);
      ASSERT_NE(format, nullptr) << layout.Name;
      EXPECT_EQ(cpm::KindOf(format->Parameters, entry.View()), layout.Cpm3 ? c.Cpm3 : c.Cpm22) << layout.Name;
    }
  }
}

// Every day a stamp can hold, against the standard library's calendar.
TEST(Cpm3Test, StampsAreDatesCountedFromDay1On1978_01_01) {
  using namespace std::chrono;
  const sys_days first = year{1978} / January / 1;
  for (int day = 1; day <= 0xFFFF; ++day) {
    const year_month_day date{first + days{day - 1}};
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT13:07", int{date.year()}, unsigned{date.month()},
                  unsigned{date.day()});
    ASSERT_EQ(cpm::Iso8601({static_cast<std::uint16_t>(day), 0x13, 0x07}), expected) << day;
    ASSERT_EQ(cpm::StampOf(int{date.year()}, static_cast<int>(unsigned{date.month()}),
                           static_cast<int>(unsigned{date.day()}), 13, 7),
              (image::Stamp{static_cast<std::uint16_t>(day), 0x13, 0x07}))
        << expected;
  }
  EXPECT_EQ(cpm::StampOf(2026, 12, 22, 9, 3), (image::Stamp{0x45E0, 0x09, 0x03}));  // as cpmtools wrote it
  struct Case {
    image::Stamp Stamp;
    std::string Text;
    bool Valid;
  } const cases[] = {
      {{1, 0x00, 0x00}, "1978-01-01T00:00", true},    {{60, 0x23, 0x59}, "1978-03-01T23:59", true},
      {{8095, 0x12, 0x00}, "2000-02-29T12:00", true}, {{1, 0x24, 0x00}, "1978-01-01", false},
      {{1, 0x00, 0x60}, "1978-01-01", false},         {{1, 0x0A, 0x00}, "1978-01-01", false},
      {{1, 0xE5, 0xE5}, "1978-01-01", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpm::Iso8601(c.Stamp), c.Text);
    EXPECT_EQ(cpm::IsValidTime(c.Stamp), c.Valid) << c.Text;
  }
}

// A time before the first or after the last that a stamp holds is that
// first or last time, never a date shifted by years or wrapped round.
TEST(Cpm3Test, TimesOutsideTheStampsRangeAreItsFirstOrLastTime) {
  struct Case {
    int Year, Month, Day, Hour, Minute;
    image::Stamp Stamp;
  } const cases[] = {
      {1977, 6, 15, 10, 0, {1, 0x00, 0x00}},       {1, 1, 1, 0, 0, {1, 0x00, 0x00}},
      {1978, 1, 1, 0, 0, {1, 0x00, 0x00}},         {2157, 6, 5, 12, 30, {0xFFFF, 0x12, 0x30}},
      {2157, 6, 6, 0, 0, {0xFFFF, 0x23, 0x59}},    {2200, 1, 1, 0, 0, {0xFFFF, 0x23, 0x59}},
      {2147483647, 1, 1, 0, 0, {0xFFFF, 0x23, 0x59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Year);
    EXPECT_EQ(cpm::StampOf(c.Year, c.Month, c.Day, c.Hour, c.Minute), c.Stamp);
  }
  EXPECT_EQ(cpm::Iso8601(cpm::kLastStamp), "2157-06-05T23:59");
}

// A directory of hand-made entries: label in slot 0, files and password
// entries, time stamps in slots 3 and 7.
class Cpm3DirectoryTest : public testing::Test {
 protected:
  Cpm3DirectoryTest() : image_(layout_.ToImage({})) {}

  image::DirEntryRef Entry(int slot) { return image::DirEntryRef(EntryBytes(layout_, image_, slot)); }
  // A password entry for `user`:NAME in `slot`: mode, the key 0 and the
  // password "SECRET" (enciphered last character first).
  void SetPassword(int slot, std::uint8_t user, const std::string& name, std::uint8_t mode) {
    Entry(slot).SetUser(static_cast<std::uint8_t>(16 + user)).SetName(name, "");
    std::uint8_t* bytes = EntryBytes(layout_, image_, slot);
    bytes[12] = mode;
    bytes[13] = 0;
    const std::string password = "  TERCES";
    std::copy(password.begin(), password.end(), bytes + 16);
  }
  cpm::Disk Disk() const { return cpm::Disk::Load(image_); }

  const testing_support::TestLayout& layout_ = testing_support::TestLayoutNamed("c128-ds");
  Bytes image_;
};

TEST_F(Cpm3DirectoryTest, LabelPasswordsAndStampsAreReadFromTheirEntries) {
  Entry(0).SetUser(0x20).SetName("MY DISK", "X").SetLabelStamps({{1, 0, 0}, {2, 0, 0}});
  EntryBytes(layout_, image_, 0)[12] = 0x61;  // access and update stamps
  Entry(1)
      .SetUser(0)
      .SetName("A", "TXT")
      .SetEx(0)
      .SetLastRecordBytes(0)
      .SetS2(0)
      .SetRecords(1)
      .SetUnits(std::vector<std::uint8_t>{2});
  SetPassword(2, 2, "A", 0x40);  // the password of 2:A, which does not exist
  Entry(3).SetUser(0x21).SetStamps(1, {{100, 0x01, 0x02}, {0, 0, 0}});
  // B: 32 KB in the entry of extents 0 and 1, 5 records of extent 2.
  Entry(4).SetUser(0).SetName("B", "").SetEx(2).SetLastRecordBytes(0).SetS2(0).SetRecords(5).SetUnits(
      std::vector<std::uint8_t>{19});
  Entry(5).SetUser(0).SetName("B", "").SetEx(1).SetLastRecordBytes(0).SetS2(0).SetRecords(128).SetUnits(
      testing_support::UnitNumbers(3, 16));
  SetPassword(6, 0, "B", 0xE0);
  Entry(7)
      .SetUser(0x21)
      .SetStamps(0, {{7, 0x10, 0x00}, {8, 0x11, 0x00}})
      .SetStamps(1, {{9, 0x12, 0x00}, {10, 0x13, 0x00}});

  const cpm::Disk disk = Disk();
  const auto label = cpm::FindLabel(disk);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->Name, "MY DISK X");
  EXPECT_TRUE(label->AccessStamps());
  EXPECT_TRUE(cpm::HasTimeStamps(disk));

  const std::vector<cpm::Password> passwords = cpm::Passwords(disk);
  ASSERT_EQ(passwords.size(), 2u);
  EXPECT_EQ(passwords[0].Slot, 2);
  EXPECT_EQ(passwords[0].Name.Qualified(), "2:A");
  EXPECT_EQ(passwords[0].Protection(), "write");
  EXPECT_EQ(passwords[1].Name.Qualified(), "0:B");
  EXPECT_EQ(passwords[1].Protection(), "read");

  // Password entries are no files; a file's stamps are its lowest extent's
  // (slot 5, the second of its group), not those of its first slot.
  const std::vector<cpm::File> files = cpm::Files(disk);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name.Qualified(), "0:A.TXT");
  EXPECT_EQ(files[0].FirstStamp, (image::Stamp{100, 0x01, 0x02}));
  EXPECT_FALSE(files[0].UpdateStamp);
  EXPECT_EQ(files[1].Name.Qualified(), "0:B");
  EXPECT_EQ(files[1].Slots.front(), 5);
  EXPECT_EQ(files[1].FirstStamp, (image::Stamp{9, 0x12, 0x00}));
  EXPECT_EQ(files[1].UpdateStamp, (image::Stamp{10, 0x13, 0x00}));
  EXPECT_EQ(files[1].Size, (2 * 128 + 5) * 128);
  EXPECT_EQ(cpm::CountUnits(disk).Used, 18);
  EXPECT_TRUE(cpm::Check(disk).empty());

  // The same bytes on a disk without time-stamp entries: no stamps.
  Entry(7).Free();
  EXPECT_FALSE(cpm::Files(Disk())[1].FirstStamp);
}

// A file to put carries its attributes and, where asked, its update
// stamp: one pass writes every entry of it as a put followed by setting
// the attributes and the update stamp writes them, entry for entry. The
// create stamp is the time of the put either way.
TEST_F(Cpm3DirectoryTest, APutFileTakesItsAttributesAndUpdateStampInOnePass) {
  for (int slot = 3; slot < layout_.DirEntries; slot += 4) Entry(slot).Free().SetUser(0x21);
  EntryBytes(layout_, image_, 0)[12] = 0x31;
  Entry(0).SetUser(0x20).SetName("DISK", "");
  const image::Stamp now{0x1234, 0x21, 0x59};
  const image::Stamp updated{0x1000, 0x08, 0x15};
  struct Case {
    const char* Label;
    bool ReadOnly, System, Archived;
    std::optional<image::Stamp> Updated;
  } const cases[] = {
      {"plain", false, false, false, std::nullopt},
      {"read-only, archived, stamped", true, false, true, updated},
      {"system", false, true, false, std::nullopt},
      {"every attribute, stamped", true, true, true, updated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Two entries of 32 KB, so that every entry is seen to.
    const cpm::FileName name = cpm::MakeFileName(2, "BIG.DAT");
    cpm::Disk onePass = Disk();
    cpm::Put(onePass, {{name, Bytes(40000, 7), c.ReadOnly, c.System, c.Archived, c.Updated}}, false, now);

    cpm::Disk twoPasses = Disk();
    cpm::Put(twoPasses, {{name, Bytes(40000, 7)}}, false, now);
    const cpm::File put = cpm::Files(twoPasses).front();
    cpm::SetAttributes(twoPasses, put,
                       {{image::Attribute::ReadOnly, c.ReadOnly},
                        {image::Attribute::System, c.System},
                        {image::Attribute::Archived, c.Archived}});
    if (c.Updated) cpm::SetUpdateStamp(twoPasses, put, *c.Updated);

    EXPECT_TRUE(
        std::equal(onePass.Bytes().begin(), onePass.Bytes().end(), twoPasses.Bytes().begin(), twoPasses.Bytes().end()));
    const std::vector<cpm::File> files = cpm::Files(onePass);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].Slots.size(), 2u);
    EXPECT_EQ(files[0].ReadOnly, c.ReadOnly);
    EXPECT_EQ(files[0].System, c.System);
    EXPECT_EQ(files[0].Archived, c.Archived);
    EXPECT_EQ(files[0].FirstStamp, now);
    EXPECT_EQ(files[0].UpdateStamp, c.Updated.value_or(now));
    EXPECT_FALSE(cpm::AnyDamage(cpm::Check(onePass)));
  }
}

// Put stamps exactly the entries it writes, in the parts of their
// groups' time-stamp entries; rm wipes the file's password entry whole and
// ren gives it the new name; nothing else of the CP/M 3 entries changes.
TEST_F(Cpm3DirectoryTest, WritesStampTheirEntriesAndTakePasswordsAlong) {
  Entry(0).SetUser(0x20).SetName("DISK", "").SetLabelStamps({{1, 0, 0}, {1, 0, 0}});
  EntryBytes(layout_, image_, 0)[12] = 0x31;  // create and update stamps
  for (int slot = 3; slot < layout_.DirEntries; slot += 4) {
    Entry(slot).Free().SetUser(0x21);
  }
  SetPassword(1, 0, "OLD", 0x80);
  cpm::Disk disk = Disk();
  const image::Stamp stamp{0x1234, 0x21, 0x59};
  cpm::Put(disk, {{cpm::MakeFileName(0, "OLD"), Bytes(40000, 1)}, {cpm::MakeFileName(3, "NEW.TXT"), Bytes(10, 2)}},
           false, stamp);
  // OLD takes slots 2 and 4 (two entries of 32 KB), NEW slot 5.
  const std::vector<cpm::File> files = cpm::Files(disk);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Slots, (std::vector<int>{2, 4}));
  EXPECT_EQ(files[1].Slots, (std::vector<int>{5}));
  const image::DirEntryView first(disk.Entry(3));
  EXPECT_EQ(first.StampsOf(2), (image::StampPair{stamp, stamp}));
  EXPECT_EQ(first.StampsOf(0).First, (image::Stamp{0xE5E5, 0xE5, 0xE5}));  // slot 0 is the label's
  EXPECT_EQ(first.StampsOf(1).First, (image::Stamp{0xE5E5, 0xE5, 0xE5}));  // slot 1 a password entry
  EXPECT_EQ(disk.Entry(7).StampsOf(0), (image::StampPair{stamp, stamp}));
  EXPECT_EQ(disk.Entry(7).StampsOf(1), (image::StampPair{stamp, stamp}));
  EXPECT_EQ(disk.Entry(7).StampsOf(2).First, (image::Stamp{0xE5E5, 0xE5, 0xE5}));
  EXPECT_EQ(files[1].FirstStamp, stamp);
  EXPECT_EQ(files[1].UpdateStamp, stamp);

  const Bytes passwordBefore(disk.Entry(1).Bytes().begin(), disk.Entry(1).Bytes().end());
  cpm::Rename(disk, files[0], cpm::MakeFileName(6, "NEWER.COM"));
  Bytes expected = passwordBefore;
  expected[0] = 16 + 6;
  std::copy_n("NEWER   COM", 11, expected.begin() + 1);
  EXPECT_EQ(Bytes(disk.Entry(1).Bytes().begin(), disk.Entry(1).Bytes().end()), expected);

  const Bytes label(disk.Entry(0).Bytes().begin(), disk.Entry(0).Bytes().end());
  const std::vector<cpm::File> renamed = cpm::Files(disk);
  cpm::Remove(disk, {&renamed[1]});
  EXPECT_EQ(Bytes(disk.Entry(1).Bytes().begin(), disk.Entry(1).Bytes().end()), Bytes(32, 0xE5));
  EXPECT_EQ(Bytes(disk.Entry(0).Bytes().begin(), disk.Entry(0).Bytes().end()), label);
  EXPECT_EQ(disk.Entry(3).StampsOf(2), (image::StampPair{stamp, stamp}));  // rm leaves the stamps
  EXPECT_TRUE(cpm::Check(disk).empty());
}

}  // namespace
