#include "platform/Folders.h"

#include <cerrno>
#include <filesystem>

#include "platform/HostFile.h"

namespace platform {

void MakeFolders(Folders& folders, const std::string& path) {
  try {
    folders.MakeFolder(path);
  } catch (const FileError& error) {
    // Something of the name is there: a symbolic link to a folder is a
    // way there that the caller chose, and anything that is no folder
    // fails the first file made in it, with the system's own words.
    if (error.ErrorNumber() == EEXIST) return;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (error.ErrorNumber() != ENOENT || parent.empty() || parent == path) throw;
    MakeFolders(folders, parent);
    folders.MakeFolder(path);
  }
}

}  // namespace platform
