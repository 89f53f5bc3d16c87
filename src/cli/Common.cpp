#include "cli/Common.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <ostream>

#include "cpm/Cpm3.h"
#include "image/Layouts.h"
#include "platform/FileName.h"
#include "platform/WholeFile.h"
#include "text/Text.h"

namespace cli {

void Report(Context& context, std::string_view image, std::string_view what) {
  context.Err << "morvak-cli: " << image << ": " << what << '\n';
}

std::optional<cpm::Disk> LoadDisk(Context& context, const std::string& path) {
  std::string problem;
  std::optional<cpm::Disk> disk = ReadDisk(context, path, problem);
  if (!disk) Report(context, path, problem);
  return disk;
}

std::optional<cpm::Disk> ReadDisk(Context& context, const std::string& path, std::string& problem) {
  try {
    return cpm::Disk::Load(platform::ReadFileUpTo(context.Files, path, cpm::LongestImage()), context.Format);
  } catch (const platform::FileError& error) {
    problem = error.what();
  } catch (const cpm::ImageError& error) {
    problem = error.what();
  }
  return std::nullopt;
}

std::optional<cpm::Disk> DiskFromBytes(Context& context, const std::string& path, std::vector<std::uint8_t> bytes) {
  try {
    return cpm::Disk::Load(std::move(bytes), context.Format);
  } catch (const cpm::ImageError& error) {
    Report(context, path, error.what());
  }
  return std::nullopt;
}

image::Stamp NowStamp() { return StampOfTime(std::time(nullptr)); }

image::Stamp StampOfTime(std::int64_t time) {
  const auto seconds = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return cpm::StampOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

std::int64_t TimeOfStamp(image::Stamp stamp) {
  const cpm::LocalTime time = cpm::TimeOf(stamp);
  std::tm local{};
  local.tm_year = time.Year - 1900;
  local.tm_mon = time.Month - 1;
  local.tm_mday = time.Day;
  local.tm_hour = time.Hour;
  local.tm_min = time.Minute;
  local.tm_isdst = -1;  // as the calendar has it on that day
  return std::mktime(&local);
}

namespace {

// Pieces of an image this close together are read in one: a read of a few
// KB more costs less than a call of its own.
constexpr std::int64_t kJoinedGap = 4096;

// The disk from every byte of a file, from where it stands: for a file
// whose pieces cannot be read where they lie.
cpm::Disk WholeDirectory(platform::File& file, const image::DiskFormat* forced) {
  std::vector<std::uint8_t> bytes = platform::ReadUpTo(file, cpm::LongestImage());
  const std::size_t size = bytes.size();
  return cpm::Disk::LoadDirectory(std::move(bytes), size, forced);
}

cpm::ImageError EndsBeforeItsDirectory(std::uint64_t read, std::uint64_t size) {
  return cpm::ImageError("the image ends before its directory: " + std::to_string(read) + " of " +
                         std::to_string(size) + " bytes read");
}

// The error bytes of an image that carries them, at its end: a listing
// marks the files whose sectors the drive could not read.
void ReadErrorBytes(platform::File& file, cpm::Disk& disk) {
  const image::ImagePiece piece = disk.ErrorBytesPiece();
  if (piece.Size == 0) return;
  std::vector<std::uint8_t> codes(piece.Size);
  const std::size_t got = file.ReadAt(piece.Offset, codes.data(), codes.size());
  if (got < codes.size()) throw EndsBeforeItsDirectory(static_cast<std::uint64_t>(piece.Offset) + got, piece.End());
  disk.TakeErrorBytes(std::move(codes));
}

}  // namespace

std::optional<cpm::Disk> DirectoryReader::Load(Context& context, const std::string& path) {
  try {
    const auto file = context.Files.Open(path, platform::OpenMode::ReadOnly);
    cpm::Disk disk = Read(*file, context.Format);
    file->Close();
    return disk;
  } catch (const platform::FileError& error) {
    Report(context, path, error.what());
  } catch (const cpm::ImageError& error) {
    Report(context, path, error.what());
  }
  return std::nullopt;
}

// The first sector is read before the size is asked for, so that a folder
// fails with the read's own words. The size says which layouts may be the
// image's; each is told from its TellPiece, which for the layouts of 1541
// and 1571 disks is that first sector. A layout told by a piece further in
// (a D81's CBM header in the middle of the disk) is the only one of its
// sizes, and so most likely the image's: its TellPiece is read together
// with the rest of its listing pieces.
cpm::Disk DirectoryReader::Read(platform::File& file, const image::DiskFormat* forced) {
  std::size_t got = 0;
  try {
    got = file.ReadAt(0, first_.data(), first_.size());
  } catch (const platform::FileError& error) {
    if (error.ErrorNumber() != ESPIPE) throw;
    return WholeDirectory(file, forced);
  }
  std::int64_t size = -1;
  try {
    size = file.Size();
  } catch (const platform::FileError&) {
  }
  // A device tells no size, or one short of what it gave.
  if (size < static_cast<std::int64_t>(got)) {
    file.Seek(0);
    return WholeDirectory(file, forced);
  }
  firstRead_ = {0, got};
  struct Told {
    DirectoryReader& Reader;
    platform::File& File;
    std::uint64_t Size;
    const image::DiskFormat* PiecesOf = nullptr;  // the layout whose pieces Pieces holds
    std::vector<std::uint8_t> Pieces;
  } told{*this, file, static_cast<std::uint64_t>(size), nullptr, {}};
  const image::DiskFormat& format = cpm::FormatOf(
      told.Size,
      [&told](const image::DiskFormat& layout, const image::ImagePiece& piece) -> std::span<const std::uint8_t> {
        if (piece.Within(told.Reader.firstRead_)) {
          return std::span<const std::uint8_t>(told.Reader.first_)
              .subspan(static_cast<std::size_t>(piece.Offset), piece.Size);
        }
        if (told.PiecesOf != &layout) {
          told.Pieces = told.Reader.ReadListing(told.File, layout, told.Size);
          told.PiecesOf = &layout;
        }
        // The listing pieces begin with TellPiece and HeaderPiece.
        const bool header = piece.Offset == layout.HeaderPiece.Offset && piece.Size == layout.HeaderPiece.Size;
        return std::span<const std::uint8_t>(told.Pieces).subspan(header ? layout.TellPiece.Size : 0, piece.Size);
      },
      forced);
  if (told.PiecesOf != &format) told.Pieces = ReadListing(file, format, told.Size);
  cpm::Disk disk = cpm::Disk::FromListingPieces(std::move(told.Pieces), told.Size, format);
  ReadErrorBytes(file, disk);
  return disk;
}

const DirectoryReader::Placement& DirectoryReader::PlacementOf(const image::DiskFormat& format) {
  for (const Placement& known : placements_) {
    if (known.Format == &format) return known;
  }
  Placement placement{&format, 0, {}};
  for (const image::ImagePiece& piece : cpm::ListingPieces(format)) {
    placement.Sorted.push_back({piece, placement.Total});
    placement.Total += piece.Size;
  }
  std::sort(placement.Sorted.begin(), placement.Sorted.end(),
            [](const Placed& a, const Placed& b) { return a.Piece.Offset < b.Piece.Offset; });
  placements_.push_back(std::move(placement));
  return placements_.back();
}

std::vector<std::uint8_t> DirectoryReader::ReadListing(platform::File& file, const image::DiskFormat& format,
                                                       std::uint64_t size) {
  const Placement& placement = PlacementOf(format);
  std::vector<std::uint8_t> bytes(placement.Total);
  const auto& sorted = placement.Sorted;
  for (auto first = sorted.begin(); first != sorted.end();) {
    if (first->Piece.Within(firstRead_)) {
      std::copy_n(first_.begin() + first->Piece.Offset, first->Piece.Size, bytes.begin() + first->At);
      ++first;
      continue;
    }
    // The run from `first` to `last`, each piece close after the one before.
    const std::int64_t start = first->Piece.Offset;
    std::int64_t end = start;
    auto last = first;
    for (; last != sorted.end() && last->Piece.Offset - end <= kJoinedGap; ++last) {
      end = std::max(end, last->Piece.End());
    }
    run_.resize(static_cast<std::size_t>(end - start));
    const std::size_t got = file.ReadAt(start, run_.data(), run_.size());
    if (got < run_.size()) throw EndsBeforeItsDirectory(static_cast<std::uint64_t>(start) + got, size);
    for (; first != last; ++first) {
      std::copy_n(run_.begin() + (first->Piece.Offset - start), first->Piece.Size, bytes.begin() + first->At);
    }
  }
  return bytes;
}

std::string ImageKindsText() { return text::ListedWithOr(cpm::ImageKinds()); }

std::string ShownFinding(const cpm::Finding& finding) {
  if (finding.Damage) return finding.Text;
  if (finding.DataLost) return finding.Text + " (no damage to the directory: changes go ahead)";
  return finding.Text + " (unusual, no damage: changes go ahead)";
}

std::string Shown(const cpm::File& file) { return cpm::Printable(file.Name.Qualified()); }

bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file,
                        const std::vector<int>& units) {
  if (units.empty()) return false;
  std::vector<std::string> numbers;
  for (const int unit : units) numbers.push_back(std::to_string(unit));
  const bool one = units.size() == 1;
  Report(context, image,
         Shown(file) + (one ? ": unit " : ": units ") + text::ListedWithAnd(numbers) +
             (one ? " lies outside the data area; its bytes were read as zeros"
                  : " lie outside the data area; their bytes were read as zeros"));
  return true;
}

std::optional<std::string> NewNameProblem(std::string_view name) {
  if (auto problem = cpm::NameProblem(name)) return problem;
  return platform::PlainFileNameProblem(name);
}

Largest LargestOfAnyLayout() {
  Largest largest;
  for (const image::DiskFormat* format : image::Layouts()) {
    largest.Units = std::max(largest.Units, format->Parameters.UnitCount);
    for (const image::ImageShape& shape : format->Shapes) {
      largest.Tracks = std::max(largest.Tracks, shape.Tracks());
      for (const int sectors : shape.SectorsOnTrack()) largest.Sectors = std::max(largest.Sectors, sectors);
    }
  }
  return largest;
}

CLI::Validator WholeNumberIn(int first, int last, const std::string& what) {
  const std::string range = std::to_string(first) + " to " + std::to_string(last);
  return CLI::Validator(
      [first, range, what](std::string& text) -> std::string {
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::invalid_argument || end != text.data() + text.size()) {
          return "\"" + text + "\" is no whole number";
        }
        if (error == std::errc::result_out_of_range || value < first || value > std::numeric_limits<int>::max()) {
          return text + " is outside " + range + ", the " + what;
        }
        return {};
      },
      range);
}

namespace {

// Throws PatternError for a name NewNameProblem refuses.
void RefuseNewName(std::string_view text, std::string_view name) {
  if (const auto problem = NewNameProblem(name)) {
    throw cpm::PatternError("bad name \"" + std::string(text) + "\": " + *problem);
  }
}

// A validator whose `parse` throws PatternError with the reason.
CLI::Validator Validating(void (*parse)(const std::string&), const char* what) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return {};
        } catch (const cpm::PatternError& error) {
          return error.what();
        }
      },
      what);
}

}  // namespace

const CLI::Validator& PatternArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { cpm::Pattern::Parse(text); }, "PATTERN");
  return validator;
}

const CLI::Validator& NameArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { RefuseNewName(text, text); }, "NAME");
  return validator;
}

const CLI::Validator& QualifiedNameArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { cpm::ParseFileName(text, 0); }, "[U:]NAME");
  return validator;
}

const CLI::Validator& NewQualifiedNameArgument() {
  static const CLI::Validator validator = Validating(
      [](const std::string& text) {
        cpm::ParseFileName(text, 0);
        const auto colon = text.find(':');
        RefuseNewName(text, colon == std::string::npos ? text : text.substr(colon + 1));
      },
      "[U:]NAME");
  return validator;
}

std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns) {
  std::vector<bool> selected(files.size(), false);
  bool allMatched = true;
  for (const std::string& text : patterns) {
    const cpm::Pattern pattern = cpm::Pattern::Parse(text);
    bool matched = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!pattern.Matches(files[i].Name)) continue;
      selected[i] = true;
      matched = true;
    }
    if (!matched) {
      Report(context, image, "no file matches \"" + cpm::Printable(text) + "\"");
      allMatched = false;
    }
  }
  if (!allMatched) return std::nullopt;
  std::vector<const cpm::File*> chosen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (selected[i]) chosen.push_back(&files[i]);
  }
  return chosen;
}

}  // namespace cli
