// cbmconvert judges the CBM DOS side: we read the disks it writes, it
// extracts the files we write, and it adds files to a disk we wrote
// without harm to ours or its own.
#include "CbmOracle.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CbmImage.h"
#include "ImageBuilder.h"
#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cbm/Write.h"

namespace {

using testing_support::BlankCbmDisk;
using testing_support::CbmOracle;
using testing_support::CbmShape;
using testing_support::CbmShapes;
using testing_support::NativeFile;

using FileMap = std::map<std::string, std::vector<std::uint8_t>>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Every file of a disk by the host name cbmconvert gives it: "name.type".
FileMap OurFiles(const cbm::Disk& disk) {
  FileMap files;
  for (const cbm::File& file : cbm::ReadDirectory(disk).Files) {
    files[Lower(file.Name) + "." + Lower(std::string(file.Type()))] = cbm::ReadFile(disk, file);
  }
  return files;
}

// Sizes around a block, a track's worth, a program with its load address.
std::vector<NativeFile> TheirFiles() {
  std::vector<std::uint8_t> program = {0x01, 0x08};
  const std::vector<std::uint8_t> body = testing_support::PatternBytes(3000, 11);
  program.insert(program.end(), body.begin(), body.end());
  return {
      {"hello.prg", program},
      {"one.seq", testing_support::PatternBytes(1, 12)},
      {"block.seq", testing_support::PatternBytes(254, 13)},
      {"blockplus.usr", testing_support::PatternBytes(255, 14)},
      {"big.prg", testing_support::PatternBytes(30000, 15)},
  };
}

std::vector<cbm::NewFile> OurNewFiles() {
  return {
      {"GAME", cbm::FileType::Prg, testing_support::PatternBytes(7000, 21)},
      {"NOTES", cbm::FileType::Seq, testing_support::PatternBytes(253, 22)},
      {"EMPTY", cbm::FileType::Seq, {}},
      {"DATA", cbm::FileType::Usr, testing_support::PatternBytes(508, 23)},
      {"LARGE", cbm::FileType::Prg, testing_support::PatternBytes(40000, 24)},
  };
}

FileMap AsMap(const std::vector<NativeFile>& files) {
  FileMap map;
  for (const NativeFile& file : files) map[file.Name] = file.Bytes;
  return map;
}

FileMap AsMap(const std::vector<cbm::NewFile>& files) {
  FileMap map;
  for (const cbm::NewFile& file : files) {
    map[Lower(file.Name) + "." + Lower(std::string(cbm::TypeName(static_cast<std::uint8_t>(file.Type))))] = file.Bytes;
  }
  return map;
}

// The image cbmconvert writes or reads for a shape: its own 35-track D64
// (tracks 36 to 40 and error bytes added or taken off by hand), its D71,
// its D81.
const CbmShape& PlainOf(const CbmShape& shape) {
  return testing_support::CbmShapeNamed(shape.Drive == "1541" ? "d64-35" : shape.Drive == "1571" ? "d71" : "d81");
}

TEST(CbmOracleTest, ReadsEveryFileCbmconvertWritesOnEveryShape) {
  const CbmOracle oracle;
  const std::vector<NativeFile> files = TheirFiles();
  for (const CbmShape& shape : CbmShapes()) {
    SCOPED_TRACE(shape.Name);
    const std::vector<std::uint8_t> written = oracle.Write(PlainOf(shape), files);
    const cbm::Disk disk = cbm::Disk::Load(testing_support::D64AsShape(written, shape));
    EXPECT_EQ(OurFiles(disk), AsMap(files));
    const std::vector<cbm::Finding> findings = cbm::Check(disk);
    EXPECT_TRUE(findings.empty()) << findings.front().Text;
    int used = 0;
    for (const cbm::File& file : cbm::ReadDirectory(disk).Files) used += file.Blocks;
    EXPECT_EQ(disk.BlocksFree(), shape.BlocksFree - used);
  }
}

TEST(CbmOracleTest, CbmconvertExtractsWhatWeWriteAndAddsToItWithoutHarm) {
  const CbmOracle oracle;
  const std::vector<cbm::NewFile> ours = OurNewFiles();
  const std::vector<NativeFile> theirs = TheirFiles();
  for (const CbmShape& shape : CbmShapes()) {
    SCOPED_TRACE(shape.Name);
    cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(shape));
    for (const cbm::NewFile& file : ours) cbm::Write(disk, file);
    const std::vector<std::uint8_t> plain =
        testing_support::ShapeAsD64({disk.Bytes().begin(), disk.Bytes().end()}, shape);
    EXPECT_EQ(oracle.Extract(plain), AsMap(ours));

    // cbmconvert writes where our BAM says the disk is free.
    const std::vector<std::uint8_t> added = oracle.Write(PlainOf(shape), theirs, plain);
    FileMap both = AsMap(ours);
    for (const auto& [name, bytes] : AsMap(theirs)) both[name] = bytes;
    EXPECT_EQ(oracle.Extract(added), both);
    const cbm::Disk after = cbm::Disk::Load(testing_support::D64AsShape(added, shape));
    EXPECT_EQ(OurFiles(after), both);
    const std::vector<cbm::Finding> findings = cbm::Check(after);
    EXPECT_TRUE(findings.empty()) << findings.front().Text;
  }
}

// A REL file's side sectors are its own blocks: the check finds them held
// and used; its bytes are its records'.
TEST(CbmOracleTest, ReadsTheRecordsAndSideSectorsOfARelFileCbmconvertWrites) {
  const CbmOracle oracle;
  const std::vector<std::uint8_t> records = testing_support::PatternBytes(40 * 100, 41);
  for (const char* name : {"d64-35", "d64-40-errors", "d71"}) {
    const CbmShape& shape = testing_support::CbmShapeNamed(name);
    SCOPED_TRACE(shape.Name);
    const std::vector<std::uint8_t> written =
        oracle.Write(PlainOf(shape), TheirFiles(), oracle.WriteRelative(PlainOf(shape), "RECORDS", 100, records));
    const cbm::Disk disk = cbm::Disk::Load(testing_support::D64AsShape(written, shape));
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    ASSERT_FALSE(directory.Files.empty());
    const cbm::File& rel = directory.Files.front();
    EXPECT_EQ(rel.Name, "RECORDS");
    EXPECT_EQ(rel.Type(), "REL");
    EXPECT_EQ(rel.RecordLength, 100);
    EXPECT_EQ(cbm::ReadFile(disk, rel), records);
    EXPECT_FALSE(rel.SideSectors.empty());
    EXPECT_EQ(rel.Blocks, static_cast<int>(rel.Chain.size() + rel.SideSectors.size()));
    const std::vector<cbm::Finding> findings = cbm::Check(disk);
    EXPECT_TRUE(findings.empty()) << findings.front().Text;
  }
}

}  // namespace
