#pragma once
// Builds small D64 images in code for the tests: a 35-track image of 0xE5
// bytes with the boot mark, directory entries put in by hand, and unit
// contents placed where the CP/M layout puts them.

#include <cstdint>
#include <string>
#include <vector>

#include "c64reader/Geometry.h"
#include "image/DirEntry.h"
#include "image/Format.h"

namespace testing_support {

inline constexpr std::size_t kD64Size35 = image::kD64Size35;

struct Entry {
  std::uint8_t User = 0;
  std::string Name;  // up to 8 bytes, padded with spaces
  std::string Type;  // up to 3 bytes, padded with spaces
  std::uint8_t Extent = 0;
  std::uint8_t Records = 0;
  std::vector<std::uint8_t> Units;  // up to 16, the rest 0
  std::uint8_t S2 = 0;
  std::uint8_t LastRecordBytes = 0;  // byte 13

  // The entry's 32 bytes; the bytes it does not name are 0.
  image::DirEntryBytes Encode() const;
};

class ImageBuilder {
 public:
  ImageBuilder();  // 35 tracks of 0xE5, boot mark "2063", fresh directory

  // Writes the 32-byte directory entry number `index` (0 to 63).
  ImageBuilder& SetEntry(int index, const Entry& entry);
  // Writes 32 raw bytes as directory entry number `index`.
  ImageBuilder& SetRawEntry(int index, const std::vector<std::uint8_t>& bytes);
  // Fills unit `unit` (two reserved tracks) with `bytes`, up to 1024 of them.
  ImageBuilder& SetUnit(int unit, const std::vector<std::uint8_t>& bytes);
  // Fills unit `unit` with 1024 bytes of `value`.
  ImageBuilder& FillUnit(int unit, std::uint8_t value);
  ImageBuilder& ClearBootMark();
  ImageBuilder& Truncate(std::size_t size);

  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Writes the image to `path` and returns the path.
  std::string WriteTo(const std::string& path) const;

  // The 1024 bytes of unit `unit` as the image holds them (0 where it is short).
  std::vector<std::uint8_t> Unit(int unit) const;

 private:
  std::vector<std::uint8_t> bytes_;
  c64reader::TrackOffsetTable offsets_{};
};

// A fresh temporary folder, removed with everything in it when this goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the system makes files without a name (O_TMPFILE) in `folder`,
// as the host then makes its new files.
bool UnnamedFilesIn(const std::string& folder);

std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Unit numbers first, first + 1, ... : `count` of them.
std::vector<std::uint8_t> UnitNumbers(int first, int count);
// Deterministic bytes for file contents.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed);

}  // namespace testing_support
