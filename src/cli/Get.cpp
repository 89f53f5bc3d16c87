// get: writes files of an image into a folder of the host.
//
// From a CBM DOS disk every file (or those the patterns select, matched
// against the names as ls shows them) goes into DIR as NAME.TYPE, named as
// volume/CbmFiles.h writes down: "/" and characters without a shown
// counterpart as "_", a second file of one host name numbered
// ("NAME_2.TYPE"); each file written under another name than its shown
// one is reported with it. A PRG file keeps its load address as its first
// two bytes. -t gives PETSCII text in the host's ASCII, a LF for each CR;
// -p has no stamps to give.
//
// With patterns, the files they select go into DIR itself; without, every
// file of every user area goes out, user 0 into DIR and user N into DIR/N/,
// so that equal names of different user areas never meet. A pattern that
// selects nothing stops the command before anything is written. DIR and
// the folders above it are made when missing; a user folder must be a
// folder of its own (not a symbolic link), so that nothing lands outside
// DIR.
//
// A host file is named after the CP/M file, "NAME.TYP" as the directory
// holds it (7-bit characters, no dot when the type is empty). A name the
// host would not take as a plain file name is refused for that file, and
// so is a second file that would land on a name this command has already
// written, even with -f; the other files are still written. Each file is
// written as a new file that takes its name only once whole (without a
// name until then, where the system allows); an existing file is
// replaced only with -f. With -p a file the disk keeps stamps for gets
// its update stamp as its modification time, and its access stamp, where
// the label says the disk keeps those, as its access time, as cpmcp -p
// gives them.
#include <algorithm>
#include <CLI/CLI.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cbm/Files.h"
#include "cbm/Petscii.h"
#include "cli/CbmDisk.h"
#include "cli/Commands.h"
#include "exchange/Text.h"
#include "volume/CbmFiles.h"
#include "cli/Common.h"
#include "cli/Trouble.h"
#include "cpm/Check.h"
#include "volume/Stamps.h"
#include "cpm/Cpm3.h"
#include "cpm/TextMode.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/Folders.h"
#include "platform/WholeFile.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

struct GetOptions {
  std::string Image;
  std::string Folder = ".";
  bool Text = false;
  bool Force = false;
  bool Preserve = false;
  bool LowerCase = false;
  std::vector<std::string> Patterns;
};

struct Target {
  const cpm::File* File;
  std::string Folder;
};

std::string Joined(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Writes the file's bytes, or its text, into `out`; returns the units
// outside the data area that were read as zeros. What no unit holds of a
// file (an extent that is not there) becomes a hole of the host file, so
// that a fault in an entry never costs the host more than the image holds;
// a file that ends in one gets its last byte written.
std::vector<int> WriteContent(const cpm::Disk& disk, const cpm::File& file, bool text, platform::File& out) {
  std::int64_t position = 0;
  std::int64_t written = 0;
  const cpm::ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
    out.Write(bytes.data(), bytes.size());
    position += static_cast<std::int64_t>(bytes.size());
    written = position;
  };
  if (text) return cpm::ReadTextFile(disk, file, sink);
  const std::vector<int> outside = cpm::ReadFile(disk, file, sink, [&](std::int64_t length) {
    position += length;
    out.Seek(position);
  });
  if (position > written) {
    constexpr std::uint8_t kZero = 0;
    out.Seek(position - 1);
    out.Write(&kZero, 1);
  }
  return outside;
}

std::vector<Target> Targets(const GetOptions& options, const std::vector<const cpm::File*>& chosen) {
  std::vector<Target> targets;
  for (const cpm::File* file : chosen) {
    const bool ownFolder = options.Patterns.empty() && file->Name.User != 0;
    targets.push_back({file, ownFolder ? Joined(options.Folder, std::to_string(file->Name.User)) : options.Folder});
  }
  return targets;
}

// Writes the targets of one command, one by one, remembering the host
// files written and the user folders made.
class Writer {
 public:
  Writer(Context& context, const GetOptions& options, const cpm::Disk& disk)
      : context_(context), options_(options), disk_(disk), findings_(cpm::Check(disk)) {
    const std::optional<cpm::Label> label = cpm::FindLabel(disk);
    accessStamps_ = label && label->AccessStamps();
    folderProblems_[options.Folder] = "";
  }

  // Returns whether the file was written whole.
  bool Write(const Target& target) {
    const cpm::File& file = *target.File;
    const std::string shown = Shown(file);
    std::string name = file.Name.Name();
    if (options_.LowerCase) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    if (const auto problem = platform::PlainFileNameProblem(name)) return Fail(shown + ": not written: " + *problem);
    const std::string path = Joined(target.Folder, name);
    if (const auto earlier = written_.find(path); earlier != written_.end()) {
      return Fail(shown + ": not written: " + earlier->second + " goes to " + path + " in this command");
    }
    written_.emplace(path, shown);
    if (const std::string& problem = FolderProblem(target.Folder); !problem.empty())
      return Fail(shown + ": " + problem);
    try {
      std::vector<int> outside;
      platform::WriteFileAtomically(context_.Files, path, {.Replace = options_.Force}, [&](platform::File& out) {
        outside = WriteContent(disk_, file, options_.Text, out);
      });
      if (options_.Preserve && file.UpdateStamp) {
        const bool accessStamp = file.FirstStamp && accessStamps_;
        context_.Files.SetFileTimes(path,
                                    accessStamp ? std::optional(volume::TimeOfStamp(*file.FirstStamp)) : std::nullopt,
                                    volume::TimeOfStamp(*file.UpdateStamp));
      }
      // A damaged file is written all the same, all the image holds of
      // it, for a rescue; the exit status says it is not whole.
      const bool troubled = ReportTrouble(context_, options_.Image, file, cpm::TroubleOf(disk_, findings_, file),
                                          "written as the image holds it");
      const bool zeros = ReportUnitsOutside(context_, options_.Image, file, outside);
      return !troubled && !zeros;
    } catch (const platform::FileError& error) {
      const bool exists = error.ErrorNumber() == EEXIST && !options_.Force;
      return Fail(shown + ": " + error.what() + (exists ? " (-f replaces it)" : ""));
    }
  }

 private:
  bool Fail(const std::string& what) {
    Report(context_, options_.Image, what);
    return false;
  }

  // Makes a user folder the first time it is needed; why it cannot be
  // made, or nothing.
  const std::string& FolderProblem(const std::string& folder) {
    if (!folderProblems_.contains(folder)) {
      try {
        context_.Files.MakeFolder(folder);
        folderProblems_[folder] = "";
      } catch (const platform::FileError& error) {
        folderProblems_[folder] = error.what();
      }
    }
    return folderProblems_[folder];
  }

  Context& context_;
  const GetOptions& options_;
  const cpm::Disk& disk_;
  const std::vector<cpm::Finding> findings_;
  bool accessStamps_ = false;                          // the first stamp tells when a file was last read
  std::map<std::string, std::string> written_;         // host path -> the file this command put there
  std::map<std::string, std::string> folderProblems_;  // folder -> why it could not be made, or ""
};

// The files of a CBM DOS disk, each as NAME.TYPE in DIR
// (volume/CbmFiles.h); a file whose host name is not its name as ls shows
// it and its type is reported with the name it was written as.
int GetCbm(Context& context, const GetOptions& options, const cbm::Disk& disk) {
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  const auto chosen = SelectCbm(context, options.Image, directory.Files, options.Patterns);
  if (!chosen) return kExitFailed;
  if (chosen->empty()) return kExitOk;
  try {
    platform::MakeFolders(context.Files, options.Folder);
  } catch (const platform::FileError& error) {
    Report(context, options.Image, error.what());
    return kExitFailed;
  }
  const std::vector<cbm::Finding> findings = cbm::Check(disk, directory);
  const std::vector<std::string> names = volume::CbmHostNames(*chosen);
  int status = kExitOk;
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    const cbm::File& file = *(*chosen)[i];
    const std::string shown = ShownCbm(file);
    const std::string path = Joined(options.Folder, names[i]);
    std::vector<std::uint8_t> bytes = cbm::ReadFile(disk, file);
    if (options.Text) {
      exchange::Converted text = exchange::PetsciiToHostText(bytes, cbm::Charset::UpperLower);
      ReportUnmatched(context, options.Image, shown, text.Missing, "\"?\"");
      bytes = std::move(text.Bytes);
    }
    try {
      platform::WriteFileAtomically(context.Files, path, {.Replace = options.Force},
                                    [&](platform::File& out) { out.Write(bytes.data(), bytes.size()); });
    } catch (const platform::FileError& error) {
      const bool exists = error.ErrorNumber() == EEXIST && !options.Force;
      Report(context, options.Image, shown + ": " + error.what() + (exists ? " (-f replaces it)" : ""));
      status = kExitFailed;
      continue;
    }
    if (names[i] != cbm::ShownName(file.Name) + "." + std::string(file.Type())) {
      Report(context, options.Image, shown + " written as " + names[i]);
    }
    if (ReportCbmTrouble(context, options.Image, disk, findings, file, "written as the image holds it")) {
      status = kExitFailed;
    }
  }
  return status;
}

int RunGet(Context& context, const GetOptions& options) {
  std::optional<volume::EitherDisk> either = LoadEither(context, options.Image);
  if (!either) return kExitFailed;
  if (const auto* cbmDisk = std::get_if<cbm::Disk>(&*either)) return GetCbm(context, options, *cbmDisk);
  const std::optional<cpm::Disk> disk = std::move(std::get<cpm::Disk>(*either));
  const std::vector<cpm::File> files = cpm::Files(*disk);

  std::vector<const cpm::File*> chosen;
  if (options.Patterns.empty()) {
    for (const cpm::File& file : files) chosen.push_back(&file);
  } else {
    auto selected = Select(context, options.Image, files, options.Patterns);
    if (!selected) return SelectFailureStatus(options.Patterns);
    chosen = std::move(*selected);
  }
  if (chosen.empty()) return kExitOk;

  try {
    platform::MakeFolders(context.Files, options.Folder);
  } catch (const platform::FileError& error) {
    Report(context, options.Image, error.what());
    return kExitFailed;
  }
  Writer writer(context, options, *disk);
  int status = kExitOk;
  for (const Target& target : Targets(options, chosen)) {
    if (!writer.Write(target)) status = kExitFailed;
  }
  return status;
}

}  // namespace

Runner DefineGet(CLI::App& command) {
  auto options = std::make_shared<GetOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command
      .add_option("PATTERN", options->Patterns,
                  "[U:]NAME.TYP with * and ?, any case; U is 0 to 15, user 0 without it. "
                  "Without patterns every file of every user: user 0 into DIR, user N into DIR/N/")
      ->check(PatternArgument());
  command.add_option("-d,--dir", options->Folder, "The folder to write into (default: the working directory)");
  command.add_flag("-t,--text", options->Text, "Text: stop at the first 0x1A (^Z), turn CR LF into LF; on a CBM DOS disk, PETSCII to ASCII and CR to LF");
  command.add_flag("-f,--force", options->Force, "Replace host files that exist");
  command.add_flag("--lower-case", options->LowerCase,
                   "Name the files in lower case (notes.txt), as cpmtools and the system's 8.3 file systems do");
  command.add_flag("-p,--preserve", options->Preserve,
                   "Give each host file the time of the file's update stamp, where the disk keeps stamps");
  return [options](Context& context) { return RunGet(context, *options); };
}

}  // namespace cli
