#pragma once
// The host's file system as the commands see it: files opened with an
// explicit mode, byte-counted reads and writes, and errors that carry the
// operating system's message. `FileSystem` is an interface so that tests can
// put a faulty host in place of the real one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A failed open, create, seek, read, write, close, rename or delete.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& what, int errnum = 0) : std::runtime_error(what), errnum_(errnum) {}
  // The system's error number of the failure, 0 for one that the system
  // did not report.
  int ErrorNumber() const { return errnum_; }

 private:
  int errnum_;
};

// Builds `Cannot <operation> "<path>": <system message for errnum>`.
FileError MakeFileError(const std::string& operation, const std::string& path, int errnum);

enum class OpenMode {
  ReadOnly,   // existing file, only read
  ReadWrite,  // existing file, read and written, not truncated
  Create,     // created, or emptied when it exists
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to `count` bytes at the current position. Meeting the end of
  // the file is no error: the count delivered is returned.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all `count` bytes or throws.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  // Moves to `position`; to or past the end is no error.
  virtual void Seek(std::int64_t position) = 0;
  virtual std::int64_t Size() = 0;
  // Closes and reports a failure; the destructor closes silently.
  virtual void Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // Creates a new empty file with a unique name in the system's folder for
  // temporary files, named with `prefix` and a number the system chooses.
  virtual std::string MakeTempFile(const std::string& prefix) = 0;
  // Creates a new empty file with a unique name in `folder`, with the
  // permissions a created file gets.
  virtual std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) = 0;
  // Replaces `to` by `from` in one step.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step, failing with EEXIST when `to`
  // exists: no file is ever replaced. A host that cannot do it fails with ENOTSUP.
  virtual void RenameNoReplace(const std::string& from, const std::string& to);
  // Makes the folder `path`, its parent being there. A folder that exists
  // already is no failure; anything else of that name, a symbolic link
  // too, fails with EEXIST, so that nothing written into the folder can
  // land elsewhere. A host that cannot do it fails with ENOTSUP.
  virtual void MakeFolder(const std::string& path);
  // Removes a file; returns whether it was removed.
  virtual bool Remove(const std::string& path) noexcept = 0;
};

// The real host: POSIX files. No open locks a file against other programs.
class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::string MakeTempFile(const std::string& prefix) override;
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override;
  void Rename(const std::string& from, const std::string& to) override;
  void RenameNoReplace(const std::string& from, const std::string& to) override;
  void MakeFolder(const std::string& path) override;
  bool Remove(const std::string& path) noexcept override;
};

}  // namespace platform
