// cat: one file to standard output, binary or as text. NAME is a pattern
// that must select exactly one file. On a CBM DOS disk the pattern is
// matched against the names as ls shows them (volume/CbmFiles.h), and -t
// gives PETSCII text in the host's ASCII.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cbm/Files.h"
#include "cli/CbmDisk.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Trouble.h"
#include "cpm/Check.h"
#include "cpm/TextMode.h"

namespace cli {

namespace {

struct CatOptions {
  std::string Image;
  std::string Name;
  bool Text = false;
};

// The cast is needed because ostream writes char, while the disk code hands out bytes as
// std::uint8_t.
void Write(std::ostream& out, std::span<const std::uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file of a CBM DOS disk: its chain's bytes, or with -t its PETSCII text
// (the upper/lower-case set) as the host's, a LF for each CR.
int CatCbm(Context& context, const CatOptions& options, const cbm::Disk& disk) {
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  const auto selected = SelectCbm(context, options.Image, directory.Files, {options.Name});
  if (!selected) return kExitFailed;
  if (selected->size() > 1) {
    std::string names;
    for (const cbm::File* file : *selected) names += (names.empty() ? "" : ", ") + ShownCbm(*file);
    Report(context, options.Image,
           "\"" + options.Name + "\" selects " + std::to_string(selected->size()) + " files (" + names +
               "); cat shows one");
    return kExitFailed;
  }
  const cbm::File& file = *selected->front();
  const bool troubled = ReportCbmTrouble(context, options.Image, disk, cbm::Check(disk, directory), file,
                                         "given out as the image holds it");
  const std::vector<std::uint8_t> bytes = cbm::ReadFile(disk, file);
  if (options.Text) {
    const exchange::Converted text = exchange::PetsciiToHostText(bytes, cbm::Charset::UpperLower);
    ReportUnmatched(context, options.Image, ShownCbm(file), text.Missing, "\"?\"");
    Write(context.Out, text.Bytes);
  } else {
    Write(context.Out, bytes);
  }
  return troubled ? kExitFailed : kExitOk;
}

int RunCat(Context& context, const CatOptions& options) {
  std::optional<volume::EitherDisk> either = LoadEither(context, options.Image);
  if (!either) return kExitFailed;
  if (const auto* cbmDisk = std::get_if<cbm::Disk>(&*either)) return CatCbm(context, options, *cbmDisk);
  const std::optional<cpm::Disk> disk = std::move(std::get<cpm::Disk>(*either));
  const std::vector<cpm::File> files = cpm::Files(*disk);
  const auto selected = Select(context, options.Image, files, {options.Name});
  if (!selected) return SelectFailureStatus({options.Name});
  if (selected->size() > 1) {
    std::string names;
    for (const cpm::File* file : *selected) names += (names.empty() ? "" : ", ") + Shown(*file);
    Report(context, options.Image,
           "\"" + cpm::Printable(options.Name) + "\" selects " + std::to_string(selected->size()) + " files (" + names +
               "); cat shows one");
    return kExitFailed;
  }
  const cpm::File& file = *selected->front();
  // A damaged file is still given out, all the image holds of it, for a
  // rescue; the exit status says it is not whole.
  const bool troubled = ReportTrouble(context, options.Image, file, cpm::TroubleOf(*disk, cpm::Check(*disk), file),
                                      "given out as the image holds it");
  const cpm::ByteSink sink = [&context](std::span<const std::uint8_t> bytes) { Write(context.Out, bytes); };
  const std::vector<int> outside =
      options.Text ? cpm::ReadTextFile(*disk, file, sink) : cpm::ReadFile(*disk, file, sink);
  const bool zeros = ReportUnitsOutside(context, options.Image, file, outside);
  return troubled || zeros ? kExitFailed : kExitOk;
}

}  // namespace

Runner DefineCat(CLI::App& command) {
  auto options = std::make_shared<CatOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("NAME", options->Name, "[U:]NAME.TYP; * and ? may stand in it if it selects one file")
      ->required()
      ->check(PatternArgument());
  command.add_flag("-t,--text", options->Text, "Text: stop at the first 0x1A (^Z), turn CR LF into LF; on a CBM DOS disk, PETSCII to ASCII and CR to LF");
  return [options](Context& context) { return RunCat(context, *options); };
}

}  // namespace cli
