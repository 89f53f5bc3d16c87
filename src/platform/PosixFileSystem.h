#pragma once
// The real host: POSIX files, folders and locks, every interface of the
// host layer in one class. No open but OpenForChange locks a file. Its
// sources go by job: PosixFile.cpp the files by handle and a file's
// status, PosixNewFile.cpp new files and their placing, PosixFolders.cpp
// folders and the image lock.

#include "platform/FileSystem.h"

namespace platform {

class PosixFileSystem : public FileSystem {
 public:
  // How new files are made: without a name where the system has such
  // files, or always with one (as on a system without them).
  enum class NewFiles { UnnamedWherePossible, Named };
  explicit PosixFileSystem(NewFiles newFiles = NewFiles::UnnamedWherePossible) : newFiles_(newFiles) {}

  // Files by handle.
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::string MakeTempFile(const std::string& prefix) override;
  bool Remove(const std::string& path) noexcept override;
  void SetWorkingFolder(const std::string& folder) override;
  // Whole files.
  std::unique_ptr<PendingFile> MakeNewFile(const std::string& target, bool ownerOnly) override;
  std::optional<ReplacedFile> PrepareReplace(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override;
  FileStatus StatusOf(const std::string& path) override;
  void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified) override;
  // The image lock.
  std::unique_ptr<File> OpenForChange(const std::string& path) override;
  // Folders.
  void MakeFolder(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;

 private:
  NewFiles newFiles_;
};

}  // namespace platform
