/*
 * Carries files between a CP/M disk and a CBM DOS disk, one function for each direction. Both
 * first refuse options that make no sense that way, then choose the source files and run one loop
 * that reads, names, converts and collects each file in memory. The destination is opened for
 * change only after that loop, and only if no file failed, so a refusal in the loop leaves it
 * untouched. ChosenCpm, WholeBytes and AcrossOptionsGiven also serve the copy between two CP/M
 * disks.
 */
#include "cli/CopyAcross.h"

#include <map>

#include "cbm/Files.h"
#include "cbm/Write.h"
#include "cli/CbmDisk.h"
#include "cli/Change.h"
#include "cli/Common.h"
#include "cli/Trouble.h"
#include "cpm/Write.h"
#include "exchange/Names.h"
#include "exchange/Text.h"
#include "text/Text.h"
#include "volume/ImageChange.h"
#include "volume/NewNames.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

// The quotation marks belong to the text: this is how a report shows the character put in place of
// one without a counterpart.
constexpr std::string_view kStandIn = "\"?\"";

// The status of a copy once its files are read, where it ends there: it
// is all or nothing, and there may be nothing to copy.
std::optional<int> EndBeforeTheChange(Context& context, const CopyOptions& options, bool failed, bool nothing) {
  // Failure is tested before emptiness: when every chosen file failed, the list is empty too, and
  // that must not pass as a success.
  if (failed) {
    Report(context, options.Destination, "not changed: no file is copied while one fails");
    return kExitFailed;
  }
  if (nothing) return kExitOk;
  return std::nullopt;
}

// Whether `name` (as `shownName` shows it) is no earlier file's of this
// copy; reports both where it is.
template <typename Name>
bool NameIsFree(Context& context, const CopyOptions& options, std::map<Name, std::string>& fromOf, const Name& name,
                const std::string& shown, const std::string& shownName) {
  // emplace leaves an existing entry alone, so on a clash `earlier` still holds the first file's
  // shown name for the message.
  const auto [earlier, added] = fromOf.emplace(name, shown);
  if (!added) {
    Report(context, options.Source,
           earlier->second + " and " + shown + " would both be " + shownName + " (--as names one file)");
  }
  return added;
}

// --as names one file only.
bool AsNamesOne(Context& context, const CopyOptions& options, std::size_t chosen) {
  // Without --as any number of files passes. With it only exactly one does, so a source without
  // files is refused here as well.
  if (options.As.empty() || chosen == 1) return true;
  Report(context, options.Source,
         "--as names one file, and the patterns select " + std::to_string(chosen) + "; nothing copied");
  return false;
}

// A name given in ASCII as the PETSCII name of a CBM DOS file: letters as
// the capitals the drive lists (0x41-0x5A), the characters both codes
// share as they are; nothing where a character has no counterpart.
std::optional<std::string> PetsciiName(const std::string& ascii) {
  std::string petscii;
  for (char c : ascii) {
    // Letters are made capitals before the lookup: 'b' (0x62) becomes 'B' (0x42).
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::optional<std::uint8_t> code = cbm::FromAscii(c, cbm::Charset::UpperGraphics);
    // One character without a counterpart rejects the whole name; unlike the text of a file, a
    // name gets no "?" in its place.
    if (!code) return std::nullopt;
    petscii += static_cast<char>(*code);
  }
  return petscii;
}

// `type` is empty or already in capitals, since DefineCopy converts it, so exact comparison is
// enough. A type that is given wins over -t: PRG with -t stays PRG, and only an empty type lets
// `text` decide.
cbm::FileType TypeNamed(const std::string& type, bool text) {
  if (type == "SEQ") return cbm::FileType::Seq;
  if (type == "USR") return cbm::FileType::Usr;
  if (type == "PRG") return cbm::FileType::Prg;
  return text ? cbm::FileType::Seq : cbm::FileType::Prg;
}

}  // namespace

// Tests CharsetName, not Charset, because Charset has a default and cannot show whether the option
// was given. With --as and -t the result is "--as, -t".
std::string AcrossOptionsGiven(const CopyOptions& options) {
  std::vector<std::string> given;
  if (!options.As.empty()) given.push_back("--as");
  if (!options.Type.empty()) given.push_back("--type");
  if (options.Text) given.push_back("-t");
  if (!options.CharsetName.empty()) given.push_back("--charset");
  std::string text;
  for (const std::string& option : given) text += (text.empty() ? "" : ", ") + option;
  return text;
}

std::optional<std::vector<const cpm::File*>> ChosenCpm(Context& context, const std::string& image,
                                                       const std::vector<cpm::File>& files,
                                                       const std::vector<std::string>& patterns) {
  if (!patterns.empty()) return Select(context, image, files, patterns);
  // These pointers refer to elements of `files`, so the caller must keep that vector alive and
  // unchanged while it uses them. A disk without files gives an empty list, which is different
  // from nothing.
  std::vector<const cpm::File*> chosen;
  for (const cpm::File& file : files) chosen.push_back(&file);
  return chosen;
}

std::optional<std::vector<std::uint8_t>> WholeBytes(Context& context, const std::string& image,
                                                    const cpm::Disk& disk, const std::vector<cpm::Finding>& findings,
                                                    const cpm::File& file) {
  // Trouble is looked for before any byte is read, so a damaged file ends here with its own
  // report. `findings` covers the whole disk; callers compute it once, ahead of their loop.
  if (ReportTrouble(context, image, file, cpm::TroubleOf(disk, findings, file), "not copied")) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size));
  const std::vector<int> outside = cpm::ReadFile(disk, file, [&bytes](std::span<const std::uint8_t> part) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  });
  // Units outside the data area were read as zeros, so the bytes gathered above are dropped
  // instead of being passed on as the file's content.
  if (ReportUnitsOutside(context, image, file, outside)) return std::nullopt;
  return bytes;
}

int CopyFromCbm(Context& context, const CopyOptions& options, const cbm::Disk& source) {
  if (!options.Type.empty()) {
    Report(context, options.Source, "--type gives the type of the files a CBM DOS disk gets; nothing copied");
    return kExitUsage;
  }
  const cbm::Directory directory = cbm::ReadDirectory(source);
  const auto chosen = SelectCbm(context, options.Source, directory.Files, options.Patterns);
  if (!chosen) return kExitFailed;
  if (!AsNamesOne(context, options, chosen->size())) return kExitFailed;
  const std::vector<cbm::Finding> findings = cbm::Check(source, directory);
  // A CBM DOS file has no user area to keep, so -1 (no -u) means user 0 here, not each file's own
  // area.
  const int user = options.User < 0 ? 0 : options.User;

  std::vector<cpm::FileToPut> copies;
  std::map<cpm::FileName, std::string> fromOf;
  bool failed = false;
  for (const cbm::File* file : *chosen) {
    const std::string shown = ShownCbm(*file);
    // A bad file is noted and the loop goes on, so one run reports the trouble of every chosen
    // file. `failed` then stops the copy after the loop.
    if (ReportCbmTrouble(context, options.Source, source, findings, *file, "not copied")) {
      failed = true;
      continue;
    }
    const std::string name = options.As.empty() ? exchange::CpmNameFor(file->Name, file->TypeCode) : options.As;
    if (const auto problem = volume::NewNameProblem(name)) {
      Report(context, options.Source, shown + ": \"" + cpm::Printable(name) + "\" is not a name put takes: " + *problem);
      failed = true;
      continue;
    }
    cpm::FileToPut copy{cpm::MakeFileName(user, name), cbm::ReadFile(source, *file)};
    if (options.Text) {
      // Conversion replaces the bytes in memory only. Characters without a counterpart are
      // reported but do not set `failed`, so the copy still goes ahead.
      exchange::Converted text = exchange::PetsciiToCpmText(copy.Bytes, options.Charset);
      ReportUnmatched(context, options.Source, shown, text.Missing, kStandIn);
      copy.Bytes = std::move(text.Bytes);
    }
    // All copies share one user area, so two source files clash as soon as their NAME.TYP is
    // equal, even where their CBM names differ.
    if (!NameIsFree(context, options, fromOf, copy.Name, shown, cpm::Printable(copy.Name.Qualified()))) {
      failed = true;
      continue;
    }
    copies.push_back(std::move(copy));
  }
  if (const auto status = EndBeforeTheChange(context, options, failed, copies.empty())) return *status;
  return RunChange(context, options.Destination, {options.ForceDamaged, " (-f replaces it)"}, [&](cpm::Disk& disk) {
    cpm::Put(disk, copies, options.Force, volume::NowStamp());
    return true;
  });
}

int CopyToCbm(Context& context, const CopyOptions& options, const cpm::Disk& source) {
  // User is -1 unless -u is given, so even -u 0 is refused. When both options are given, the
  // message names -f.
  if (options.User >= 0 || options.Force) {
    Report(context, options.Destination,
           std::string(options.Force ? "-f" : "-u") +
               ": a CBM DOS disk has no user areas, and copy replaces none of its files; nothing copied");
    return kExitUsage;
  }
  const std::vector<cpm::File> files = cpm::Files(source);
  const auto chosen = ChosenCpm(context, options.Source, files, options.Patterns);
  // The status depends on the patterns: one that is no CP/M pattern at all counts as a usage
  // error, not as a failed copy.
  if (!chosen) return SelectFailureStatus(options.Patterns);
  if (!AsNamesOne(context, options, chosen->size())) return kExitFailed;
  const std::vector<cpm::Finding> findings = cpm::Check(source);
  const cbm::FileType type = TypeNamed(options.Type, options.Text);

  std::vector<cbm::NewFile> copies;
  std::map<std::string, std::string> fromOf;
  bool failed = false;
  for (const cpm::File* file : *chosen) {
    const std::string shown = Shown(*file);
    std::optional<std::vector<std::uint8_t>> bytes = WholeBytes(context, options.Source, source, findings, *file);
    if (!bytes) {
      failed = true;
      continue;
    }
    // Only PetsciiName can yield nothing here, so the message below can quote options.As, which is
    // then never empty.
    const std::optional<std::string> name =
        options.As.empty() ? std::optional(exchange::CbmNameFor(file->Name.Name())) : PetsciiName(options.As);
    if (!name) {
      Report(context, options.Source, shown + ": \"" + options.As + "\" has characters PETSCII lacks");
      failed = true;
      continue;
    }
    if (const auto problem = cbm::NameProblem(*name)) {
      Report(context, options.Source, shown + ": " + text::Quoted(cbm::ShownName(*name)) + " is no CBM DOS name: " + *problem);
      failed = true;
      continue;
    }
    // The bytes are moved out, so `bytes` must not be used after this line; from here on the
    // content is in `copy`.
    cbm::NewFile copy{*name, type, std::move(*bytes)};
    if (options.Text) {
      exchange::Converted text = exchange::CpmTextToPetscii(copy.Bytes, options.Charset);
      // The graphics set has no lower-case letters, so the report adds that such a letter is
      // replaced by its capital and not by "?".
      ReportUnmatched(context, options.Source, shown, text.Missing,
                      options.Charset == cbm::Charset::UpperGraphics ? "\"?\" (a lower-case letter its capital)"
                                                                     : kStandIn);
      copy.Bytes = std::move(text.Bytes);
    }
    // The key is the PETSCII name alone. User areas are not part of it, so 0:A.TXT and 1:A.TXT
    // clash when copied together.
    if (!NameIsFree(context, options, fromOf, copy.Name, shown, text::Quoted(cbm::ShownName(copy.Name)))) {
      failed = true;
      continue;
    }
    copies.push_back(std::move(copy));
  }
  if (const auto status = EndBeforeTheChange(context, options, failed, copies.empty())) return *status;
  const volume::ChangeOutcome outcome =
      volume::ChangeCbmImage(context.Files, options.Destination, {nullptr, options.ForceDamaged}, [&](cbm::Disk& disk) {
        // All files are written within a single change, in the order they were chosen.
        for (const cbm::NewFile& copy : copies) cbm::Write(disk, copy);
        return true;
      });
  if (outcome.Why) ReportFailure(context, options.Destination, *outcome.Why, {options.ForceDamaged, ""});
  return outcome.Succeeded() ? kExitOk : kExitFailed;
}

}  // namespace cli
