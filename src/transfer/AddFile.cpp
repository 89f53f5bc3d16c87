#include "transfer/AddFile.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "c64reader/DiskText.h"
#include "platform/TempFile.h"

namespace transfer {

namespace {

constexpr std::uint8_t kPaddingByte = 0x1A;  // CP/M's end-of-file mark
constexpr int kMaxNameLength = 12;
constexpr std::int16_t kFirstSearchedUnit = 2;
constexpr std::int16_t kLastSearchedUnit = 134;

// What follows the last folder separator of the chosen path.
std::string BareName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Host names are UTF-8: count code points, not bytes.
std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char ch : text) {
    if ((static_cast<std::uint8_t>(ch) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool NameInUse(const std::string& bareName, const c64reader::DirTable& table) {
  const int entries =
      table.EntryCount < 0 ? 0 : (table.EntryCount > c64reader::kDirSlots ? c64reader::kDirSlots : table.EntryCount);
  for (int slot = 0; slot < entries; ++slot) {
    if (c64reader::DiskTextToUtf8(table.DirName[slot]) == bareName) return true;
  }
  return false;
}

std::optional<std::int16_t> FirstFreeUnit(const c64reader::DirTable& table) {
  for (std::int16_t unit = kFirstSearchedUnit; unit <= kLastSearchedUnit; ++unit) {
    if (c64reader::FindBlockOwner(table, unit) == -1) return unit;
  }
  return std::nullopt;
}

// Copies the whole source into `copy`, then `padding` bytes of 0x1A.
void WritePaddedCopy(platform::File& source, platform::File& copy, std::int32_t padding, TransferBufferType& buffer) {
  for (;;) {
    const std::size_t got = source.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    copy.Write(buffer.data(), got);
  }
  buffer.fill(kPaddingByte);
  copy.Write(buffer.data(), static_cast<std::size_t>(padding));
}

// Moves `count` bytes from the source's current position to `at` in the image.
void WritePiece(platform::File& source, platform::File& image, std::int64_t at, int count, TransferBufferType& buffer) {
  image.Seek(at);
  source.Read(buffer.data(), static_cast<std::size_t>(count));
  image.Write(buffer.data(), static_cast<std::size_t>(count));
}

// Whether the image at `path` is still the listed one, seen through a
// handle of its own.
bool StillListed(platform::HostFiles& files, const std::string& path, const c64reader::ListedImage& listed) {
  const std::unique_ptr<platform::File> image = files.Open(path, platform::OpenMode::ReadOnly);
  const bool still = c64reader::IsStillListed(listed, *image);
  image->Close();
  return still;
}

}  // namespace

std::string ImageChangedBeforeWriteMessage(const std::string& pickedImagePath) {
  return "The image \"" + pickedImagePath +
         "\" has changed since it was listed: the units the listing shows free may be in use now, and nothing "
         "is written to the image.\r\nPick the image again with \"Pick D64 file\" to write to it.";
}

void AddFile(const AddFileRequest& request, const c64reader::DirTable& table, const Workspace& work) {
  platform::HostFiles& files = work.Files;
  platform::Prompts& prompts = work.Prompts;
  TransferBufferType& buffer = work.TransferBuffer;
  const std::string bareName = BareName(request.ChosenPath);

  const std::size_t nameLength = CharacterCount(bareName);
  if (nameLength > kMaxNameLength) {
    prompts.Inform("Filename too long (" + std::to_string(nameLength) + "). Please rename it.");
    return;
  }

  if (request.ImagePath == "none") {
    prompts.Inform("Pick a .D64 file first.");
    return;
  }

  if (NameInUse(bareName, table)) {
    prompts.Warn("Filename is already in use.");
  } else {
    prompts.Inform("Filename is not used, going on...");
  }

  std::unique_ptr<platform::File> source =
      files.Open(request.SourceFolder + "/" + bareName, platform::OpenMode::ReadOnly);
  const std::int64_t size = source->Size();

  // The limit is taken in 64 bits; a source of 2 GB or more is too big for
  // any image whatever the directory says.
  const std::int64_t limit = std::int64_t{table.FreeAUs} * c64reader::kUnitSize;
  if (size > limit || size > std::numeric_limits<std::int32_t>::max()) {
    prompts.Inform(bareName + " is too big to fit onto the floppy image. Maximum is " + std::to_string(table.FreeAUs) +
                   " KB.");
    source->Close();
    return;
  }

  const auto sourceSize = static_cast<std::int32_t>(size);
  const std::int32_t unitsNeeded = sourceSize / c64reader::kUnitSize + 1;
  const std::int32_t rest = c64reader::kUnitSize - sourceSize % c64reader::kUnitSize;
  prompts.Inform(bareName + " has " + std::to_string(unitsNeeded) +
                 " alloc units.\r\nRest (in 1024'er steps):" + std::to_string(rest));

  // The table holds the directory of the image picked last; any other path
  // in the field names an image whose free units this command never saw.
  const bool writing = request.WriteToImage;
  const bool writeAllowed = writing && !request.PickedImagePath.empty() && request.ImagePath == request.PickedImagePath;
  if (writing && !writeAllowed) prompts.Warn(kNotThePickedImageMessage);
  // The free units found below would be the listing's, not the image's.
  if (writeAllowed && request.Listed != nullptr && !StillListed(files, request.ImagePath, *request.Listed)) {
    source->Close();
    prompts.Warn(ImageChangedBeforeWriteMessage(request.ImagePath));
    return;
  }

  if (writeAllowed) {
    // Until its name has been shown, the copy is ours to remove on failure.
    platform::TempFileGuard tempFile(files, platform::MakeTempFileName(files));
    std::unique_ptr<platform::File> copy = files.Open(tempFile.Path(), platform::OpenMode::Create);
    WritePaddedCopy(*source, *copy, rest, buffer);
    copy->Close();
    source->Close();
    const std::string copyPath = tempFile.Path();
    prompts.Inform("Temporary file \"" + copyPath + "\" generated.");
    tempFile.Keep();
    source = files.Open(copyPath, platform::OpenMode::ReadOnly);
  }

  const std::optional<std::int16_t> unit = FirstFreeUnit(table);
  if (!unit) {
    prompts.Warn("No free block !\r\n(unknown reason - this should not occur)");
    source->Close();
    return;
  }
  prompts.Inform("First unallocated block:" + std::to_string(*unit));

  const c64reader::BlockPlace place = c64reader::BlockLocation(*unit, request.ReservedTracks, work.TrackOffsets);
  prompts.Inform("D64 Byteadr Block " + std::to_string(*unit) + " (T:" + std::to_string(place.Track) +
                 ",S:" + std::to_string(place.Sector) + "):" + std::to_string(place.Address));

  std::unique_ptr<platform::File> disk;
  if (writeAllowed) {
    // A piece beyond the last track has no place in the image; refusing
    // before the first write keeps the image from holding half a unit.
    if (!place.IsInsideTheTable()) {
      throw platform::FileError("Cannot write unit " + std::to_string(*unit) + " into \"" + request.ImagePath +
                                "\": the unit lies beyond track " + std::to_string(c64reader::kTrackCount));
    }
    if (request.Listed == nullptr) {
      disk = files.Open(request.ImagePath, platform::OpenMode::ReadWrite);
    } else {
      // Under the lock no program that takes it (morvak-cli, another
      // window) changes the image between the check and the write, and the
      // write goes to the file checked.
      disk = work.Files.OpenForChange(request.ImagePath);
      if (!c64reader::IsStillListed(*request.Listed, *disk)) {
        disk->Close();
        source->Close();
        prompts.Warn(ImageChangedBeforeWriteMessage(request.ImagePath));
        return;
      }
    }
  }

  // The rest of a split unit is reported once its first part is written.
  for (const c64reader::UnitPiece& piece : place.Pieces()) {
    if (piece.From > 0) {
      prompts.Inform("D64 Byteadr (Rest) Blocksize " + std::to_string(place.FirstPart) + " (T:" +
                     std::to_string(place.ContinuationTrack) + ",S:0):" + std::to_string(place.ContinuationOffset));
    }
    if (writeAllowed) WritePiece(*source, *disk, piece.Offset, piece.Size, buffer);
  }

  if (writeAllowed) {
    // The lock goes before the box: another program need not wait for it.
    if (request.Listed != nullptr) request.Listed->File = disk->Identity();
    disk->Close();
    prompts.Inform(
        "ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing directory entry missing !");
  }

  source->Close();
}

}  // namespace transfer
