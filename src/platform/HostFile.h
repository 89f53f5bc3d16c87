#pragma once
// Files by handle, as the window's commands use them: opened with an
// explicit mode, byte-counted reads and writes, which file a handle holds,
// temporary files, and errors that carry the operating system's message. `HostFiles` is an interface so
// that tests can put a faulty host in place of the real one
// (platform/PosixFileSystem.h).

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

// Which file an open file is and the state of its content as the system
// tells it: its device and inode, its size and the time its content last
// changed. Two of them differ when the file at a path was replaced, or its
// content was changed, between the two.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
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
  // The identity of the file this handle holds (fstat), the bytes written
  // through it so far included: the file it was opened on, even where
  // another file has been put at its path since.
  virtual FileIdentity Identity() = 0;
  // Hands every byte written so far to the device (fsync), so that they
  // outlive a crash of the system once this returns.
  virtual void Sync() = 0;
  // Closes and reports a failure; the destructor closes silently.
  virtual void Close() = 0;

  // Positioned reads, for a reader that takes pieces of a file into a
  // buffer of its own: up to `count` bytes from `position` on, as Seek and
  // Read would read them, leaving the position after them; meeting the end
  // is no error. The real host reads them in one call that bypasses the
  // file's buffer (pread); a file that has no positions, such as a pipe,
  // fails with ESPIPE and has read nothing.
  virtual std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) = 0;
};

// Opening files, the system's temporary files and the working folder. No
// open locks a file.
class HostFiles {
 public:
  virtual ~HostFiles() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // Creates a new empty file with a unique name in the system's folder for
  // temporary files, named with `prefix` and a number the system chooses.
  virtual std::string MakeTempFile(const std::string& prefix) = 0;
  // Removes a file; returns whether it was removed.
  virtual bool Remove(const std::string& path) noexcept = 0;
  // Makes `folder` the program's current working directory.
  virtual void SetWorkingFolder(const std::string& folder) = 0;
};

}  // namespace platform
