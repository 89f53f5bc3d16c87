/*
 * Holds what the commands share: loading an image, wording messages, validating arguments and
 * choosing CP/M files by pattern. Arguments are checked twice. The validators run while the
 * command line is parsed, before any image is read, so PatternArgument accepts what either kind of
 * disk could take. Select then parses the patterns again once the disk is known to be CP/M, and
 * SelectFailureStatus tells a bad pattern from one that matched nothing.
 */
#include "cli/Common.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>
#include <ostream>

#include "image/Layouts.h"
#include "text/Text.h"
#include "volume/NewNames.h"

namespace cli {

void Report(Context& context, std::string_view image, std::string_view what) {
  context.Err << "morvak-cli: " << image << ": " << what << '\n';
}

// The reason is reported here, so a caller need only test the optional and return its failure
// status. The three loaders below work the same way.
std::optional<cpm::Disk> LoadDisk(Context& context, const std::string& path) {
  volume::Result<cpm::Disk> disk = volume::ReadDisk(context.Files, path, context.Format);
  if (!disk) Report(context, path, disk.Why().Text);
  return disk.Take();
}

// The reader belongs to the caller and can serve many images in turn; check keeps one for each of
// its workers.
std::optional<cpm::Disk> LoadListing(Context& context, volume::ListingReader& reader, const std::string& path) {
  volume::Result<cpm::Disk> disk = reader.Read(context.Files, path, context.Format);
  if (!disk) Report(context, path, disk.Why().Text);
  return disk.Take();
}

std::optional<volume::EitherDisk> LoadEither(Context& context, const std::string& path) {
  volume::Result<volume::EitherDisk> disk = volume::ReadEitherDisk(context.Files, path, context.Format);
  if (!disk) Report(context, path, disk.Why().Text);
  return disk.Take();
}

std::optional<volume::EitherDisk> LoadEitherListing(Context& context, volume::ListingReader& reader,
                                                    const std::string& path) {
  volume::Result<volume::EitherDisk> disk = volume::ReadEitherListing(reader, context.Files, path, context.Format);
  if (!disk) Report(context, path, disk.Why().Text);
  return disk.Take();
}

std::string ImageKindsText() { return text::ListedWithOr(image::ImageKinds()); }

// Damage is tested first, so a finding that is both damage and lost data gets no note that changes
// go ahead.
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
  // True lets the command exit with a failure although the bytes, zeros included, were given out.
  return true;
}

// Each maximum is taken on its own, so the three may come from different layouts and need not
// describe any one disk.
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
  // The lambda captures copies, since the validator is used after this function has returned.
  return CLI::Validator(
      [first, range, what](std::string& text) -> std::string {
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // "12x" stops at the x and an empty text has no digits, so both are refused here. A number
        // too long for long long is read to its last digit, passes this test and gets the range
        // message below.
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

// Throws PatternError for a name volume::NewNameProblem refuses.
void RefuseNewName(std::string_view text, std::string_view name) {
  // `text` is the argument as typed and `name` the part under test, so the message quotes what the
  // user wrote.
  if (const auto problem = volume::NewNameProblem(name)) {
    throw cpm::PatternError("bad name \"" + std::string(text) + "\": " + *problem);
  }
}

// A validator whose `parse` throws PatternError with the reason.
CLI::Validator Validating(void (*parse)(const std::string&), const char* what) {
  // `parse` is a plain function pointer, so only lambdas without captures fit.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return {};
        } catch (const cpm::PatternError& error) {
          // The exception ends here and its text becomes the validator's answer, which CLI11
          // reports as a usage error. Exceptions of other types pass through.
          return error.what();
        }
      },
      what);
}

}  // namespace

namespace {

// The longest CBM DOS pattern: a name of 16 and ".TYPE".
constexpr std::size_t kLongestCbmPattern = 21;

// Printable ASCII only, 0x20 to 0x7E. Bytes from 0x80 up fail whether char is signed or not. A
// text with a colon is left to the CP/M parser, which knows the user area prefix.
bool CbmPattern(std::string_view text) {
  if (text.empty() || text.size() > kLongestCbmPattern) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != ':'; });
}

bool CpmPattern(std::string_view text) {
  try {
    cpm::Pattern::Parse(text);
    return true;
  } catch (const cpm::PatternError&) {
    return false;
  }
}

}  // namespace

const CLI::Validator& PatternArgument() {
  static const CLI::Validator validator = Validating(
      [](const std::string& text) {
        // What passes as a CBM pattern may still be no CP/M pattern. When neither fits, the user
        // sees the CP/M parser's reason.
        if (!CbmPattern(text)) cpm::Pattern::Parse(text);
      },
      "PATTERN");
  return validator;
}

const CLI::Validator& CpmPatternArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { cpm::Pattern::Parse(text); }, "PATTERN");
  return validator;
}

// If all patterns parse, the failure was that one matched nothing, an ordinary failure. If one
// does not parse, the command line was wrong for this disk.
int SelectFailureStatus(const std::vector<std::string>& patterns) {
  return std::all_of(patterns.begin(), patterns.end(), CpmPattern) ? kExitFailed : kExitUsage;
}

const CLI::Validator& NameArgument() {
  static const CLI::Validator validator =
      Validating([](const std::string& text) { RefuseNewName(text, text); }, "NAME");
  return validator;
}

const CLI::Validator& QualifiedNameArgument() {
  // The parsed name is dropped; only whether parsing throws matters.
  static const CLI::Validator validator =
      Validating([](const std::string& text) { cpm::ParseFileName(text, 0); }, "[U:]NAME");
  return validator;
}

const CLI::Validator& NewQualifiedNameArgument() {
  static const CLI::Validator validator = Validating(
      [](const std::string& text) {
        // Parsing comes first, so the prefix is known to be good before it is cut off. For
        // "2:NEW.TXT" the colon is at 1 and "NEW.TXT" goes to the stricter test for new names.
        cpm::ParseFileName(text, 0);
        const auto colon = text.find(':');
        RefuseNewName(text, colon == std::string::npos ? text : text.substr(colon + 1));
      },
      "[U:]NAME");
  return validator;
}

// Unlike SelectCbm, an empty pattern list selects nothing here and returns an empty vector.
std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns) {
  std::vector<bool> selected(files.size(), false);
  bool allMatched = true;
  for (const std::string& text : patterns) {
    if (!CpmPattern(text)) {
      try {
        // Parsed again only to get the reason out of the exception. The loop then goes on, so
        // later patterns are reported too.
        cpm::Pattern::Parse(text);
      } catch (const cpm::PatternError& error) {
        Report(context, image, std::string(error.what()) + " (on a CP/M disk)");
      }
      allMatched = false;
      continue;
    }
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
    // These point into `files`, so the caller must keep that vector alive and unchanged while
    // using them.
    if (selected[i]) chosen.push_back(&files[i]);
  }
  return chosen;
}

}  // namespace cli
