#include "cli/Common.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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

std::optional<cpm::Disk> LoadDirectory(Context& context, const std::string& path) {
  try {
    platform::FileStart start = platform::ReadFileStart(context.Files, path, cpm::DirectoryEnd(), cpm::LongestImage());
    // A layout told by bytes further in (a D81's CBM header in the middle
    // of the disk) needs more of an image of its size.
    if (const std::size_t needed = cpm::DirectoryEnd(start.Size);
        needed > start.Bytes.size() && start.Bytes.size() < start.Size) {
      start = platform::ReadFileStart(context.Files, path, needed, cpm::LongestImage());
    }
    return cpm::Disk::LoadDirectory(std::move(start.Bytes), start.Size, context.Format);
  } catch (const platform::FileError& error) {
    Report(context, path, error.what());
  } catch (const cpm::ImageError& error) {
    Report(context, path, error.what());
  }
  return std::nullopt;
}

std::string ImageKindsText() { return text::ListedWithOr(cpm::ImageKinds()); }

std::string ShownFinding(const cpm::Finding& finding) {
  return finding.Damage ? finding.Text : finding.Text + " (unusual, no damage: changes go ahead)";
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
