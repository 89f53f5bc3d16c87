#include "platform/HostFile.h"

#include <cstring>

namespace platform {

FileError MakeFileError(const std::string& operation, const std::string& path, int errnum) {
  return FileError("Cannot " + operation + " \"" + path + "\": " + std::strerror(errnum), errnum);
}

}  // namespace platform
