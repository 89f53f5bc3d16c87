#include <unistd.h>

#include <iostream>

#include "cli/Cli.h"
#include "platform/OutputBuffer.h"
#include "platform/PosixFileSystem.h"

int main(int argc, char** argv) {
  platform::PosixFileSystem files;
  platform::DescriptorBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  cli::Context context{files, out, std::cerr, [&standardOutput] { return standardOutput.Error(); }};
  return cli::Main(argc, argv, context);
}
