// The real host's files by handle: the buffered file, opening, temporary
// files, removing, the working folder, and a file's status and times.

#include "platform/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/FileStatus.h"
#include "platform/PosixFileSystem.h"

namespace platform {

namespace {

// Bytes moved to and from the system at a time. The commands move 128-byte
// records and 1024-byte units; one system call for each would cost more
// than the copying itself.
constexpr std::size_t kBufferSize = 16 * 1024;

// Create is write-only and leaves out O_TRUNC: Open empties the file afterwards through EmptyFile,
// which can skip a file that needs no truncating. The return behind the switch serves a value
// outside the three modes.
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
  // A terminal or a pipe has no length to cut, and ftruncate would fail on it, so anything but a
  // regular file counts as emptied.
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return 0;
  return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

// A new empty file of a unique name, private to its owner, made by mkstemp.
std::string MakeUniqueIn(const std::string& folder, const std::string& prefix) {
  // mkstemp overwrites the six X's in place, so it gets a writable copy that ends in a NUL.
  std::string pattern = (std::filesystem::path(folder) / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw MakeFileError("create a temporary file in", folder, errno);
  ::close(fd);
  return name.data();
}

}  // namespace

// A destructor must not let an exception out, or the program ends; after Close or Abandon fd_ is
// -1 and nothing is left to do.
PosixFile::~PosixFile() {
  if (fd_ < 0) return;
  try {
    FlushWrites();
  } catch (const FileError&) {
    // Closing on an error path reports nothing; the command's own error
    // is the one the user sees.
  }
  ::close(fd_);
}

// Returns less than `count` only at the end of the file. With the buffer holding bytes 0 to 16383
// and position_ at 16380, a read of 10 copies 4 bytes, refills from 16384 and copies the other 6.
std::size_t PosixFile::Read(void* buffer, std::size_t count) {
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
      // An empty buffer means the end of the file. HoldsReadAhead is false for it, so going on
      // would loop forever.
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

// pread leaves the system's position alone, so systemPosition_ stays right, but position_ moves: a
// following Read goes on behind the bytes read here.
std::size_t PosixFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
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

// Small writes that follow one another gather in the buffer. Of 128-byte records, 128 fill it
// exactly; the next one finds 16384 + 128 too large, so the buffer is flushed and a new run starts
// at 16384.
void PosixFile::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  if (fd_ < 0) throw MakeFileError("write", path_, EBADF);
  if (held_ == Held::ReadAhead) held_ = Held::Nothing;
  const auto* in = static_cast<const char*>(buffer);
  const bool follows = position_ == start_ + static_cast<std::int64_t>(length_);
  // The buffer stands for one unbroken stretch of the file, so a write elsewhere cannot join it.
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

void PosixFile::Seek(std::int64_t position) {
  if (fd_ < 0 || position < 0) throw MakeFileError("seek in", path_, fd_ < 0 ? EBADF : EINVAL);
  // Bytes read ahead stay held, so a seek back into them costs no system call.
  FlushWrites();
  position_ = position;
}

std::int64_t PosixFile::Size() {
  const off_t end = fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_END);
  if (end < 0) throw MakeFileError("get the size of", path_, fd_ < 0 ? EBADF : errno);
  // Asking for the end moved the system's position there; recording it makes the next MoveTo seek
  // back.
  systemPosition_ = end;
  if (held_ != Held::Writes) return end;
  // The kept bytes may reach past the end or lie within the file: with an end of 16384, 128 bytes
  // kept from 16384 give 16512, while the same bytes kept from 0 leave 16384.
  return std::max<std::int64_t>(end, start_ + static_cast<std::int64_t>(length_));
}

FileIdentity PosixFile::Identity() {
  if (fd_ < 0) throw MakeFileError("get the status of", path_, EBADF);
  FlushWrites();
  struct stat status {};
  if (::fstat(fd_, &status) != 0) throw MakeFileError("get the status of", path_, errno);
  return IdentityOf(status);
}

void PosixFile::Sync() {
  if (fd_ < 0) throw MakeFileError("write", path_, EBADF);
  // fsync covers only bytes the system already has.
  FlushWrites();
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) throw MakeFileError("write", path_, errno);
  }
}

void PosixFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  try {
    FlushWrites();
  } catch (const FileError&) {
    fd_ = -1;
    ::close(fd);
    throw;
  }
  // Forgotten before the close, so that the destructor does not close the same number again when
  // close fails; by then it could belong to another file.
  fd_ = -1;
  held_ = Held::Nothing;
  if (::close(fd) != 0) throw MakeFileError("close", path_, errno);
}

void PosixFile::Abandon() noexcept {
  if (fd_ < 0) return;
  held_ = Held::Nothing;
  ::close(fd_);
  fd_ = -1;
}

bool PosixFile::HoldsReadAhead(std::int64_t position) const {
  // The end is exclusive: with start_ 0 and length_ 100, position 99 is held and 100 is not.
  return held_ == Held::ReadAhead && position >= start_ && position < start_ + static_cast<std::int64_t>(length_);
}

void PosixFile::EnsureBuffer() {
  // Made at first use, and not zeroed, since only the first length_ bytes are ever taken from it.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

void PosixFile::MoveTo(std::int64_t position) {
  // Reading or writing straight on needs no seek. The unknown position -1 equals no valid one, so
  // it forces a seek.
  if (systemPosition_ == position) return;
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    systemPosition_ = -1;
    throw MakeFileError("seek in", path_, errno);
  }
  systemPosition_ = position;
}

// Leaves position_ to the callers, which is why FillReadAhead can take it as the buffer's start.
std::size_t PosixFile::ReadOnce(char* into, std::size_t count) {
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

bool PosixFile::FillReadAhead() {
  // Let go before the buffer is overwritten, so that a failed read leaves no stale bytes marked as
  // held.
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

void PosixFile::WriteAll(std::int64_t at, const char* in, std::size_t count) {
  MoveTo(at);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw MakeFileError("write", path_, errno);
    }
    done += static_cast<std::size_t>(n);
    // Counted after each partial write, so the position is still right if a later part fails.
    systemPosition_ += n;
  }
}

void PosixFile::FlushWrites() {
  if (held_ != Held::Writes) return;
  held_ = Held::Nothing;
  WriteAll(start_, buffer_.get(), length_);
}

std::unique_ptr<File> PosixFileSystem::Open(const std::string& path, OpenMode mode) {
  // The umask narrows 0666, and O_CLOEXEC keeps the descriptor from programs started by exec.
  const int fd = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  if (fd < 0) throw MakeFileError(mode == OpenMode::Create ? "create" : "open", path, errno);
  if (mode == OpenMode::Create) {
    // The error is kept as a value because close may change errno.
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
  return MakeUniqueIn(folder.string(), prefix);
}

bool PosixFileSystem::Remove(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

void PosixFileSystem::SetWorkingFolder(const std::string& folder) {
  // The working folder belongs to the whole process, so relative paths change meaning in every
  // thread.
  if (::chdir(folder.c_str()) != 0) throw MakeFileError("change the working directory to", folder, errno);
}

FileStatus PosixFileSystem::StatusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw MakeFileError("stat", path, errno);
  // The time of the last status change in nanoseconds, widened before multiplying: 2 s and 5 ns
  // give 2000000005.
  return {IdentityOf(status), std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec};
}

void PosixFileSystem::SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed,
                                   std::int64_t modified) {
  // Times are whole seconds; without `accessed`, UTIME_OMIT leaves the access time as it is.
  const struct timespec times[2] = {accessed ? timespec{static_cast<time_t>(*accessed), 0} : timespec{0, UTIME_OMIT},
                                    {static_cast<time_t>(modified), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw MakeFileError("set the times of", path, errno);
}

}  // namespace platform
