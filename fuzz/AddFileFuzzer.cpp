// "Add file" over the directory that an arbitrary image gives, with
// arbitrary reserved tracks, source size, name and switches, and the unit
// location of every unit number 0 to 255 for those reserved tracks.
//
// Input: a 12-byte header, then the image bytes.
//   byte 0      bit 0 "Write to image"; bits 1-2 the path field (see PathField);
//               bits 3-4 the source's name (see SourceName)
//   byte 1      argument of the name choice
//   bytes 2-5   reserved tracks, signed 32-bit little-endian
//   bytes 6-9   source size, unsigned 32-bit little-endian, taken modulo kMaxSource
//   byte 10     seed of the source's bytes
//   byte 11     unused
//
// Checks: nothing crashes or touches memory it does not own; without the
// tick (or with a path field that is not the picked image) nothing is
// written anywhere and the image keeps every byte; with the tick the image
// receives exactly the padded copy's first 1024 bytes at the pieces of the
// first free unit and keeps every other byte, or (a unit that cannot be
// located) the command fails and the image keeps every byte; the padded
// copy is the one file left in the temporary folder; every file opened is
// closed. BlockLocation gives addresses inside the track table or -1,
// pieces of 1024 bytes in all that stay on their track, never on track 18,
// and no two units share a byte. Where the directory was read, the command
// is given what the read saw of the image, as the window gives it: the
// write then takes the image lock and checks the image, which has stayed
// the listed one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "RecordingPrompts.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/DiskText.h"
#include "c64reader/Geometry.h"
#include "c64reader/ListedImage.h"
#include "platform/HostFile.h"
#include "transfer/AddFile.h"
#include "transfer/TransferBuffer.h"

namespace {

using testing_support::Prompt;
using testing_support::RecordingPrompts;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 12;
// A little more than a whole disk, so that both sides of every size limit are reached.
constexpr std::uint32_t kMaxSource = 136 * 1024 + 2;

enum class PathField {
  Picked,     // the image picked last
  None,       // "none": no image picked
  Typed,      // another image typed by hand after the pick
  NeverRead,  // a typed path, no image picked in this run
};

struct Knobs {
  bool WriteToImage = false;
  PathField Path = PathField::Picked;
  int NameChoice = 0;
  std::uint8_t NameArgument = 0;
  std::int32_t ReservedTracks = 2;
  std::uint32_t SourceSize = 0;
  std::uint8_t Seed = 0;
};

Knobs ReadKnobs(const std::uint8_t* header) {
  Knobs knobs;
  knobs.WriteToImage = (header[0] & 1) != 0;
  knobs.Path = static_cast<PathField>((header[0] >> 1) & 3);
  knobs.NameChoice = (header[0] >> 3) & 3;
  knobs.NameArgument = header[1];
  std::uint32_t tracks = 0;
  std::uint32_t sourceSize = 0;
  for (int i = 3; i >= 0; --i) {
    tracks = tracks << 8 | header[2 + i];
    sourceSize = sourceSize << 8 | header[6 + i];
  }
  std::memcpy(&knobs.ReservedTracks, &tracks, sizeof tracks);
  knobs.SourceSize = sourceSize % kMaxSource;
  knobs.Seed = header[10];
  return knobs;
}

bool IsBareHostName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The source's bare name: a fixed one, a listed one (the name check can
// hit), one of 10 to 14 characters around the limit of 12, or a lower-case one.
std::string SourceName(const Knobs& knobs, const c64reader::DirTable& table) {
  switch (knobs.NameChoice) {
    case 1: {
      const std::string listed = c64reader::DiskTextToUtf8(table.DirName[knobs.NameArgument % c64reader::kDirSlots]);
      return IsBareHostName(listed) ? listed : "SOURCE.DAT";
    }
    case 2: return std::string(6 + knobs.NameArgument % 5, 'N') + ".DAT";
    case 3: return "source.dat";
    default: return "SOURCE.DAT";
  }
}

std::size_t CharacterCount(const std::string& utf8) {
  std::size_t count = 0;
  for (const char ch : utf8) count += (static_cast<std::uint8_t>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

Bytes SourceBytes(std::uint32_t size, std::uint8_t seed) {
  Bytes bytes(size);
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The lowest unit from 2 to 134 that no slot names.
std::optional<int> FirstFreeUnit(const c64reader::DirTable& table) {
  std::set<int> used;
  for (const auto& units : table.DirBlocks) used.insert(units.begin(), units.end());
  for (int unit = 2; unit <= 134; ++unit) {
    if (used.count(unit) == 0) return unit;
  }
  return std::nullopt;
}

bool Shown(const RecordingPrompts& prompts, const Prompt& prompt) {
  for (const auto& seen : prompts.seen) {
    if (seen == prompt) return true;
  }
  return false;
}

void CheckBlockLocations(std::int32_t reservedTracks, const c64reader::TrackOffsetTable& offsets) {
  constexpr std::int64_t kImageEnd = 196608;  // the end of track 40
  std::set<std::int64_t> sectorsSeen;
  const auto claim = [&](int unit, int track, std::int64_t at, int count) {
    const std::string where = "unit " + std::to_string(unit) + " reserved " + std::to_string(reservedTracks) +
                              " piece at " + std::to_string(at) + " of " + std::to_string(count);
    if (at == -1) return;
    FUZZ_CHECK(track >= 1 && track <= c64reader::kTrackCount && track != 18, where + " track " + std::to_string(track));
    const std::int64_t trackStart = offsets[track - 1];
    FUZZ_CHECK(at >= trackStart && at + count <= trackStart + 17 * 256 && at + count <= kImageEnd, where);
    FUZZ_CHECK((at - trackStart) % 256 == 0 && count % 256 == 0, where);
    for (std::int64_t sector = at / 256; sector < (at + count) / 256; ++sector) {
      FUZZ_CHECK(sectorsSeen.insert(sector).second, where + " shares sector " + std::to_string(sector));
    }
  };
  for (int unit = 0; unit <= 255; ++unit) {
    const c64reader::BlockPlace place = c64reader::BlockLocation(unit, reservedTracks, offsets);
    const std::string where = "unit " + std::to_string(unit) + " reserved " + std::to_string(reservedTracks);
    FUZZ_CHECK(place.Sector >= 0 && place.Sector <= 16, where);
    FUZZ_CHECK(place.Address >= -1 && place.Address < kImageEnd, where);
    FUZZ_CHECK(place.ContinuationOffset >= -1 && place.ContinuationOffset < kImageEnd, where);
    const int expectedFirst = place.Sector >= 14 ? 1024 - 256 * (place.Sector - 13) : 1024;
    FUZZ_CHECK(place.FirstPart == expectedFirst, where);
    claim(unit, place.Track, place.Address, place.FirstPart);
    if (place.FirstPart < 1024) {
      FUZZ_CHECK(place.ContinuationTrack == (place.Track + 1 == 18 ? 19 : place.Track + 1), where);
      claim(unit, place.ContinuationTrack, place.ContinuationOffset, 1024 - place.FirstPart);
    } else {
      FUZZ_CHECK(place.ContinuationOffset == -1, where);
    }
  }
}

// `image` with the first 1024 bytes of `copy` written at the pieces of `place`.
Bytes WithUnitWritten(Bytes image, const c64reader::BlockPlace& place, const Bytes& copy) {
  const auto put = [&](std::int64_t at, std::size_t from, std::size_t count) {
    const auto end = static_cast<std::size_t>(at) + count;
    if (image.size() < end) image.resize(end, 0);
    std::copy(copy.begin() + static_cast<std::ptrdiff_t>(from),
              copy.begin() + static_cast<std::ptrdiff_t>(from + count), image.begin() + at);
  };
  for (const c64reader::UnitPiece& piece : place.Pieces()) {
    put(piece.Offset, static_cast<std::size_t>(piece.From), static_cast<std::size_t>(piece.Size));
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderSize] = {};
  std::memcpy(header, data, std::min(size, kHeaderSize));
  const Knobs knobs = ReadKnobs(header);
  const std::uint8_t* imageData = size > kHeaderSize ? data + kHeaderSize : data;
  const Bytes imageBytes(imageData, imageData + (size > kHeaderSize ? size - kHeaderSize : 0));

  const auto offsets = std::make_unique<c64reader::TrackOffsetTable>();
  c64reader::FillTrackOffsets(*offsets);
  CheckBlockLocations(knobs.ReservedTracks, *offsets);

  const fuzzing::RunFolder& run = fuzzing::RunFolder::Fresh();
  const std::string imagePath = run.File("image.d64");
  const std::string typedPath = run.File("typed.d64");
  const std::string sourceFolder = run.File("src");
  fuzzing::WriteWholeFile(imagePath, imageBytes);
  fuzzing::WriteWholeFile(typedPath, imageBytes);
  std::filesystem::create_directory(sourceFolder);

  // The directory read last; before any pick the table is empty and FreeAUs 0.
  c64reader::DirTable table;
  // What the read saw of the image, as the window keeps it for the command.
  c64reader::ListedImage listed;
  bool read = false;
  if (knobs.Path != PathField::NeverRead) {
    fuzzing::GuardedFileSystem readOnly({}, {});
    RecordingPrompts ignored;
    try {
      c64reader::ReadDirectory(
          {imagePath, knobs.ReservedTracks, 8}, table, readOnly, ignored, [] {}, &listed);
      read = true;
      FUZZ_CHECK(knobs.ReservedTracks >= 0, "the directory was read before the image's start");
    } catch (const platform::FileError& error) {
      FUZZ_CHECK(knobs.ReservedTracks < 0, error.what());
    }
  }

  const std::string name = SourceName(knobs, table);
  const Bytes source = SourceBytes(knobs.SourceSize, knobs.Seed);
  fuzzing::WriteWholeFile(sourceFolder + "/" + name, source);

  transfer::AddFileRequest request;
  request.ChosenPath = sourceFolder + "/" + name;
  request.ReservedTracks = knobs.ReservedTracks;
  request.WriteToImage = knobs.WriteToImage;
  request.SourceFolder = sourceFolder;
  if (read) request.Listed = &listed;
  switch (knobs.Path) {
    case PathField::Picked: request.ImagePath = request.PickedImagePath = imagePath; break;
    case PathField::None:
      request.ImagePath = "none";
      request.PickedImagePath = imagePath;
      break;
    case PathField::Typed:
      request.ImagePath = typedPath;
      request.PickedImagePath = imagePath;
      break;
    case PathField::NeverRead: request.ImagePath = imagePath; break;
  }

  const bool nameFits = CharacterCount(name) <= 12;
  const bool sizeFits = std::int64_t{knobs.SourceSize} <= std::int64_t{table.FreeAUs} * 1024;
  const bool searches = nameFits && request.ImagePath != "none" && sizeFits;
  const bool writes = searches && knobs.WriteToImage && knobs.Path == PathField::Picked;
  const std::optional<int> unit = FirstFreeUnit(table);
  const c64reader::BlockPlace place = c64reader::BlockLocation(unit.value_or(2), knobs.ReservedTracks, *offsets);
  const bool located = place.IsInsideTheTable();

  // Only the command that is to write may write, and only there.
  fuzzing::GuardedFileSystem files(writes ? std::vector<std::string>{run.Tmp()} : std::vector<std::string>{},
                                   writes ? std::vector<std::string>{imagePath} : std::vector<std::string>{});
  RecordingPrompts prompts;
  const auto buffer = std::make_unique<transfer::TransferBufferType>();
  std::string failure;
  try {
    transfer::AddFile(request, table, {*offsets, *buffer, files, prompts});
  } catch (const platform::FileError& error) {
    failure = error.what();
  }
  FUZZ_CHECK(files.OpenFiles() == 0, std::to_string(files.OpenFiles()) + " files left open");

  const std::string what = "write " + std::to_string(knobs.WriteToImage) + " path " +
                           std::to_string(static_cast<int>(knobs.Path)) + " name \"" + name + "\" size " +
                           std::to_string(knobs.SourceSize) + " free " + std::to_string(table.FreeAUs) + " reserved " +
                           std::to_string(knobs.ReservedTracks) + " unit " + std::to_string(unit.value_or(-1));
  if (searches) {
    FUZZ_CHECK(unit.has_value() == Shown(prompts, testing_support::Inform("First unallocated block:" +
                                                                          std::to_string(unit.value_or(-1)))),
               what);
  }

  const std::vector<std::string> temps = fuzzing::FolderEntries(run.Tmp());
  const Bytes after = fuzzing::ReadWholeFile(imagePath);
  FUZZ_CHECK(fuzzing::ReadWholeFile(typedPath) == imageBytes, what + ": the typed image was changed");
  if (!writes) {
    FUZZ_CHECK(failure.empty(), what + ": " + failure);
    FUZZ_CHECK(temps.empty(), what + ": " + fuzzing::Describe(temps));
    FUZZ_CHECK(after == imageBytes, what + ": the image was changed");
    return 0;
  }

  // The padded copy stays, its name shown: the source and 0x1A up to the
  // next whole unit, a whole unit more when the size is a multiple already.
  FUZZ_CHECK(temps.size() == 1, what + ": " + fuzzing::Describe(temps));
  const std::string copyPath = run.Tmp() + "/" + temps[0];
  FUZZ_CHECK(Shown(prompts, testing_support::Inform("Temporary file \"" + copyPath + "\" generated.")), what);
  Bytes padded = source;
  padded.resize((source.size() / 1024 + 1) * 1024, 0x1A);
  FUZZ_CHECK(fuzzing::ReadWholeFile(copyPath) == padded, what + ": the padded copy");

  if (!unit || !located) {
    FUZZ_CHECK(unit.has_value() == !failure.empty(), what + ": " + failure);
    FUZZ_CHECK(after == imageBytes, what + ": the image was changed");
    return 0;
  }
  FUZZ_CHECK(failure.empty(), what + ": " + failure);
  FUZZ_CHECK(after == WithUnitWritten(imageBytes, place, padded),
             what + ": the image holds other changes than the unit at " + std::to_string(place.Address));
  return 0;
}
