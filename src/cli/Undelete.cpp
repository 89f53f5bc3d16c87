// undelete: brings back a removed file, into user area 0 unless [U:]
// says another: a removal leaves no user number on this format. Where
// several removed files of the name are left (ls --deleted numbers them by
// the entry each starts at), --entry N says which.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"

namespace cli {

namespace {

struct UndeleteOptions {
  std::string Image;
  std::string Name;
  int Entry = -1;  // -1: the only removed file of the name
  bool ForceDamaged = false;
};

int RunUndelete(Context& context, const UndeleteOptions& options) {
  const cpm::FileName name = cpm::ParseFileName(options.Name, 0);
  return RunChange(context, options.Image, {options.ForceDamaged, ""}, [&](cpm::Disk& disk) {
    cpm::Undelete(disk, name, options.Entry >= 0 ? std::optional(options.Entry) : std::nullopt);
    return true;
  });
}

}  // namespace

Runner DefineUndelete(CLI::App& command) {
  auto options = std::make_shared<UndeleteOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("NAME", options->Name, "[U:]NAME.TYP of the removed file; it comes back in user U, 0 without U:")
      ->required()
      ->check(QualifiedNameArgument());
  command
      .add_option("--entry", options->Entry,
                  "Of several removed files of the name, the one that starts at this directory entry (ls --deleted "
                  "shows it as #N)")
      ->check(WholeNumberIn(0, 1023, "directory entries of any layout"));
  AddForceDamaged(command, options->ForceDamaged);
  return [options](Context& context) { return RunUndelete(context, *options); };
}

}  // namespace cli
