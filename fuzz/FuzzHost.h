#pragma once
// What the fuzz targets share: a fresh folder for every run, a host file
// system that stops the process as soon as the core writes anywhere it was
// not asked to, and checks that report a broken invariant as a crash, so
// that libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PosixFileSystem.h"

namespace fuzzing {

[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& detail);

// The detail is only built when the check fails: the checks run on every input.
#define FUZZ_CHECK(condition, detail)                                          \
  do {                                                                         \
    if (!(condition)) ::fuzzing::Fail(__FILE__, __LINE__, #condition, detail); \
  } while (0)

// A folder of this process that holds nothing but the files of the current
// run. The system's folder for temporary files (TMPDIR) is its "tmp". It
// lies in a new folder of the system's temporary folder, or in the folder
// that MORVAK_FUZZ_FOLDER names.
class RunFolder {
 public:
  // Removes whatever the previous run left and makes the folder and its
  // "tmp" anew.
  static const RunFolder& Fresh();

  const std::string& Root() const { return root_; }
  const std::string& Tmp() const { return tmp_; }
  std::string File(const std::string& name) const { return root_ + "/" + name; }

 private:
  RunFolder();
  std::string base_;
  std::string root_;
  std::string tmp_;
  bool ownsBase_ = true;
  friend void RemoveRunFolder();
};

// The names in `folder`, sorted; sub-folders are named with a trailing "/".
std::vector<std::string> FolderEntries(const std::string& folder);
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteWholeFile(path, bytes.data(), bytes.size());
}
std::string Describe(const std::vector<std::string>& names);

// The real host, but every file created, opened for writing, renamed or
// removed must lie in one of the writable folders or be one of the writable
// files; anything else fails the run before it happens. Temporary files
// are numbered in order. It also counts the files open at the moment, so
// that a run can check that every command closed what it opened, on its
// error paths too.
class GuardedFileSystem : public platform::FileSystem {
 public:
  GuardedFileSystem(const std::vector<std::string>& writableFolders, const std::vector<std::string>& writableFiles);

  // Files by handle.
  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override;
  std::string MakeTempFile(const std::string& prefix) override;
  bool Remove(const std::string& path) noexcept override;
  void SetWorkingFolder(const std::string& folder) override;
  // Whole files.
  // A new file is made in a writable folder, and is placed only on a
  // writable name.
  std::unique_ptr<platform::PendingFile> MakeNewFile(const std::string& target, bool ownerOnly) override;
  std::optional<platform::ReplacedFile> PrepareReplace(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  // The files it removes must lie in a writable folder.
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override;
  platform::FileStatus StatusOf(const std::string& path) override;
  // A file's times may be set only where it may be written.
  void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified) override;
  // The image lock: the file is opened for writing.
  std::unique_ptr<platform::File> OpenForChange(const std::string& path) override;
  // Folders. A new folder must lie in a writable folder, and becomes one.
  void MakeFolder(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;

  int OpenFiles() const { return openFiles_; }

 private:
  class CountedFile;
  class CountedPendingFile;
  void CheckWritable(const std::string& what, const std::string& path) const;

  std::vector<std::string> folders_;
  std::vector<std::string> files_;
  int openFiles_ = 0;
  int madeFiles_ = 0;
  platform::PosixFileSystem real_;
};

}  // namespace fuzzing
