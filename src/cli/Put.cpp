// put: copies host files onto an image.
//
// Each FILE becomes NAME.TYP in user area USER: its host name upper-cased,
// or --as NAME for a single file. A host name that is no CP/M name is
// refused with the reason. All host files are read before the image is
// locked; a put is all or nothing: when a file cannot be read or named,
// two files would get one name, a name is taken (without -f) or read-only,
// or the files do not fit, nothing is written. On a disk that keeps time
// stamps, each entry written is stamped with the time of the put; -p gives
// the update stamps the host files' modification times instead.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/TextMode.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/FileStatus.h"
#include "platform/WholeFile.h"
#include "volume/NewNames.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

struct PutOptions {
  std::string Image;
  int User = 0;
  bool Text = false;
  bool Force = false;
  bool Preserve = false;
  bool ForceDamaged = false;
  std::string As;
  std::vector<std::string> Files;
};

// The file read and named (with -p its update stamp the host file's
// modification time), or nothing once Report has said why not. It is
// read before its name is looked at, so that a folder is called a folder,
// whatever its name.
std::optional<cpm::FileToPut> ReadHostFile(Context& context, const PutOptions& options, const std::string& path) {
  try {
    std::vector<std::uint8_t> bytes = platform::ReadFileUpTo(context.Files, path, image::LongestImage());
    const std::string name = options.As.empty() ? std::filesystem::path(path).filename().string() : options.As;
    if (const auto problem = volume::NewNameProblem(name)) {
      Report(context, options.Image, path + ": not a CP/M name: " + *problem + " (--as NAME.TYP gives it one)");
      return std::nullopt;
    }
    if (bytes.size() > image::LongestImage()) {
      Report(context, options.Image,
             path + ": larger than any disk image (" + std::to_string(image::LongestImage()) + " bytes)");
      return std::nullopt;
    }
    if (options.Text) bytes = cpm::EncodeText(bytes);
    cpm::FileToPut file{cpm::MakeFileName(options.User, name), std::move(bytes)};
    if (options.Preserve) file.Updated = volume::StampOfTime(context.Files.StatusOf(path).ModifiedSeconds());
    return file;
  } catch (const platform::FileError& error) {
    Report(context, options.Image, error.what());
  }
  return std::nullopt;
}

// Every host file read, or nothing once every failure is reported.
std::optional<std::vector<cpm::FileToPut>> ReadHostFiles(Context& context, const PutOptions& options) {
  std::vector<cpm::FileToPut> files;
  std::map<cpm::FileName, std::string> pathOf;
  bool failed = false;
  for (const std::string& path : options.Files) {
    std::optional<cpm::FileToPut> file = ReadHostFile(context, options, path);
    if (!file) {
      failed = true;
      continue;
    }
    if (const auto [earlier, added] = pathOf.emplace(file->Name, path); !added) {
      Report(context, options.Image,
             earlier->second + " and " + path + " would both be " + cpm::Printable(file->Name.Qualified()));
      failed = true;
      continue;
    }
    files.push_back(std::move(*file));
  }
  if (!failed) return files;
  if (options.Files.size() > 1) Report(context, options.Image, "not changed: no file is put while one fails");
  return std::nullopt;
}

int RunPut(Context& context, const PutOptions& options) {
  const std::optional<std::vector<cpm::FileToPut>> files = ReadHostFiles(context, options);
  if (!files) return kExitFailed;
  return RunChange(context, options.Image, {options.ForceDamaged, " (-f replaces it)"}, [&](cpm::Disk& disk) {
    cpm::Put(disk, *files, options.Force, volume::NowStamp());
    return true;
  });
}

}  // namespace

Runner DefinePut(CLI::App& command) {
  auto options = std::make_shared<PutOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("FILE", options->Files, "Host files; each becomes NAME.TYP, its name upper-cased")->required();
  command.add_option("-u,--user", options->User, "The user area, 0 to 15 (default 0)")->check(CLI::Range(0, 15));
  command.add_flag("-t,--text", options->Text, "Text: each LF without a CR before it becomes CR LF, ^Z ends it");
  command.add_flag("-f,--force", options->Force, "Replace files of the same names");
  command.add_flag("-p,--preserve", options->Preserve,
                   "Stamp each file's update with the host file's modification time, not the time of the put "
                   "(on disks that keep stamps)");
  command.add_option("--as", options->As, "The CP/M name NAME.TYP of the one FILE, in place of its host name")
      ->check(NameArgument());
  AddForceDamaged(command, options->ForceDamaged);
  command.callback([options] {
    if (!options->As.empty() && options->Files.size() > 1) throw CLI::ValidationError("--as names one FILE only");
  });
  return [options](Context& context) { return RunPut(context, *options); };
}

}  // namespace cli
