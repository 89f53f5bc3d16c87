/*
 * Reads the header and first directory sector on track 18 of a D64 image, judges from them whether
 * the disk is CP/M's or the drive DOS's own, and writes the same two sectors for a fresh CP/M
 * disk. The reading fills a CbmPeek, and the judgement rests on that alone. A freshly written pair
 * is accepted by its name, and its map shows no free blocks either.
 */
#include "image/CbmHeader.h"

#include <algorithm>

#include "image/C128Disk.h"

namespace image {

namespace {

constexpr std::uint8_t kPadding = 0xA0;
constexpr int kMappedTracks = 35;
constexpr std::size_t kDirectoryEntrySize = 32;
// Counted from the start of a 32-byte slot; the first slot's bytes 0 and 1 are the sector's link.
constexpr std::size_t kEntryType = 2;
constexpr std::size_t kEntryTrack = 3;

std::string PrintableName(std::span<const std::uint8_t> header) {
  std::string name;
  for (std::size_t i = kHeaderName; i < kHeaderName + 16; ++i) {
    const std::uint8_t c = header[i];
    if (c == kPadding) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return name;
}

// C64 CP/M keeps its data on tracks 3 to 35 but 18; tracks 1 and 2 are
// its reserved tracks, where the boot file lies.
bool InCpmDataArea(int track) { return track >= 3 && track <= kMappedTracks && track != kHeaderTrack; }

}  // namespace

CbmPeek PeekCbmHeader(std::span<const std::uint8_t> piece) {
  CbmPeek peek;
  // The size test comes first and covers both sectors, so no later index needs a test of its own.
  if (piece.size() < kD64HeaderPiece.Size || piece[kHeaderDosVersion] != 'A') return peek;
  peek.Header = true;
  peek.Name = PrintableName(piece);
  for (int track = 1; track <= kMappedTracks; ++track) {
    // The first of a track's four map bytes is its free count: track 1 at 0x04, track 35 at 0x8C.
    if (track != kHeaderTrack) peek.FreeBlocks += piece[kHeaderMap + 4 * static_cast<std::size_t>(track - 1)];
  }
  peek.DirectoryKnown = piece[0] == kHeaderTrack && piece[1] == 1;
  // Without that link FileInCpmArea stays false, so a map with no free blocks is then enough for
  // TellC64Header.
  if (!peek.DirectoryKnown) return peek;
  const std::span<const std::uint8_t> directory = piece.subspan(kSectorSize, kSectorSize);
  peek.MoreFiles = directory[0] != 0;
  for (std::size_t at = 0; at < kSectorSize; at += kDirectoryEntrySize) {
    if (directory[at + kEntryType] == 0) continue;
    ++peek.Files;
    peek.FileInCpmArea = peek.FileInCpmArea || InCpmDataArea(directory[at + kEntryTrack]);
  }
  return peek;
}

Sighting TellC64Header(std::span<const std::uint8_t> piece) {
  const CbmPeek peek = PeekCbmHeader(piece);
  if (!peek.Header || peek.Name == kC64CpmDiskName || peek.Name == kCpmDiskName) return {true, {}};
  if (peek.FreeBlocks == 0 && !peek.FileInCpmArea) return {true, {}};
  std::string files;
  if (peek.DirectoryKnown) {
    files = (peek.MoreFiles ? "at least " : "") + std::to_string(peek.Files) + (peek.Files == 1 ? " file, " : " files, ");
  }
  return {false, "a CBM DOS disk \"" + peek.Name + "\": " + files + std::to_string(peek.FreeBlocks) +
                     " blocks free; no CP/M file system (--format c64 reads it as a C64 CP/M disk anyway)"};
}

void WriteC64Marks(std::span<std::uint8_t> image) {
  const std::span<std::uint8_t> header = image.subspan(static_cast<std::size_t>(kD64HeaderPiece.Offset), kSectorSize);
  std::fill(header.begin(), header.end(), std::uint8_t{0});
  header[0] = kHeaderTrack;
  header[1] = 1;
  header[kHeaderDosVersion] = 'A';
  // Every block in use but track 18's, where the header and the directory
  // keep sectors 0 and 1.
  const std::size_t track18 = kHeaderMap + 4 * (kHeaderTrack - 1);
  const int sectors = SectorsOnTrack(kHeaderTrack);
  header[track18] = static_cast<std::uint8_t>(sectors - 2);
  // Sectors 2 to 18 give the bytes 0xFC, 0xFF and 0x07, 17 bits to match the count; the OR relies
  // on the zero fill above.
  for (int sector = 2; sector < sectors; ++sector) {
    header[track18 + 1 + static_cast<std::size_t>(sector / 8)] |= static_cast<std::uint8_t>(1 << (sector % 8));
  }
  std::fill(header.begin() + kHeaderName, header.begin() + kHeaderPaddedEnd, kPadding);
  std::copy(kC64CpmDiskName.begin(), kC64CpmDiskName.end(), header.begin() + kHeaderName);
  // The literal is split because \xA0 would otherwise take the 2 and the A as further hex digits.
  const std::string_view idAndType = "CP\xA0" "2A";
  std::copy(idAndType.begin(), idAndType.end(), header.begin() + kHeaderId);
  const std::span<std::uint8_t> directory = image.subspan(static_cast<std::size_t>(kD64HeaderPiece.Offset) + kSectorSize, kSectorSize);
  std::fill(directory.begin(), directory.end(), std::uint8_t{0});
  directory[1] = 0xFF;
}

}  // namespace image
