// rm: removes the files the patterns select, all or none: a pattern that
// selects nothing, or a read-only file among them, removes nothing.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"

namespace cli {

namespace {

struct RmOptions {
  std::string Image;
  std::vector<std::string> Patterns;
  bool ForceDamaged = false;
};

int RunRm(Context& context, const RmOptions& options) {
  return RunChange(context, options.Image, {options.ForceDamaged, ""}, [&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    const auto chosen = Select(context, options.Image, files, options.Patterns);
    if (!chosen) return false;
    cpm::Remove(disk, *chosen);
    return true;
  });
}

}  // namespace

Runner DefineRm(CLI::App& command) {
  auto options = std::make_shared<RmOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("PATTERN", options->Patterns, "[U:]NAME.TYP with * and ?, any case; user 0 without U:")
      ->required()
      ->check(CpmPatternArgument());
  AddForceDamaged(command, options->ForceDamaged);
  return [options](Context& context) { return RunRm(context, *options); };
}

}  // namespace cli
