#pragma once
// The real host: POSIX files, folders and locks, every interface of the
// host layer in one class. No open but OpenForChange locks a file.

#include "platform/FileSystem.h"

namespace platform {

class PosixFileSystem : public FileSystem {
 public:
  // Files by handle.
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::string MakeTempFile(const std::string& prefix) override;
  bool Remove(const std::string& path) noexcept override;
  void SetWorkingFolder(const std::string& folder) override;
  // Whole files.
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override;
  std::optional<std::uint32_t> PrepareReplace(const std::string& path) override;
  void SetPermissions(const std::string& path, std::uint32_t permissions) override;
  void Rename(const std::string& from, const std::string& to) override;
  void RenameNoReplace(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& folder) override;
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override;
  // The image lock.
  std::unique_ptr<File> OpenForChange(const std::string& path) override;
  // Folders.
  void MakeFolder(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
};

}  // namespace platform
