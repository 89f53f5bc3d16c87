#pragma once
// Folders and the paths through them: making the folders files go into,
// and finding where a symbolic link leads.

#include <string>

namespace platform {

class Folders {
 public:
  virtual ~Folders() = default;
  // Makes the folder `path`, its parent being there. A folder that exists
  // already is no failure; anything else of that name, a symbolic link
  // too, fails with EEXIST, so that nothing written into the folder can
  // land elsewhere.
  virtual void MakeFolder(const std::string& path) = 0;
  // `path`, or where it leads when it is a symbolic link (a link to a
  // link followed to its end), so that a change replaces the file a link
  // leads to rather than the link. A missing file is no failure: `path`
  // comes back as it is.
  virtual std::string ResolveLinks(const std::string& path) = 0;
};

// Makes `path` and every folder above it that is missing. Unlike
// MakeFolder, a symbolic link on the way is followed.
void MakeFolders(Folders& folders, const std::string& path);

}  // namespace platform
