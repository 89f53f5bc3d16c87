#pragma once
// The host's file system as the commands see it: files opened with an
// explicit mode, byte-counted reads and writes, and errors that carry the
// operating system's message. `FileSystem` is an interface so that tests can
// put a faulty host in place of the real one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
  // fails with ESPIPE and has read nothing. A host without positioned
  // reads seeks and reads.
  virtual std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count);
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
  // Before `path` is replaced by a new file renamed over it: an existing
  // regular file there must be one the user may write, as writing it in
  // place would require; one that is not gives the error a failed create
  // gives (`Cannot create "<path>": Permission denied`). Returns the
  // permission bits of an existing regular file, for its replacement to
  // keep; nothing when the name is free or is no regular file (a symbolic
  // link is replaced as it stands, never followed).
  virtual std::optional<std::uint32_t> PrepareReplace(const std::string& path) = 0;
  // Gives a file the permission bits (the 0777 part of a mode).
  virtual void SetPermissions(const std::string& path, std::uint32_t permissions) = 0;
  // Makes `folder` the program's current working directory.
  virtual void SetWorkingFolder(const std::string& folder) = 0;

  // Opens the existing file `path`, which is to be replaced by a new file
  // renamed over it, and takes an exclusive advisory lock on it (flock),
  // waiting while another process holds one. Since such a rename puts
  // another file at the path, the locked file is then compared with the
  // one at `path` (device and inode); when they differ the lock is let go
  // and taken anew on the file that is there now. Opened read-write, so
  // that the system refuses a file that may not be written as it would a
  // write in place; nothing is written through it. The lock lasts until
  // the file is closed or destroyed. Readers take no lock: a rename shows
  // them the old file or the new one, whole. A host that cannot lock
  // fails with ENOTSUP.
  virtual std::unique_ptr<File> OpenForChange(const std::string& path);
  // `path`, or where it leads when it is a symbolic link (a link to a
  // link followed to its end), so that a change replaces the file a link
  // leads to rather than the link. A missing file is no failure: `path`
  // comes back as it is.
  virtual std::string ResolveLinks(const std::string& path);
  // Hands the names of `folder` to the device, so that a rename into it
  // outlives a crash of the system. A host that cannot fails with ENOTSUP.
  virtual void SyncFolder(const std::string& folder);
  // Removes the regular files of `folder` named `prefix` and six letters
  // or digits, as MakeUniqueFile names them; a failure leaves a file as
  // it is and is not reported.
  virtual void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept;
};

// The real host: POSIX files. No open but OpenForChange locks a file.
class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  std::string MakeTempFile(const std::string& prefix) override;
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override;
  void Rename(const std::string& from, const std::string& to) override;
  void RenameNoReplace(const std::string& from, const std::string& to) override;
  void MakeFolder(const std::string& path) override;
  bool Remove(const std::string& path) noexcept override;
  std::optional<std::uint32_t> PrepareReplace(const std::string& path) override;
  void SetPermissions(const std::string& path, std::uint32_t permissions) override;
  void SetWorkingFolder(const std::string& folder) override;
  std::unique_ptr<File> OpenForChange(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override;
};

}  // namespace platform
