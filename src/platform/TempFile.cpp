#include "platform/TempFile.h"

namespace platform {

std::string MakeTempFileName(FileSystem& files) { return files.MakeTempFile("TMP"); }

}  // namespace platform
