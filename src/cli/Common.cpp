#include "cli/Common.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <ostream>

#include "cpm/Cpm3.h"
#include "image/Text.h"
#include "platform/WholeFile.h"

namespace cli {

void Report(Context& context, std::string_view image, std::string_view what) {
  context.Err << "morvak-cli: " << image << ": " << what << '\n';
}

std::optional<cpm::Disk> LoadDisk(Context& context, const std::string& path) {
  try {
    return DiskFromBytes(context, path, platform::ReadFileUpTo(context.Files, path, cpm::LongestImage()));
  } catch (const platform::FileError& error) {
    Report(context, path, error.what());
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

image::Stamp NowStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return cpm::StampOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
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

// The first bytes are read before the size is asked for, so that a folder
// fails with the read's own words.
cpm::Disk DirectoryReader::Read(platform::File& file, const image::DiskFormat* forced) {
  std::vector<std::uint8_t> bytes(cpm::kLayoutBytes);
  std::size_t first = 0;
  try {
    first = file.ReadAt(0, bytes.data(), bytes.size());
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
  if (size < static_cast<std::int64_t>(first)) {
    file.Seek(0);
    return WholeDirectory(file, forced);
  }
  const auto imageSize = static_cast<std::uint64_t>(size);
  const image::DiskFormat& format = cpm::FormatOf(std::span<const std::uint8_t>(bytes).first(first), imageSize, forced);
  if (first < bytes.size()) throw EndsBeforeItsDirectory(first, imageSize);
  const std::vector<cpm::ImagePiece> pieces = cpm::ListingPieces(format);
  std::size_t total = 0;
  for (const cpm::ImagePiece& piece : pieces) total += piece.Size;
  bytes.resize(total);
  ReadPieces(file, std::span(pieces).subspan(1), imageSize, bytes.data() + pieces.front().Size);
  return cpm::Disk::FromListingPieces(std::move(bytes), imageSize, format);
}

void DirectoryReader::ReadPieces(platform::File& file, std::span<const cpm::ImagePiece> pieces, std::uint64_t size,
                                 std::uint8_t* into) {
  sorted_.clear();
  std::size_t at = 0;
  for (const cpm::ImagePiece& piece : pieces) {
    sorted_.push_back({piece, at});
    at += piece.Size;
  }
  std::sort(sorted_.begin(), sorted_.end(),
            [](const Placed& a, const Placed& b) { return a.Piece.Offset < b.Piece.Offset; });
  for (auto first = sorted_.begin(); first != sorted_.end();) {
    // The run from `first` to `last`, each piece close after the one before.
    const std::int64_t start = first->Piece.Offset;
    std::int64_t end = start;
    auto last = first;
    for (; last != sorted_.end() && last->Piece.Offset - end <= kJoinedGap; ++last) {
      end = std::max(end, last->Piece.Offset + static_cast<std::int64_t>(last->Piece.Size));
    }
    run_.resize(static_cast<std::size_t>(end - start));
    const std::size_t got = file.ReadAt(start, run_.data(), run_.size());
    if (got < run_.size()) throw EndsBeforeItsDirectory(static_cast<std::uint64_t>(start) + got, size);
    for (; first != last; ++first) {
      std::copy_n(run_.begin() + (first->Piece.Offset - start), first->Piece.Size, into + first->At);
    }
  }
}

std::string Shown(const cpm::File& file) { return cpm::Printable(file.Name.Qualified()); }

bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file,
                        const std::vector<int>& units) {
  if (units.empty()) return false;
  std::vector<std::string> numbers;
  for (const int unit : units) numbers.push_back(std::to_string(unit));
  const bool one = units.size() == 1;
  Report(context, image,
         Shown(file) + (one ? ": unit " : ": units ") + image::ListedWithAnd(numbers) +
             (one ? " lies outside the data area; its bytes were read as zeros"
                  : " lie outside the data area; their bytes were read as zeros"));
  return true;
}

namespace {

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
  static const CLI::Validator validator = Validating(
      [](const std::string& text) {
        if (const auto problem = cpm::NameProblem(text)) {
          throw cpm::PatternError("bad name \"" + text + "\": " + *problem);
        }
      },
      "NAME");
  return validator;
}

const CLI::Validator& QualifiedNameArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { cpm::ParseFileName(text, 0); }, "[U:]NAME");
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
