#include "platform/HostFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace platform {

FileError MakeFileError(const std::string& operation, const std::string& path, int errnum) {
  return FileError("Cannot " + operation + " \"" + path + "\": " + std::strerror(errnum), errnum);
}

std::size_t File::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
  Seek(position);
  return Read(buffer, count);
}

void FileSystem::RenameNoReplace(const std::string&, const std::string& to) {
  throw MakeFileError("create", to, ENOTSUP);
}

void FileSystem::MakeFolder(const std::string& path) { throw MakeFileError("create the folder", path, ENOTSUP); }

std::unique_ptr<File> FileSystem::OpenForChange(const std::string& path) { throw MakeFileError("lock", path, ENOTSUP); }

std::string FileSystem::ResolveLinks(const std::string& path) { return path; }

void FileSystem::SyncFolder(const std::string& folder) { throw MakeFileError("sync the folder", folder, ENOTSUP); }

void FileSystem::RemoveUnique(const std::string&, const std::string&) noexcept {}

namespace {

// Bytes moved to and from the system at a time. The commands move 128-byte
// records and 1024-byte units; one system call for each would cost more
// than the copying itself.
constexpr std::size_t kBufferSize = 16 * 1024;

// A POSIX file with one buffer, which holds either bytes read ahead or
// bytes written and not yet handed to the system.
//
// Writes are kept back only in a file opened with Create: such a file is
// written from its start and cannot be read while open, and a failure to
// store the kept bytes is reported at the latest by the next Seek, Read or
// Close (or by a Write that does not fit behind them). A file opened ReadWrite is changed in place, so
// each Write reaches the system before it returns and reports its own
// failure where it happens. Reads fill the buffer with what follows and
// are served from it while they stay within it; a Write drops what was
// read ahead, so a read always sees the bytes written before it.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path, OpenMode mode)
      : fd_(fd), path_(std::move(path)), keepWrites_(mode == OpenMode::Create) {}

  ~PosixFile() override {
    if (fd_ < 0) return;
    try {
      FlushWrites();
    } catch (const FileError&) {
      // Closing on an error path reports nothing; the command's own error
      // is the one the user sees.
    }
    ::close(fd_);
  }

  std::size_t Read(void* buffer, std::size_t count) override {
    if (count == 0) return 0;
    if (fd_ < 0) throw MakeFileError("read", path_, EBADF);
    FlushWrites();
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      if (HoldsReadAhead(position_)) {
        const auto offset = static_cast<std::size_t>(position_ - start_);
        const std::size_t n = std::min(count - done, length_ - offset);
        std::memcpy(out + done, buffer_.get() + offset, n);
        done += n;
        position_ += static_cast<std::int64_t>(n);
        continue;
      }
      // A small read fills the buffer and is served from it on the next
      // turn; a large one, or one whose reading ahead failed, goes straight
      // to the caller.
      const std::size_t wanted = count - done;
      if (wanted < kBufferSize && FillReadAhead()) {
        if (length_ == 0) break;
        continue;
      }
      const std::size_t n = ReadOnce(out + done, wanted);
      if (n == 0) break;
      done += n;
      position_ += static_cast<std::int64_t>(n);
    }
    return done;
  }

  std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
    if (fd_ < 0 || position < 0) throw MakeFileError("read", path_, fd_ < 0 ? EBADF : EINVAL);
    FlushWrites();
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(position) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw MakeFileError("read", path_, errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    position_ = position + static_cast<std::int64_t>(done);
    return done;
  }

  void Write(const void* buffer, std::size_t count) override {
    if (count == 0) return;
    if (fd_ < 0) throw MakeFileError("write", path_, EBADF);
    if (held_ == Held::ReadAhead) held_ = Held::Nothing;
    const auto* in = static_cast<const char*>(buffer);
    const bool follows = position_ == start_ + static_cast<std::int64_t>(length_);
    if (held_ == Held::Writes && (!follows || length_ + count > kBufferSize)) FlushWrites();
    if (!keepWrites_ || count >= kBufferSize) {
      FlushWrites();
      WriteAll(position_, in, count);
      position_ += static_cast<std::int64_t>(count);
      return;
    }
    if (held_ != Held::Writes) {
      EnsureBuffer();
      held_ = Held::Writes;
      start_ = position_;
      length_ = 0;
    }
    std::memcpy(buffer_.get() + length_, in, count);
    length_ += count;
    position_ += static_cast<std::int64_t>(count);
  }

  // The system is told of the new position only by the next read or write
  // that needs it; a position before the start fails at once, as the
  // system's own seek would.
  void Seek(std::int64_t position) override {
    if (fd_ < 0 || position < 0) throw MakeFileError("seek in", path_, fd_ < 0 ? EBADF : EINVAL);
    FlushWrites();
    position_ = position;
  }

  // Bytes kept back count: they are part of the file.
  std::int64_t Size() override {
    const off_t end = fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw MakeFileError("get the size of", path_, fd_ < 0 ? EBADF : errno);
    systemPosition_ = end;
    if (held_ != Held::Writes) return end;
    return std::max<std::int64_t>(end, start_ + static_cast<std::int64_t>(length_));
  }

  // A failure is reported as a failed write: the bytes may not be on the device.
  void Sync() override {
    if (fd_ < 0) throw MakeFileError("write", path_, EBADF);
    FlushWrites();
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) throw MakeFileError("write", path_, errno);
    }
  }

  void Close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    try {
      FlushWrites();
    } catch (const FileError&) {
      fd_ = -1;
      ::close(fd);
      throw;
    }
    fd_ = -1;
    held_ = Held::Nothing;
    if (::close(fd) != 0) throw MakeFileError("close", path_, errno);
  }

 private:
  enum class Held { Nothing, ReadAhead, Writes };

  bool HoldsReadAhead(std::int64_t position) const {
    return held_ == Held::ReadAhead && position >= start_ && position < start_ + static_cast<std::int64_t>(length_);
  }

  void EnsureBuffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  }

  // Puts the system's position of the file at `position`.
  void MoveTo(std::int64_t position) {
    if (systemPosition_ == position) return;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      systemPosition_ = -1;
      throw MakeFileError("seek in", path_, errno);
    }
    systemPosition_ = position;
  }

  // One read of up to `count` bytes at the current position; 0 at the end.
  std::size_t ReadOnce(char* into, std::size_t count) {
    MoveTo(position_);
    for (;;) {
      const ssize_t n = ::read(fd_, into, count);
      if (n >= 0) {
        systemPosition_ += n;
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) throw MakeFileError("read", path_, errno);
    }
  }

  // Reads the buffer full from the current position; at the end it holds
  // nothing. Returns false when reading ahead failed: the caller then reads
  // only the bytes it wants, so that only a failure within them is
  // reported.
  bool FillReadAhead() {
    held_ = Held::Nothing;
    EnsureBuffer();
    std::size_t n = 0;
    try {
      n = ReadOnce(buffer_.get(), kBufferSize);
    } catch (const FileError&) {
      return false;
    }
    held_ = Held::ReadAhead;
    start_ = position_;
    length_ = n;
    return true;
  }

  void WriteAll(std::int64_t at, const char* in, std::size_t count) {
    MoveTo(at);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, in + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw MakeFileError("write", path_, errno);
      }
      done += static_cast<std::size_t>(n);
      systemPosition_ += n;
    }
  }

  // Hands the kept-back bytes to the system. They are let go first: a
  // failure is reported once, and the bytes are lost as a failed write's
  // would be.
  void FlushWrites() {
    if (held_ != Held::Writes) return;
    held_ = Held::Nothing;
    WriteAll(start_, buffer_.get(), length_);
  }

  int fd_;
  std::string path_;
  bool keepWrites_;
  Held held_ = Held::Nothing;
  std::unique_ptr<char[]> buffer_;
  std::int64_t start_ = 0;           // file position of the buffer's first byte
  std::size_t length_ = 0;           // bytes the buffer holds
  std::int64_t position_ = 0;        // the position the caller sees
  std::int64_t systemPosition_ = 0;  // the system's position; -1 when unknown
};

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadOnly: return O_RDONLY;
    case OpenMode::ReadWrite: return O_RDWR;
    case OpenMode::Create: return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

// Empties a file opened for Create. A file that is empty already, as a
// fresh temporary file is, is left alone: truncating it would change
// nothing, yet some file systems (ext4) then force its bytes to the disk
// when it is closed, which costs more than all the rest of an extraction.
int EmptyFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return 0;
  return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

// mkstemp makes the file private to its owner. `asCreated` gives it the
// permissions an ordinary create would, for a file that is to become a
// user's file under another name.
std::string MakeUniqueIn(const std::string& folder, const std::string& prefix, bool asCreated) {
  std::string pattern = (std::filesystem::path(folder) / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw MakeFileError("create a temporary file in", folder, errno);
  if (asCreated) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
      const int errnum = errno;
      ::close(fd);
      ::unlink(name.data());
      throw MakeFileError("create", name.data(), errnum);
    }
  }
  ::close(fd);
  return name.data();
}

}  // namespace

std::unique_ptr<File> PosixFileSystem::Open(const std::string& path, OpenMode mode) {
  const int fd = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  if (fd < 0) throw MakeFileError(mode == OpenMode::Create ? "create" : "open", path, errno);
  if (mode == OpenMode::Create) {
    const int errnum = EmptyFile(fd);
    if (errnum != 0) {
      ::close(fd);
      throw MakeFileError("create", path, errnum);
    }
  }
  return std::make_unique<PosixFile>(fd, path, mode);
}

std::string PosixFileSystem::MakeTempFile(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) throw FileError("Cannot find the folder for temporary files: " + error.message());
  return MakeUniqueIn(folder.string(), prefix, false);
}

std::string PosixFileSystem::MakeUniqueFile(const std::string& folder, const std::string& prefix) {
  return MakeUniqueIn(folder, prefix, true);
}

void PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw MakeFileError("replace", to, errno);
}

void PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // A file system without the flag: a hard link fails as well when the
  // name is taken, and the old name goes once the new one is there.
  if (errno != EINVAL && errno != ENOSYS) throw MakeFileError("create", to, errno);
  if (::link(from.c_str(), to.c_str()) != 0) throw MakeFileError("create", to, errno);
  ::unlink(from.c_str());
}

void PosixFileSystem::MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int errnum = errno;
  struct stat status {};
  if (errnum == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  throw MakeFileError("create the folder", path, errnum);
}

bool PosixFileSystem::Remove(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

// The check asks the system whether this process may write the file, by the
// same rules an open for writing applies (effective ids, access lists, a
// read-only mount, a program being run), without opening it: an open would
// tell anyone watching the file that it was written.
std::optional<std::uint32_t> PosixFileSystem::PrepareReplace(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw MakeFileError("create", path, errno);
  }
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw MakeFileError("create", path, errno);
  return static_cast<std::uint32_t>(status.st_mode & 0777);
}

void PosixFileSystem::SetPermissions(const std::string& path, std::uint32_t permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 0777)) != 0) {
    throw MakeFileError("set the permissions of", path, errno);
  }
}

void PosixFileSystem::SetWorkingFolder(const std::string& folder) {
  if (::chdir(folder.c_str()) != 0) throw MakeFileError("change the working directory to", folder, errno);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::unique_ptr<File> PosixFileSystem::OpenForChange(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw MakeFileError("open", path, errno);
    auto file = std::make_unique<PosixFile>(fd, path, OpenMode::ReadWrite);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) throw MakeFileError("lock", path, errno);
    }
    struct stat locked {};
    struct stat current {};
    if (::fstat(fd, &locked) != 0) throw MakeFileError("lock", path, errno);
    if (::stat(path.c_str(), &current) == 0 && SameFile(locked, current)) return file;
    // Another process replaced the file while this one waited: the next
    // open finds the new one (or says that it has gone).
  }
}

std::string PosixFileSystem::ResolveLinks(const std::string& path) {
  // As many links as the system itself follows in one path.
  constexpr int kMostLinks = 40;
  std::filesystem::path at = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at.string();
    if (links == kMostLinks) throw MakeFileError("open", path, ELOOP);
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length < 0) throw MakeFileError("open", path, errno);
    // A link that grew since lstat: read it again.
    if (static_cast<std::size_t>(length) == target.size()) {
      --links;
      continue;
    }
    const std::filesystem::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

void PosixFileSystem::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw MakeFileError("sync the folder", folder, errno);
  int errnum = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps no names to hand over says so.
    if (errno != EINVAL && errno != ENOTSUP) errnum = errno;
    break;
  }
  ::close(fd);
  if (errnum != 0) throw MakeFileError("sync the folder", folder, errnum);
}

void PosixFileSystem::RemoveUnique(const std::string& folder, const std::string& prefix) noexcept {
  // mkstemp's six letters and digits.
  constexpr std::size_t kUniquePart = 6;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kUniquePart || !name.starts_with(prefix)) continue;
    const std::string_view unique = name.substr(prefix.size());
    if (!std::all_of(unique.begin(), unique.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    struct stat status {};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace platform
