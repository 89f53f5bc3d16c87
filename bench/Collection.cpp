/*
 * Generates the disk images and folders that the command-line measures share. File sizes, names
 * and pattern seeds are computed from indexes, so each run works on the same input. The oracle
 * turns a set of files into image bytes, which are then written into a folder the same object
 * holds. The shared objects are function-local statics, so the first caller pays for building them
 * and should ask for them before its timed loop.
 */
#include "Collection.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

constexpr int kVariants = 16;

// printf's formats here rather than std::string sums, which GCC 12 at -O3
// wrongly warns about (-Wrestrict).
std::string Numbered(const char* format, int number) {
  char name[32];
  std::snprintf(name, sizeof name, format, number);
  return name;
}

// Disk `variant` holds variant + 1 files of up to 9 KB: every third one in
// user area 1 or 2, and a file of 0 bytes on every fourth disk.
std::vector<testing_support::HostFileSpec> VariantFiles(int variant) {
  std::vector<testing_support::HostFileSpec> files;
  for (int i = 0; i <= variant; ++i) {
    // The leading 1 keeps computed sizes in 1 to 9000, so only file 0 of disks 3, 7, 11 and 15 is
    // empty. File 1 of disk 1 gets 1 + (2777 + 911) % 9000 = 3689 bytes.
    const std::size_t size = variant % 4 == 3 && i == 0 ? 0 : 1 + (i * 2777 + variant * 911) % 9000;
    files.push_back({Numbered("file%d.dat", i),
                     testing_support::PatternBytes(size, static_cast<std::uint32_t>(variant * 100 + i)),
                     i % 3 == 2 ? 1 + i % 2 : 0});
  }
  return files;
}

// Units of the full disk's files, 134 in all: one file of two extents and
// 40 small ones.
std::vector<int> FullDiskUnits() {
  // 28 + 6*5 + 14*3 + 14*2 + 6*1 = 134; a change to one group must be balanced in another to keep
  // the disk exactly full.
  std::vector<int> units = {28};
  for (int i = 0; i < 6; ++i) units.push_back(5);
  for (int i = 0; i < 14; ++i) units.push_back(3);
  for (int i = 0; i < 14; ++i) units.push_back(2);
  for (int i = 0; i < 6; ++i) units.push_back(1);
  return units;
}

}  // namespace

const Collection& Collection::Shared() {
  static const Collection collection(testing_support::TestLayoutNamed("c64"), kMaxImages);
  return collection;
}

const Collection& Collection::SharedD81() {
  static const Collection collection(testing_support::TestLayoutNamed("c128-1581"), kMaxD81Images);
  return collection;
}

Collection::Collection(const testing_support::TestLayout& layout, int count) : oracle_(layout), count_(count) {
  std::vector<std::vector<std::uint8_t>> disks;
  for (int v = 0; v < kVariants; ++v) disks.push_back(oracle_.MakeImage(VariantFiles(v)));
  for (int i = 0; i < count_; ++i) {
    // Only the 16 distinct disks are built, then repeated: index 16, disk00017, has the bytes of
    // disk00001.
    testing_support::WriteWholeFile(folder_.File(ImageName(i)), disks[static_cast<std::size_t>(i % kVariants)]);
  }
}

std::string Collection::ImageName(int index) const { return Numbered("disk%05d", index + 1) + oracle_.Layout().Suffix; }

std::vector<std::string> Collection::Names(int count) const {
  if (count < 0 || count > count_) throw std::out_of_range("the collection holds " + std::to_string(count_));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(ImageName(i));
  return names;
}

const FullDisk& FullDisk::Shared() {
  static const FullDisk disk;
  return disk;
}

FullDisk::FullDisk() : d64_(folder_.File("full.d64")), flat_(folder_.File("full.img")) {
  std::vector<testing_support::HostFileSpec> files;
  const std::vector<int> units = FullDiskUnits();
  // At most 1000 bytes come off a 1024-byte unit, so the unit count holds: file 3 has 5 * 1024 -
  // 190 = 4930 bytes, still 5 units.
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Ends 0 to 1000 bytes before the end of its last unit.
    const std::size_t size = static_cast<std::size_t>(units[i]) * 1024 - (i * 397) % 1001;
    files.push_back(
        {Numbered("f%d.dat", static_cast<int>(i)), testing_support::PatternBytes(size, static_cast<std::uint32_t>(i))});
  }
  const std::vector<std::uint8_t> flat = oracle_.MakeFlat(files);
  testing_support::WriteWholeFile(flat_, flat);
  testing_support::WriteWholeFile(d64_, testing_support::FlatToD64(flat));
}

const testing_support::ScratchDir& WorkFolder() {
  static const testing_support::ScratchDir folder;
  return folder;
}

const std::string& EmptyFolder(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // This is the caller's own string, so a result made from a temporary must be copied within the
  // same expression.
  return folder;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[64 * 1024];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file.get())) > 0;)
    bytes.insert(bytes.end(), piece, piece + n);
  // fread returns 0 both at the end and on an error; only this check keeps a partial read from
  // passing as the whole file.
  if (std::ferror(file.get())) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace bench
