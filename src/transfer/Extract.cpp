#include "transfer/Extract.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "c64reader/DiskText.h"
#include "platform/FileName.h"
#include "platform/TempFile.h"
#include "platform/WholeFile.h"

namespace transfer {

namespace {

constexpr std::size_t kRecordSize = 128;

// The listed name as a host file name in UTF-8, or a FileError in the
// window's words when the host would read it as anything other than a file
// in the target folder.
std::string HostFileName(const std::string& diskName) {
  const std::string hostName = c64reader::DiskTextToUtf8(diskName);
  const std::optional<platform::FileNameFault> fault = platform::PlainFileNameFault(hostName);
  if (!fault) return hostName;
  // The window says of a path character that the name is no bare file name.
  const bool path = fault->What == platform::FileNameFault::Kind::PathCharacter;
  throw platform::FileError(
      "Cannot create \"" + hostName +
      "\": " + (path ? "the name holds " + fault->CharacterShown() + " and is no bare file name" : fault->Text()));
}

// Reads `count` bytes at `position` into the buffer; bytes the image does
// not hold (it ends early, or the piece lies beyond the tracks the table
// knows, position -1) become zeros.
void ReadPiece(platform::File& image, std::int64_t position, int count, TransferBufferType& buffer) {
  std::size_t delivered = 0;
  if (position >= 0) {
    image.Seek(position);
    delivered = image.Read(buffer.data(), static_cast<std::size_t>(count));
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(delivered), buffer.begin() + count, std::uint8_t{0});
}

// Appends the 1024 bytes of every unit of slot `j` to `temp`.
void AppendUnits(platform::File& image, const ExtractRequest& request, const c64reader::DirTable& table, int j,
                 const Workspace& work, platform::File& temp) {
  for (const std::int16_t unit : table.DirBlocks[j]) {
    if (unit == 0) continue;
    for (const c64reader::UnitPiece& piece :
         c64reader::BlockLocation(unit, request.ReservedTracks, work.TrackOffsets).Pieces()) {
      ReadPiece(image, piece.Offset, piece.Size, work.TransferBuffer);
      temp.Write(work.TransferBuffer.data(), static_cast<std::size_t>(piece.Size));
    }
  }
}

// Gathers the units of every extent of the file in `slot` from `image`
// into `tempPath`, extent by extent and slot by slot; returns the file's
// record total.
std::int32_t GatherUnits(platform::File& image, std::int32_t slot, const ExtractRequest& request,
                         const c64reader::DirTable& table, const Workspace& work, const std::string& tempPath) {
  const auto temp = work.Files.Open(tempPath, platform::OpenMode::Create);
  std::int32_t records = 0;
  for (int e = 0; e <= table.DirExtentCount[slot]; ++e) {
    for (int j = 0; j < c64reader::kDirSlots; ++j) {
      if (table.DirExtent[j] != e || table.DirBase[j] != slot) continue;
      records += table.DirRecords[j];
      AppendUnits(image, request, table, j, work, *temp);
    }
  }
  temp->Close();
  return records;
}

// Copies `records` records of `tempPath` into `target`; records the
// temporary file does not hold are written as zeros.
void CopyRecords(const std::string& tempPath, platform::File& target, std::int32_t records, const Workspace& work) {
  TransferBufferType& buffer = work.TransferBuffer;
  const auto temp = work.Files.Open(tempPath, platform::OpenMode::ReadOnly);
  for (std::int32_t r = 0; r < records; ++r) {
    const std::size_t delivered = temp->Read(buffer.data(), kRecordSize);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(delivered),
              buffer.begin() + static_cast<std::ptrdiff_t>(kRecordSize), std::uint8_t{0});
    target.Write(buffer.data(), kRecordSize);
  }
  temp->Close();
}

}  // namespace

std::string ListingOfAnotherImageMessage(const std::string& pickedImagePath) {
  return "The listing belongs to \"" + pickedImagePath +
         "\", the image picked last, not to the image the path field names: nothing is extracted.\r\n"
         "To extract from the other image, list it with \"Pick D64 file\" first.";
}

std::string ImageChangedSinceListedMessage(const std::string& pickedImagePath) {
  return "The image \"" + pickedImagePath +
         "\" has changed since it was listed: the listing no longer shows what it holds, and nothing is "
         "extracted.\r\nPick the image again with \"Pick D64 file\" to list it as it is now.";
}

void ExtractEntry(std::int32_t slot, const ExtractRequest& request, const c64reader::DirTable& table,
                  const Workspace& work) {
  platform::WholeFiles& files = work.Files;
  if (slot < 0 || slot >= c64reader::kDirSlots) return;
  const std::string& name = table.DirName[slot];
  if (name.empty()) return;
  // Refused before anything is written, so a bad name leaves nothing behind.
  const std::string hostName = HostFileName(name);
  const std::string targetPath = (std::filesystem::path(request.TargetFolder) / hostName).string();

  // The image is read through one handle. A listed image is opened and
  // checked before anything is made, so that every unit read is one of the
  // image the listing was read from; one that is no longer the listed
  // image is only warned of.
  std::unique_ptr<platform::File> image;
  if (request.Listed != nullptr) {
    image = files.Open(request.ImagePath, platform::OpenMode::ReadOnly);
    if (!c64reader::IsStillListed(*request.Listed, *image)) {
      image->Close();
      work.Prompts.Warn(ImageChangedSinceListedMessage(request.ImagePath));
      return;
    }
  }

  // An existing file of the name stays as it is until the new content is
  // complete beside it. One the user may not write is refused as creating
  // it would be, before any work; one that may be written keeps its
  // permission bits.
  platform::WriteFileAtomically(
      files, targetPath, {.Replace = true, .KeepPermissions = true}, [&](platform::File& target) {
        if (!image) image = files.Open(request.ImagePath, platform::OpenMode::ReadOnly);
        const platform::TempFileGuard temp(files, platform::MakeTempFileName(files));
        const std::int32_t records = GatherUnits(*image, slot, request, table, work, temp.Path());
        image->Close();
        CopyRecords(temp.Path(), target, records, work);
      });
  work.Prompts.Inform("File " + hostName + " written.");
}

}  // namespace transfer
