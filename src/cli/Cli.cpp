#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "Version.h"
#include "cli/Commands.h"
#include "image/Layouts.h"
#include "text/Text.h"

namespace cli {

namespace {

struct Command {
  std::string_view Name;
  std::string_view Description;
  Runner (*Define)(CLI::App& command);
};

constexpr Command kCommands[] = {
    {"ls", "List the files of every user area with their sizes, or a CBM DOS disk's", DefineLs},
    {"get", "Write files of an image into a folder of the host", DefineGet},
    {"cat", "Write one file to standard output", DefineCat},
    {"check", "Report every inconsistency of the directory", DefineCheck},
    {"dump", "Show a unit or a sector as a hex dump", DefineDump},
    {"put", "Copy host files onto an image", DefinePut},
    {"copy", "Copy files from one image onto another, of any layout, or between a CBM DOS disk and a CP/M disk", DefineCopy},
    {"rm", "Remove files", DefineRm},
    {"ren", "Rename a file, within a user area or into another", DefineRen},
    {"attr", "Set or clear read-only, system and archived", DefineAttr},
    {"undelete", "Bring back a removed file", DefineUndelete},
    {"new", "Write an empty disk", DefineNew},
    {"mount", "Show an image as a folder of the host until it is unmounted (FUSE)", DefineMount},
};

// Every command reads images, so every command takes the layout to read
// them in, whatever they look like; a command that makes an image says
// itself which layout it makes.
void AddFormatOption(CLI::App& command, std::string& format) {
  if (command.get_option_no_throw("--format") != nullptr) return;
  command
      .add_option("--format", format,
                  "Read each image as a " + text::ListedWithOr(image::FormatNames()) +
                      " disk, whatever it looks like (default: the layout the image shows)")
      ->check(CLI::IsMember(image::FormatNames()));
}

std::string UsageMessage(std::string_view what) {
  return "morvak-cli: " + std::string(what) +
         "\nRun 'morvak-cli --help' or 'morvak-cli COMMAND --help' for more information.\n";
}

std::string FailureMessage(const CLI::App*, const CLI::Error& error) { return UsageMessage(error.what()); }

// Standard output could not take everything: a full disk, a closed pipe
// with SIGPIPE ignored.
int CheckOutput(Context& context, int status) {
  context.Out.flush();
  if (context.Out) return status;
  const int errnum = context.OutError();
  context.Err << "morvak-cli: cannot write to standard output" << (errnum != 0 ? ": " : "")
              << (errnum != 0 ? std::strerror(errnum) : "") << '\n';
  return kExitFailed;
}

}  // namespace

int Main(int argc, const char* const* argv, Context& context) {
  CLI::App app("The CP/M file system of the C64's and the C128's CP/M disks (" +
                   text::ListedWithAnd(image::ImageKinds()) + " images), from the command line.",
               "morvak-cli");
  app.set_version_flag("--version", std::string("morvak-cli ") + morvak::kVersion);
  app.require_subcommand(1);
  app.failure_message(FailureMessage);

  std::vector<std::pair<CLI::App*, Runner>> runners;
  std::string format;
  for (const Command& command : kCommands) {
    CLI::App* sub = app.add_subcommand(std::string(command.Name), std::string(command.Description));
    runners.emplace_back(sub, command.Define(*sub));
    AddFormatOption(*sub, format);
  }

  // CLI11 would only say that a command is required.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return c.Name == argv[1]; })) {
    context.Err << UsageMessage("unknown command \"" + std::string(argv[1]) + "\"");
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and the version are no failures; every other parse error is a
    // usage error, whatever code CLI11 gives it.
    const int code = app.exit(error, context.Out, context.Err);
    return CheckOutput(context, code == 0 ? kExitOk : kExitUsage);
  }
  if (!format.empty()) context.Format = image::FindFormat(format);
  for (auto& [sub, run] : runners) {
    if (!sub->parsed()) continue;
    try {
      return CheckOutput(context, run(context));
    } catch (const std::exception& error) {
      // Nothing the commands expect, such as running out of memory.
      context.Err << "morvak-cli: " << error.what() << '\n';
      return kExitFailed;
    }
  }
  return kExitUsage;
}

}  // namespace cli
