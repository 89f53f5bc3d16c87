#pragma once
// morvak-cli: git-style commands over the CP/M file system of disk images.
// Each command is one entry of one table: its name, what it does, and the
// function that declares its arguments and returns what runs it. Standard
// output carries only the data asked for; every message goes to standard
// error as "morvak-cli: IMAGE: what went wrong".

#include "cli/Context.h"

namespace cli {

// Parses `argv` (program name first), runs the command and returns the
// exit status; help and the version go to `Out`, usage errors to `Err`.
int Main(int argc, const char* const* argv, Context& context);

}  // namespace cli
