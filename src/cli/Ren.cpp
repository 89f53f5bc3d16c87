// ren: gives one file another name. NEW without "U:" keeps the file in its
// own user area; with it, the file moves to that area.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"

namespace cli {

namespace {

struct RenOptions {
  std::string Image;
  std::string Old;
  std::string New;
  bool ForceDamaged = false;
};

int RunRen(Context& context, const RenOptions& options) {
  const cpm::FileName old = cpm::ParseFileName(options.Old, 0);
  // OLD has to be parsed first, because its user number is the default for NEW. OLD "3:A.TXT" with
  // NEW "B.TXT" stays in user 3; with NEW "0:B.TXT" it moves to user 0.
  const cpm::FileName to = cpm::ParseFileName(options.New, old.User);
  return RunChange(context, options.Image, {options.ForceDamaged, ""}, [&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    // The list stays in a named local because the pointer found here refers to one of its elements
    // and is used again by the rename below.
    const cpm::File* file = cpm::FindFile(files, old);
    if (file == nullptr) {
      Report(context, options.Image, "no file " + cpm::Printable(old.Qualified()));
      return false;
    }
    cpm::Rename(disk, *file, to);
    return true;
  });
}

}  // namespace

Runner DefineRen(CLI::App& command) {
  // The options added below write into these fields when the command line is parsed, after this
  // function has returned. The returned lambda shares ownership, so the fields still exist when
  // the command runs.
  auto options = std::make_shared<RenOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("OLD", options->Old, "[U:]NAME.TYP of the file; user 0 without U:")
      ->required()
      ->check(QualifiedNameArgument());
  command.add_option("NEW", options->New, "[U:]NAME.TYP it is to have; without U: its own user area")
      ->required()
      ->check(NewQualifiedNameArgument());
  AddForceDamaged(command, options->ForceDamaged);
  return [options](Context& context) { return RunRen(context, *options); };
}

}  // namespace cli
