// copy: files from one image onto another, of the same layout or of any
// other, as `get` and then `put` would move them: each file's bytes at its
// exact size, its name as put would take it (upper case), into its own
// user area or the one -u names, stamped with the time of the copy where
// the destination keeps stamps; attributes stay behind, as they do on the
// host. Without patterns every file of every user area is copied.
//
// The destination changes in one change, all or nothing: a pattern that
// selects nothing, a file whose bytes the source does not hold (units
// outside its data area, damage that check finds in its entries, sectors
// the drive could not read), a name that put would refuse, two files that
// would get one name, a name taken there (without -f) or read-only, or too
// little room, and nothing is written.
#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Trouble.h"
#include "cpm/Check.h"
#include "cpm/Write.h"
#include "volume/NewNames.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

struct CopyOptions {
  std::string Source;
  std::vector<std::string> Patterns;
  std::string Destination;
  int User = -1;  // -1: each file's own user area
  bool Force = false;
  bool ForceDamaged = false;
};

// The files the patterns choose, read from the source, or nothing once
// every reason is reported.
std::optional<std::vector<cpm::FileToPut>> ReadChosen(Context& context, const CopyOptions& options) {
  const std::string& source = options.Source;
  const std::vector<std::string>& patterns = options.Patterns;
  const std::optional<cpm::Disk> disk = LoadDisk(context, source);
  if (!disk) return std::nullopt;
  const std::vector<cpm::File> files = cpm::Files(*disk);
  std::vector<const cpm::File*> chosen;
  if (patterns.empty()) {
    for (const cpm::File& file : files) chosen.push_back(&file);
  } else {
    auto selected = Select(context, source, files, patterns);
    if (!selected) return std::nullopt;
    chosen = std::move(*selected);
  }

  std::vector<cpm::FileToPut> copies;
  std::map<cpm::FileName, std::string> fromOf;
  bool failed = false;
  const std::vector<cpm::Finding> findings = cpm::Check(*disk);
  for (const cpm::File* file : chosen) {
    if (ReportTrouble(context, source, *file, cpm::TroubleOf(*disk, findings, *file), "not copied")) {
      failed = true;
      continue;
    }
    const std::string name = file->Name.Name();
    if (const auto problem = volume::NewNameProblem(name)) {
      Report(context, source, Shown(*file) + ": not a name put takes: " + *problem);
      failed = true;
      continue;
    }
    cpm::FileToPut copy{cpm::MakeFileName(options.User < 0 ? file->Name.User : options.User, name), {}};
    copy.Bytes.reserve(static_cast<std::size_t>(file->Size));
    const std::vector<int> outside = cpm::ReadFile(*disk, *file, [&copy](std::span<const std::uint8_t> bytes) {
      copy.Bytes.insert(copy.Bytes.end(), bytes.begin(), bytes.end());
    });
    if (ReportUnitsOutside(context, source, *file, outside)) {
      failed = true;
      continue;
    }
    if (const auto [earlier, added] = fromOf.emplace(copy.Name, Shown(*file)); !added) {
      Report(context, source,
             earlier->second + " and " + Shown(*file) + " would both be " + cpm::Printable(copy.Name.Qualified()));
      failed = true;
      continue;
    }
    copies.push_back(std::move(copy));
  }
  if (failed) {
    Report(context, options.Destination, "not changed: no file is copied while one fails");
    return std::nullopt;
  }
  return copies;
}

int RunCopy(Context& context, const CopyOptions& options) {
  const std::optional<std::vector<cpm::FileToPut>> copies = ReadChosen(context, options);
  if (!copies) return kExitFailed;
  if (copies->empty()) return kExitOk;
  return RunChange(context, options.Destination, {options.ForceDamaged, " (-f replaces it)"}, [&](cpm::Disk& disk) {
    cpm::Put(disk, *copies, options.Force, volume::NowStamp());
    return true;
  });
}

// The usage line as the arguments are taken: DESTINATION is not optional,
// though CLI11, which is not told it is required, puts it in brackets.
class CopyUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string optional = "[DESTINATION]";
    if (const auto at = usage.find(optional); at != std::string::npos)
      usage.replace(at, optional.size(), "DESTINATION");
    return usage;
  }
};

}  // namespace

Runner DefineCopy(CLI::App& command) {
  auto options = std::make_shared<CopyOptions>();
  command.add_option("SOURCE", options->Source, "The image to copy from")->required();
  // CLI11 gives every argument after SOURCE to PATTERN, however they are
  // declared; the last of them is DESTINATION, taken off after parsing.
  CLI::Option* patterns = command.add_option(
      "PATTERN", options->Patterns,
      "[U:]NAME.TYP with * and ?, any case; user 0 without U:. Without patterns every file of every user");
  command.add_option("DESTINATION", options->Destination, "The image to copy onto, the last argument; required");
  command.formatter(std::make_shared<CopyUsage>());
  command.add_option("-u,--user", options->User, "The user area of every copy, 0 to 15 (default: each file's own)")
      ->check(CLI::Range(0, 15));
  command.add_flag("-f,--force", options->Force, "Replace files of the same names on the destination");
  AddForceDamaged(command, options->ForceDamaged);
  command.callback([options, patterns] {
    if (options->Destination.empty()) {
      if (options->Patterns.empty()) throw CLI::RequiredError("DESTINATION");
      options->Destination = options->Patterns.back();
      options->Patterns.pop_back();
    }
    for (const std::string& pattern : options->Patterns) {
      std::string text = pattern;
      if (const std::string problem = PatternArgument()(text); !problem.empty()) {
        throw CLI::ValidationError(patterns->get_name(), problem);
      }
    }
  });
  return [options](Context& context) { return RunCopy(context, *options); };
}

}  // namespace cli
