// copy: files from one image onto another, of the same layout or of any
// other, as `get` and then `put` would move them: each file's bytes at its
// exact size, its name as put would take it (upper case), into its own
// user area or the one -u names, stamped with the time of the copy where
// the destination keeps stamps; attributes stay behind, as they do on the
// host. Without patterns every file of every user area is copied.
//
// Between a CBM DOS disk and a CP/M disk, either way, the files go across
// in the same one change (CopyAcross.cpp):
//   names    a CBM name becomes NAME.TYP by exchange::CpmNameFor (letters
//            and digits kept, cut to 8, the type from a ".XXX" ending or
//            the CBM type), into user 0 or the one -u names; NAME.TYP
//            becomes the PETSCII "NAME.TYP" (exchange::CbmNameFor), a SEQ
//            file with -t, a PRG file otherwise, or the type --type names.
//            --as names the one file copied. Two files that would get one
//            name are refused, both named.
//   bytes    exact: a PRG file keeps its two-byte load address as its
//            first bytes, both ways. With -t text is converted
//            (exchange/Text.h), PETSCII in the upper/lower-case set, or in
//            the upper-case/graphics set with --charset graphics; the
//            characters without a counterpart are reported (how many, the
//            first few), the copy goes ahead with "?" for them.
//   onto a CBM DOS disk  blocks as its drive takes them (cbm/Write.h),
//            under the lock and saved as every change is; a name taken
//            there is refused (no -f), as is -u.
// Between two CBM DOS disks nothing is copied.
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
#include "cli/CopyAcross.h"
#include "cli/Common.h"
#include "cli/Trouble.h"
#include "cpm/Check.h"
#include "cpm/Write.h"
#include "volume/NewNames.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

// The files the patterns choose, read from the source, or nothing once
// every reason is reported.
std::optional<std::vector<cpm::FileToPut>> ReadChosen(Context& context, const CopyOptions& options,
                                                    const cpm::Disk& source) {
  const std::vector<cpm::File> files = cpm::Files(source);
  const std::optional<std::vector<const cpm::File*>> chosen =
      ChosenCpm(context, options.Source, files, options.Patterns);
  if (!chosen) return std::nullopt;
  std::vector<cpm::FileToPut> copies;
  std::map<cpm::FileName, std::string> fromOf;
  bool failed = false;
  const std::vector<cpm::Finding> findings = cpm::Check(source);
  for (const cpm::File* file : *chosen) {
    std::optional<std::vector<std::uint8_t>> bytes = WholeBytes(context, options.Source, source, findings, *file);
    if (!bytes) {
      failed = true;
      continue;
    }
    const std::string name = file->Name.Name();
    if (const auto problem = volume::NewNameProblem(name)) {
      Report(context, options.Source, Shown(*file) + ": not a name put takes: " + *problem);
      failed = true;
      continue;
    }
    cpm::FileToPut copy{cpm::MakeFileName(options.User < 0 ? file->Name.User : options.User, name), std::move(*bytes)};
    if (const auto [earlier, added] = fromOf.emplace(copy.Name, Shown(*file)); !added) {
      Report(context, options.Source,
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

int CopyCpm(Context& context, const CopyOptions& options, const cpm::Disk& source) {
  const std::optional<std::vector<cpm::FileToPut>> copies = ReadChosen(context, options, source);
  if (!copies) return SelectFailureStatus(options.Patterns);
  if (copies->empty()) return kExitOk;
  return RunChange(context, options.Destination, {options.ForceDamaged, " (-f replaces it)"}, [&](cpm::Disk& disk) {
    cpm::Put(disk, *copies, options.Force, volume::NowStamp());
    return true;
  });
}

int RunCopy(Context& context, const CopyOptions& options) {
  std::optional<volume::EitherDisk> source = LoadEither(context, options.Source);
  if (!source) return kExitFailed;
  // The destination is read here only to tell which file system it holds;
  // the change reads it again under its lock and says what keeps it from
  // being changed.
  const volume::Result<volume::EitherDisk> destination =
      volume::ReadEitherDisk(context.Files, options.Destination, context.Format);
  const bool toCbm = destination && std::holds_alternative<cbm::Disk>(*destination);
  if (const auto* cbmSource = std::get_if<cbm::Disk>(&*source)) {
    if (toCbm) {
      Report(context, options.Destination,
             "a CBM DOS disk, as " + options.Source + " is: copy goes between a CBM DOS disk and a CP/M disk");
      return kExitFailed;
    }
    return CopyFromCbm(context, options, *cbmSource);
  }
  const cpm::Disk& cpmSource = std::get<cpm::Disk>(*source);
  if (toCbm) return CopyToCbm(context, options, cpmSource);
  if (const std::string across = AcrossOptionsGiven(options); !across.empty()) {
    Report(context, options.Destination,
           across + ": for a copy between a CBM DOS disk and a CP/M disk; both are CP/M disks here");
    return kExitUsage;
  }
  return CopyCpm(context, options, cpmSource);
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
      "[U:]NAME.TYP with * and ?, any case; user 0 without U:; on a CBM DOS disk the names as ls shows them. "
      "Without patterns every file of every user");
  command.add_option("DESTINATION", options->Destination, "The image to copy onto, the last argument; required");
  command.formatter(std::make_shared<CopyUsage>());
  command.add_option("-u,--user", options->User, "The user area of every copy, 0 to 15 (default: each file's own)")
      ->check(CLI::Range(0, 15));
  command.add_flag("-f,--force", options->Force, "Replace files of the same names on the destination");
  AddForceDamaged(command, options->ForceDamaged);
  command.add_option("--as", options->As,
                     "Across: the name of the one file copied (a CP/M NAME.TYP, or up to 16 characters of a CBM "
                     "DOS name)");
  command.add_option("--type", options->Type, "Onto a CBM DOS disk: the type of its files (default: SEQ with -t, else PRG)")
      ->check(CLI::IsMember({"SEQ", "PRG", "USR"}, CLI::ignore_case))
      ->transform([](std::string type) {
        for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return type;
      });
  command.add_flag("-t,--text", options->Text,
                   "Across: convert text, PETSCII (CR) to CP/M's ASCII (CR LF, ^Z at the end) or back");
  command
      .add_option("--charset", options->CharsetName,
                  "With -t: the C64 character set the PETSCII text is in, upper-lower (default) or graphics "
                  "(upper case and graphics)")
      ->check(CLI::IsMember({"upper-lower", "graphics"}));
  command.callback([options, patterns] {
    options->Charset = options->CharsetName == "graphics" ? cbm::Charset::UpperGraphics : cbm::Charset::UpperLower;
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
