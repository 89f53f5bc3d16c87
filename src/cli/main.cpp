#include <iostream>

#include "cli/Cli.h"
#include "platform/HostFile.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  platform::PosixFileSystem files;
  cli::Context context{files, std::cout, std::cerr};
  return cli::Main(argc, argv, context);
}
