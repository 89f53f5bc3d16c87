#pragma once
// The commands of the table, one file each. Each declares its arguments on
// its own sub-command and returns what runs it with the values parsed into
// them.

#include "cli/Context.h"

namespace CLI {
class App;
}

namespace cli {

Runner DefineLs(CLI::App& command);
Runner DefineGet(CLI::App& command);
Runner DefineCat(CLI::App& command);
Runner DefineCheck(CLI::App& command);
Runner DefineDump(CLI::App& command);
Runner DefinePut(CLI::App& command);
Runner DefineRm(CLI::App& command);
Runner DefineRen(CLI::App& command);
Runner DefineAttr(CLI::App& command);
Runner DefineUndelete(CLI::App& command);
Runner DefineNew(CLI::App& command);
Runner DefineCopy(CLI::App& command);
Runner DefineMount(CLI::App& command);

}  // namespace cli
