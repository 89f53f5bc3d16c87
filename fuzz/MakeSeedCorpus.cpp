// Writes the seed corpora of the four fuzz targets, made anew each time:
//   make_seed_corpus IMAGE-FOLDER ADD-FILE-FOLDER CPM-FOLDER CBM-FOLDER
// The images are built in code (the image builder) and by cpmtools: sound
// directories, odd names, broken extents, units beyond the tracks, a full
// and an over-full directory, short images. The add-file inputs are those
// images behind the 12-byte header that AddFileFuzzer.cpp reads; the
// file-system inputs are their CP/M areas behind the switch byte that
// CpmFuzzer.cpp reads, and a few whole image files. The CBM DOS inputs
// (CbmInput.h) are disks of every image shape built in code, written by
// our writer and by cbmconvert, sound and damaged, and a few whole images.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "CbmImage.h"
#include "CbmInput.h"
#include "CbmOracle.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "c64reader/DirReader.h"
#include "cbm/Files.h"
#include "cbm/Write.h"
#include "image/DirEntry.h"
#include "image/Layouts.h"

namespace {

using testing_support::Entry;
using testing_support::ImageBuilder;
using Bytes = std::vector<std::uint8_t>;

// An entry whose 11 name and type bytes are given as they stand.
Bytes Raw(std::uint8_t user, const std::string& nameAndType, std::uint8_t extent, std::uint8_t records,
          const Bytes& units) {
  image::DirEntryBytes raw;
  raw.Edit()
      .SetUser(user)
      .SetName(std::string_view(nameAndType).substr(0, image::kNameBytes),
               std::string_view(nameAndType).substr(std::min<std::size_t>(nameAndType.size(), image::kNameBytes)))
      .SetEx(extent)
      .SetRecords(records)
      .SetUnits(units);
  return {raw.Bytes.begin(), raw.Bytes.end()};
}

Bytes Units(int first, int count) {
  Bytes units;
  for (int i = 0; i < count; ++i) units.push_back(static_cast<std::uint8_t>(first + i));
  return units;
}

// Every unit that the image holds whole gets bytes of its own, so that
// extracted files differ from each other.
ImageBuilder WithPatternUnits(ImageBuilder builder) {
  for (int unit = 2; unit <= 135; ++unit) {
    builder.SetUnit(unit, testing_support::PatternBytes(1024, static_cast<std::uint32_t>(unit)));
  }
  return builder;
}

ImageBuilder Sample() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  builder.SetEntry(1, {0, "BIG", "DAT", 0, 128, Units(4, 16)});
  builder.SetEntry(2, {0, "BIG", "DAT", 1, 40, Units(20, 5)});
  builder.SetEntry(3, {0, "README", "TXT", 0, 3, {25}});
  return builder;
}

ImageBuilder ThreeExtents() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetEntry(0, {0, "BIG", "DAT", 2, 40, Units(34, 5)});
  builder.SetEntry(1, {0, "BIG", "DAT", 0, 128, Units(2, 16)});
  builder.SetEntry(5, {0, "BIG", "DAT", 1, 128, Units(18, 16)});
  return builder;
}

ImageBuilder OddNames() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetRawEntry(0, Raw(0,
                             std::string("\x01\x02"
                                         "CTL   "
                                         "\x1F"
                                         "XY",
                                         11),
                             0, 1, {2}));
  builder.SetRawEntry(1, Raw(0, "SYSTEM  C\xCFM", 0, 2, {3}));  // attribute bits in the type
  builder.SetRawEntry(2, Raw(0, "A/B     TXT", 0, 1, {4}));
  builder.SetRawEntry(3, Raw(0, "A\\B     TXT", 0, 1, {5}));
  builder.SetRawEntry(4, Raw(0, "           ", 0, 1, {6}));  // "."
  builder.SetRawEntry(5, Raw(0, ".          ", 0, 1, {7}));  // ".."
  builder.SetRawEntry(6, Raw(0, "lower   txt", 0, 1, {8}));
  builder.SetRawEntry(7, Raw(0, "\x80\x81\x8D\x9F\xA0\xFF  \x90\x9D\xE5", 0, 1, {9}));
  builder.SetRawEntry(8, Raw(3, "SAME    DAT", 0, 8, {10}));
  builder.SetRawEntry(9, Raw(7, "SAME    DAT", 1, 8, {11}));   // other user area, joined
  builder.SetRawEntry(10, Raw(0, "S A M E DAT", 0, 8, {12}));  // spaces vanish: "SAME.DAT" again
  builder.SetRawEntry(11, Raw(0, "ABCDEFGHIJK", 0, 1, {13}));  // 12 characters
  return builder;
}

ImageBuilder BrokenExtents() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetEntry(0, {0, "LOST", "DAT", 2, 16, {2, 3}});  // no first extent
  builder.SetEntry(1, {0, "TWICE", "DAT", 0, 8, {4}});
  builder.SetEntry(2, {0, "TWICE", "DAT", 0, 16, {5, 6}});
  builder.SetEntry(3, {0, "TWICE", "DAT", 1, 24, {7, 8, 9}});
  builder.SetEntry(4, {0, "HOLE", "DAT", 0, 128, Units(10, 16)});  // extents 0 and 2, no 1
  builder.SetEntry(5, {0, "HOLE", "DAT", 2, 8, {26}});
  builder.SetEntry(6, {0, "LAST", "DAT", 255, 255, {27}});
  builder.SetEntry(7, {0, "LAST", "DAT", 0, 0, {}});
  return builder;
}

ImageBuilder FarUnits() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetEntry(0, {0, "SPLIT", "DAT", 0, 24, {4, 63, 135}});
  builder.SetEntry(1, {0, "FAR", "DAT", 0, 128, {156, 157, 158, 200, 255, 0, 1, 0, 2}});
  builder.SetEntry(2, {0, "SAMEUNIT", "DAT", 0, 16, {3, 3}});
  return builder;
}

ImageBuilder Records() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  builder.SetEntry(0, {0, "MORE", "DAT", 0, 16, {2}});  // more records than its unit holds
  builder.SetEntry(1, {0, "EMPTY", "DAT", 0, 0, {}});
  builder.SetEntry(2, {0, "NOUNITS", "DAT", 0, 255, {}});
  builder.SetEntry(3, {0, "ONE", "REC", 0, 1, {3}});
  return builder;
}

// 64 entries of 16 units each: more units listed than the disk has.
ImageBuilder OverFull() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  for (int i = 0; i < 64; ++i) {
    builder.SetEntry(i, {0, "F" + std::to_string(i), "DAT", 0, 128, Units(2 + (i * 16) % 200, 16)});
  }
  return builder;
}

// Units 2 to 134 in use, 135 free: the free-unit search finds nothing.
ImageBuilder Full() {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  for (int i = 0; i * 16 + 2 <= 134; ++i) {
    const int first = 2 + 16 * i;
    builder.SetEntry(i, {0, "FULL" + std::to_string(i), "DAT", static_cast<std::uint8_t>(0), 128,
                         Units(first, std::min(16, 135 - first))});
  }
  return builder;
}

// `used` units from 2 on in use, so that the first free one is 2 + used.
ImageBuilder UsedFrom2(int used) {
  ImageBuilder builder = WithPatternUnits(ImageBuilder());
  for (int i = 0; 16 * i < used; ++i) {
    builder.SetEntry(
        i, {0, "USED", "DAT", static_cast<std::uint8_t>(i), 128, Units(2 + 16 * i, std::min(16, used - 16 * i))});
  }
  return builder;
}

// A 40-track image whose directory sits where `reservedTracks` put it.
Bytes FortyTracks(int reservedTracks, const std::vector<Bytes>& entries) {
  Bytes bytes(image::kD64Size40, image::kFreeEntry);
  std::copy(image::kBootMark.begin(), image::kBootMark.end(), bytes.begin() + image::kBootMarkOffset);
  const auto directory = static_cast<std::size_t>(c64reader::DirectoryOffset(reservedTracks));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy(entries[i].begin(), entries[i].end(), bytes.begin() + static_cast<std::ptrdiff_t>(directory + 32 * i));
  }
  return bytes;
}

Bytes Cut(const ImageBuilder& builder, std::size_t size) {
  return Bytes(builder.Bytes().begin(), builder.Bytes().begin() + static_cast<std::ptrdiff_t>(size));
}

struct Header {
  bool WriteToImage = true;
  int Path = 0;  // 0 picked, 1 "none", 2 typed, 3 never read
  int NameChoice = 0;
  std::uint8_t NameArgument = 0;
  std::int32_t ReservedTracks = 2;
  std::uint32_t SourceSize = 3000;
  std::uint8_t Seed = 1;
};

Bytes AddFileInput(const Header& header, const Bytes& image) {
  Bytes input(12, 0);
  input[0] = static_cast<std::uint8_t>((header.WriteToImage ? 1 : 0) | header.Path << 1 | header.NameChoice << 3);
  input[1] = header.NameArgument;
  const auto tracks = static_cast<std::uint32_t>(header.ReservedTracks);
  for (int i = 0; i < 4; ++i) {
    input[2 + i] = static_cast<std::uint8_t>(tracks >> (8 * i));
    input[6 + i] = static_cast<std::uint8_t>(header.SourceSize >> (8 * i));
  }
  input[10] = header.Seed;
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

// The switch byte of CpmFuzzer.cpp and the image's CP/M area in CP/M's
// sector order, without the 0xE5 bytes at its end that the fuzzer puts
// back: short inputs keep the runs fast.
Bytes CpmInput(std::uint8_t switches, const Bytes& image, const image::DiskFormat& format = image::C64Format()) {
  Bytes input{switches};
  const int sector = format.Parameters.SectorSize;
  for (const std::int64_t offset : format.SectorOffset) {
    if (static_cast<std::size_t>(offset + sector) > image.size()) break;
    input.insert(input.end(), image.begin() + offset, image.begin() + offset + sector);
  }
  while (input.size() > 1 && input.back() == image::kFreeEntry) input.pop_back();
  return input;
}

Bytes WholeImageInput(const Bytes& image) {
  Bytes input{0x08};
  input.insert(input.end(), image.begin(), image.end());
  return input;
}

void Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  testing_support::WriteWholeFile((folder / name).string(), bytes);
}

std::filesystem::path FreshFolder(const char* path) {
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace

// The CBM DOS seeds: for every image shape a fresh disk, one with files of
// several sizes and a full directory block and more, one of cbmconvert's,
// and damage: a chain linking back, two files sharing blocks, a BAM that
// gives a file's block away.
void WriteCbmSeeds(const std::filesystem::path& folder) {
  const testing_support::CbmOracle oracle;
  const std::vector<testing_support::NativeFile> native = {
      {"hello.prg", testing_support::PatternBytes(3000, 31)},
      {"text.seq", {'H', 'E', 'L', 'L', 'O', 0x0D, 0xC1, 0x5C, 0x0D}},
      {"data.usr", testing_support::PatternBytes(254, 32)}};
  for (const testing_support::CbmShape& shape : testing_support::CbmShapes()) {
    const Bytes blank = testing_support::BlankCbmDisk(shape);
    Write(folder, shape.Name + "-blank.in", fuzzing::CbmInputOf(0, 3, blank));
    cbm::Disk disk = cbm::Disk::Load(blank);
    for (int n = 0; n < 10; ++n) {
      cbm::Write(disk,
                 {"FILE " + std::to_string(n), n % 2 == 0 ? cbm::FileType::Prg : cbm::FileType::Seq,
                  testing_support::PatternBytes(static_cast<std::size_t>(n) * 200, static_cast<std::uint32_t>(n))});
    }
    const Bytes files(disk.Bytes().begin(), disk.Bytes().end());
    Write(folder, shape.Name + "-files.in", fuzzing::CbmInputOf(0, 20, files));
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    const cbm::File& big = directory.Files.back();
    cbm::Disk loop = disk;
    loop.EditSector(big.Chain[2])[0] = static_cast<std::uint8_t>(big.Chain[1].Track);
    loop.EditSector(big.Chain[2])[1] = static_cast<std::uint8_t>(big.Chain[1].Sector);
    Write(folder, shape.Name + "-loop.in", fuzzing::CbmInputOf(0, 1, {loop.Bytes().begin(), loop.Bytes().end()}));
    cbm::Disk shared = disk;
    const cbm::File& other = directory.Files[5];
    const std::span<std::uint8_t> entry =
        shared.EditSector(other.EntryBlock)
            .subspan(static_cast<std::size_t>(other.Slot % cbm::kEntriesPerBlock) * cbm::kEntrySize, cbm::kEntrySize);
    entry[3] = static_cast<std::uint8_t>(big.Chain[1].Track);
    entry[4] = static_cast<std::uint8_t>(big.Chain[1].Sector);
    shared.SetFree(big.Chain[0], true);
    Write(folder, shape.Name + "-shared.in", fuzzing::CbmInputOf(0, 2, {shared.Bytes().begin(), shared.Bytes().end()}));
    if (testing_support::CbmconvertTakes(shape)) {
      Write(folder, shape.Name + "-cbmconvert.in", fuzzing::CbmInputOf(0, 5, oracle.Write(shape, native)));
    }
  }
  const Bytes d64 = oracle.Write(testing_support::CbmShapeNamed("d64-35"), native);
  Bytes whole = {0x08, 4};
  whole.insert(whole.end(), d64.begin(), d64.end());
  Write(folder, "whole-d64.in", whole);
  whole.resize(whole.size() - 1000);
  Write(folder, "whole-d64-short.in", whole);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_seed_corpus IMAGE-FOLDER ADD-FILE-FOLDER CPM-FOLDER CBM-FOLDER MOUNT-FOLDER\n");
    return 2;
  }
  try {
    const std::filesystem::path images = FreshFolder(argv[1]);
    const std::filesystem::path addFile = FreshFolder(argv[2]);
    const std::filesystem::path cpmFolder = FreshFolder(argv[3]);
    WriteCbmSeeds(FreshFolder(argv[4]));
    const std::filesystem::path mountFolder = FreshFolder(argv[5]);

    const testing_support::CpmOracle oracle;
    const Bytes cpmtools = oracle.MakeD64({{"hello.txt", testing_support::PatternBytes(300, 1)},
                                           {"big.dat", testing_support::PatternBytes(40000, 2)},
                                           {"empty.com", {}},
                                           {"mid.bin", testing_support::PatternBytes(16384, 3)}});
    std::vector<testing_support::HostFileSpec> many;
    for (int i = 0; i < 40; ++i) {
      many.push_back({"f" + std::to_string(i) + ".txt", testing_support::PatternBytes(100 + 900 * (i % 4), i)});
    }
    const Bytes cpmtoolsMany = oracle.MakeD64(many);

    const ImageBuilder sample = Sample();
    const ImageBuilder full = Full();
    const ImageBuilder overFull = OverFull();
    Write(images, "fresh.d64", ImageBuilder().Bytes());
    Write(images, "sample.d64", sample.Bytes());
    Write(images, "three-extents.d64", ThreeExtents().Bytes());
    Write(images, "odd-names.d64", OddNames().Bytes());
    Write(images, "broken-extents.d64", BrokenExtents().Bytes());
    Write(images, "far-units.d64", FarUnits().Bytes());
    Write(images, "records.d64", Records().Bytes());
    Write(images, "over-full.d64", overFull.Bytes());
    Write(images, "full.d64", full.Bytes());
    Write(images, "no-boot-mark.d64", Sample().ClearBootMark().Bytes());
    Write(images, "cpmtools.d64", cpmtools);
    Write(images, "cpmtools-many.d64", cpmtoolsMany);
    Write(images, "forty-tracks.d64", FortyTracks(2, {Raw(0, "EDGE    DAT", 0, 16, {156, 157})}));
    // Short images: nothing, less than the boot sector, the boot sector
    // only, part of the directory, the directory only, part of the data.
    for (const std::size_t size : {0, 100, 256, 11000, 12800, 40000}) {
      Write(images, "sample-cut-" + std::to_string(size) + ".d64", Cut(sample, size));
    }

    // Users, names with and without types, text, extents past 16 KB, in
    // every image size, with and without the boot mark, in text mode too.
    std::vector<testing_support::HostFileSpec> users = {
        {"text.txt", {'a', '\r', '\n', 'b', '\r', '\r', '\n', 0x1A, 'z'}},
        {"big.dat", testing_support::PatternBytes(40000, 7), 5},
        {"big.dat", testing_support::PatternBytes(1000, 8), 0},
        {"notype", testing_support::PatternBytes(129, 9), 15},
        {"empty.com", {}, 3}};
    const Bytes cpmtoolsUsers = oracle.MakeD64(users);
    Write(cpmFolder, "users.in", CpmInput(0x01, cpmtoolsUsers));
    Write(cpmFolder, "users-text-40.in", CpmInput(0x01 | 0x04 | 0x10, cpmtoolsUsers));
    Write(cpmFolder, "users-errors.in", CpmInput(0x02, cpmtoolsUsers));
    Write(cpmFolder, "cpmtools.in", CpmInput(0x01, cpmtools));
    Write(cpmFolder, "cpmtools-many.in", CpmInput(0x11, cpmtoolsMany));
    // The disks of cpmtools of every other layout, with a label and time
    // stamps: shown by their marks, in the larger image sizes in text mode,
    // whole, and without their marks read with --format.
    const std::span<const image::DiskFormat* const> layouts = image::Layouts();
    for (std::size_t index = 1; index < layouts.size(); ++index) {
      const image::DiskFormat& format = *layouts[index];
      const std::string name(format.Parameters.Name);
      const testing_support::CpmOracle oracle(testing_support::TestLayoutNamed(name));
      const Bytes disk = oracle.MakeImage(users);
      const auto shown = static_cast<std::uint8_t>(index << 5);
      Write(cpmFolder, name + ".in", CpmInput(shown, disk, format));
      Write(cpmFolder, name + "-text-larger.in", CpmInput(shown | 0x16, disk, format));
      Write(cpmFolder, name + "-whole.in", WholeImageInput(disk));
      if (index + layouts.size() < 8) {
        Write(cpmFolder, name + "-forced.in",
              CpmInput(static_cast<std::uint8_t>((index + layouts.size()) << 5), disk, format));
      }
    }
    // MountTreeFuzzer.cpp: every layout with files of cpmtools, two of them
    // named as the calls name them, and calls that open, write, read,
    // rename, truncate, close and remove.
    const Bytes mountCalls = {
        0x80, 0, 0x00, 2,  // create A.TXT, read and write
        2,    0, 3,    40,  // write 2,441 bytes at 291
        3,    0, 1,    50,  // read
        0,    1, 0xFF, 0,  // open b.bin for reading
        3,    1, 0,    90,  // read
        6,    0, 0x05, 2,  // rename a.TxT onto C
        0x84, 0, 0,    7,  // truncate through the first handle
        0,    2, 0,    0x11,  // open C for writing, cut
        2,    2, 9,    200,  // write
        5,    0, 0,    0,  // close
        7,    3, 0,    0,  // remove D.DAT
        7,    1, 0x02, 0,  // remove B.BIN
        5,    0, 0,    0,  // close
    };
    for (std::size_t index = 0; index < layouts.size(); ++index) {
      const image::DiskFormat& format = *layouts[index];
      const std::string name(format.Parameters.Name);
      const testing_support::CpmOracle oracle(testing_support::TestLayoutNamed(name));
      const Bytes disk = oracle.MakeImage({{"b.bin", testing_support::PatternBytes(3000, 1)},
                                           {"d.dat", testing_support::PatternBytes(20000, 2)},
                                           {"other.txt", testing_support::PatternBytes(500, 3), 2}});
      const Bytes area = CpmInput(0, disk, format);
      Bytes input = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(mountCalls.size() / 4)};
      input.insert(input.end(), mountCalls.begin(), mountCalls.end());
      input.insert(input.end(), area.begin() + 1, area.end());
      Write(mountFolder, name + ".in", input);
      Bytes blank = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(mountCalls.size() / 4)};
      blank.insert(blank.end(), mountCalls.begin(), mountCalls.end());
      Write(mountFolder, name + "-blank.in", blank);
    }

    // The built images with the directory and the first units of data
    // only: the rest reads as 0xE5.
    const auto shortCpmInput = [](std::uint8_t switches, const ImageBuilder& builder, std::size_t units) {
      Bytes input = CpmInput(switches, builder.Bytes());
      input.resize(std::min(input.size(), 1 + 1024 * (2 + units)));
      return input;
    };
    Write(cpmFolder, "odd-names.in", shortCpmInput(0x01, OddNames(), 12));
    Write(cpmFolder, "broken-extents.in", shortCpmInput(0x01, BrokenExtents(), 26));
    Write(cpmFolder, "far-units.in", shortCpmInput(0x00, FarUnits(), 4));
    Write(cpmFolder, "records.in", shortCpmInput(0x10, Records(), 2));
    Write(cpmFolder, "over-full.in", shortCpmInput(0x01, overFull, 4));
    Write(cpmFolder, "full.in", shortCpmInput(0x01, full, 4));
    Write(cpmFolder, "directory-only.in", shortCpmInput(0x01, sample, 0));
    Write(cpmFolder, "whole-sample.in", WholeImageInput(sample.Bytes()));
    Write(cpmFolder, "whole-forty.in", WholeImageInput(FortyTracks(2, {Raw(0, "EDGE    DAT", 0, 16, {134, 135})})));
    Write(cpmFolder, "whole-short.in", WholeImageInput(Cut(sample, 40000)));

    Write(addFile, "sample.in", AddFileInput({}, sample.Bytes()));
    Write(addFile, "sample-no-tick.in", AddFileInput({.WriteToImage = false}, sample.Bytes()));
    Write(addFile, "sample-typed-path.in", AddFileInput({.Path = 2}, sample.Bytes()));
    Write(addFile, "sample-none.in", AddFileInput({.Path = 1}, sample.Bytes()));
    Write(addFile, "never-read.in", AddFileInput({.Path = 3, .SourceSize = 0}, sample.Bytes()));
    Write(addFile, "name-in-use.in", AddFileInput({.NameChoice = 1, .NameArgument = 0}, sample.Bytes()));
    Write(addFile, "name-of-12.in", AddFileInput({.NameChoice = 2, .NameArgument = 2}, sample.Bytes()));
    Write(addFile, "name-of-13.in", AddFileInput({.NameChoice = 2, .NameArgument = 3}, sample.Bytes()));
    Write(addFile, "lower-case.in", AddFileInput({.NameChoice = 3}, sample.Bytes()));
    // FreeAUs of the sample is 110: the largest source that fits, and one byte more.
    Write(addFile, "exactly-free.in", AddFileInput({.SourceSize = 110 * 1024}, sample.Bytes()));
    Write(addFile, "one-byte-too-big.in", AddFileInput({.SourceSize = 110 * 1024 + 1}, sample.Bytes()));
    Write(addFile, "empty-source.in", AddFileInput({.SourceSize = 0}, ImageBuilder().Bytes()));
    Write(addFile, "split-unit-4.in", AddFileInput({.SourceSize = 1024}, UsedFrom2(2).Bytes()));
    Write(addFile, "split-unit-63.in", AddFileInput({.SourceSize = 1025}, UsedFrom2(61).Bytes()));
    Write(addFile, "short-image.in", AddFileInput({}, Cut(UsedFrom2(100), 12800)));
    Write(addFile, "full.in", AddFileInput({.SourceSize = 0}, full.Bytes()));
    Write(addFile, "over-full.in", AddFileInput({.SourceSize = 0}, overFull.Bytes()));
    Write(addFile, "cpmtools.in", AddFileInput({.SourceSize = 5000}, cpmtools));
    // Reserved tracks that move the first free unit to the edge of the
    // track table and beyond it.
    Write(addFile, "reserved-38.in", AddFileInput({.ReservedTracks = 38, .SourceSize = 10}, FortyTracks(38, {})));
    Write(addFile, "reserved-39.in", AddFileInput({.ReservedTracks = 39, .SourceSize = 10}, FortyTracks(39, {})));
    Write(addFile, "reserved-36-split.in",
          AddFileInput({.ReservedTracks = 36, .SourceSize = 10},
                       FortyTracks(36, {Raw(0, "USED    DAT", 0, 80, Units(2, 10))})));
    Write(addFile, "reserved-negative.in", AddFileInput({.ReservedTracks = -1}, sample.Bytes()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
