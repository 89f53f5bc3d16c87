/*
 * Makes disk images in memory and gives the tests scratch folders, whole-file reading and writing,
 * and repeatable contents. The constructor fills the image bytes and the track offset table; unit
 * writes and reads then ask BlockLocation, through that table, where the pieces of a unit lie,
 * while directory entries go straight into one contiguous run. The setters return the builder so
 * that calls chain, and WriteTo puts the result on disk.
 */
#include "ImageBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

namespace {
constexpr auto kDirectoryStart = static_cast<std::size_t>(image::kC64DirectoryOffset);
constexpr int kReservedTracks = image::kC64Cpm.ReservedTracks;
}  // namespace

image::DirEntryBytes Entry::Encode() const {
  image::DirEntryBytes raw;
  raw.Edit()
      .SetUser(User)
      .SetName(Name, Type)
      .SetEx(Extent)
      .SetS2(S2)
      .SetLastRecordBytes(LastRecordBytes)
      .SetRecords(Records)
      .SetUnits(Units);
  return raw;
}

// In CP/M an entry whose first byte is 0xE5 is unused, so this fill also makes the directory
// empty.
ImageBuilder::ImageBuilder() : bytes_(kD64Size35, 0xE5) {
  c64reader::FillTrackOffsets(offsets_);
  std::copy(image::kBootMark.begin(), image::kBootMark.end(), bytes_.begin() + image::kBootMarkOffset);
}

ImageBuilder& ImageBuilder::SetRawEntry(int index, const std::vector<std::uint8_t>& bytes) {
  if (index < 0 || index >= image::kC64Cpm.DirEntries || bytes.size() != image::kEntrySize)
    throw std::invalid_argument("bad raw entry");
  // Entries follow one another without gaps: with 32-byte entries, index 3 starts 96 bytes after
  // the directory's start.
  std::copy(bytes.begin(), bytes.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(kDirectoryStart + image::kEntrySize * index));
  return *this;
}

ImageBuilder& ImageBuilder::SetEntry(int index, const Entry& entry) {
  const image::DirEntryBytes raw = entry.Encode();
  return SetRawEntry(index, {raw.Bytes.begin(), raw.Bytes.end()});
}

ImageBuilder& ImageBuilder::SetUnit(int unit, const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = std::min<std::size_t>(bytes.size(), 1024);
  // From counts within the unit, Offset within the image. Of 300 bytes, a piece with From 256
  // takes the last 44; the rest of the unit keeps what it held.
  for (const c64reader::UnitPiece& piece : c64reader::BlockLocation(unit, kReservedTracks, offsets_).Pieces()) {
    for (int i = 0; i < piece.Size && static_cast<std::size_t>(piece.From + i) < count; ++i) {
      const std::int64_t at = piece.Offset + i;
      // Tested per byte written, so short contents pass even if a later piece lies outside. Bytes
      // placed before the throw stay.
      if (piece.Offset < 0 || static_cast<std::size_t>(at) >= bytes_.size()) {
        throw std::out_of_range("unit outside the image");
      }
      bytes_[static_cast<std::size_t>(at)] = bytes[static_cast<std::size_t>(piece.From + i)];
    }
  }
  return *this;
}

ImageBuilder& ImageBuilder::FillUnit(int unit, std::uint8_t value) {
  return SetUnit(unit, std::vector<std::uint8_t>(1024, value));
}

ImageBuilder& ImageBuilder::ClearBootMark() {
  bytes_[10] = 0;
  return *this;
}

ImageBuilder& ImageBuilder::Truncate(std::size_t size) {
  bytes_.resize(std::min(size, bytes_.size()));
  return *this;
}

std::vector<std::uint8_t> ImageBuilder::Unit(int unit) const {
  std::vector<std::uint8_t> out(1024, 0);
  for (const c64reader::UnitPiece& piece : c64reader::BlockLocation(unit, kReservedTracks, offsets_).Pieces()) {
    for (int i = 0; i < piece.Size; ++i) {
      const std::int64_t at = piece.Offset + i;
      // Where SetUnit throws, this leaves the 0 in place, so a truncated image still yields 1024
      // bytes.
      if (piece.Offset >= 0 && static_cast<std::size_t>(at) < bytes_.size()) {
        out[static_cast<std::size_t>(piece.From + i)] = bytes_[static_cast<std::size_t>(at)];
      }
    }
  }
  return out;
}

std::string ImageBuilder::WriteTo(const std::string& path) const {
  WriteWholeFile(path, bytes_);
  return path;
}

bool UnnamedFilesIn(const std::string& folder) {
  // The file never gets a name, so closing it removes it and the probe leaves nothing in the
  // folder. A missing or unwritable folder also gives false.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvak-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the real path is known after the call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since the stream is then already in a failed state and write does
  // nothing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> UnitNumbers(int first, int count) {
  std::vector<std::uint8_t> units;
  // Numbers wrap at 256: first 250 and count 10 end with 0, 1, 2, 3.
  for (int i = 0; i < count; ++i) units.push_back(static_cast<std::uint8_t>(first + i));
  return units;
}

std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> out(count);
  // A xorshift generator stays at 0 forever once there; the added 1 gives seed 0 the start value
  // 1, whose first byte comes out as 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace testing_support
