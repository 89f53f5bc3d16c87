#include <unistd.h>

#include <iostream>

#include "cli/Cli.h"
#include "platform/OutputBuffer.h"
#include "platform/PosixFileSystem.h"
#include "platform/SignalRemoval.h"

int main(int argc, char** argv) {
  // Ctrl-C, a closed terminal or a kill leave nothing half written behind.
  platform::RemoveNewFilesOnSignals();
  platform::PosixFileSystem files;
  platform::DescriptorBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  cli::Context context{files, out, std::cerr, [&standardOutput] { return standardOutput.Error(); }};
  return cli::Main(argc, argv, context);
}
