/*
 * Makes a temporary file that stays until the caller removes it.
 */
#include "platform/TempFile.h"

namespace platform {

std::string MakeTempFileName(HostFiles& files) { return files.MakeTempFile("TMP"); }

}  // namespace platform
