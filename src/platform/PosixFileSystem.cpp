#include "platform/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/FileStatus.h"
#include "platform/SignalRemoval.h"

namespace platform {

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

  // Bytes kept back are handed to the system first, so that its size and
  // time count them.
  FileIdentity Identity() override {
    if (fd_ < 0) throw MakeFileError("get the status of", path_, EBADF);
    FlushWrites();
    struct stat status {};
    if (::fstat(fd_, &status) != 0) throw MakeFileError("get the status of", path_, errno);
    return IdentityOf(status);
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

  // The system's descriptor of the open file.
  int Descriptor() const { return fd_; }

  // Hands the kept-back bytes to the system now.
  void Flush() { FlushWrites(); }

  // Closes without handing the kept-back bytes to the system: they belong
  // to a file that is given up.
  void Abandon() noexcept {
    if (fd_ < 0) return;
    held_ = Held::Nothing;
    ::close(fd_);
    fd_ = -1;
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

// A new empty file of a unique name, private to its owner, made by mkstemp.
std::string MakeUniqueIn(const std::string& folder, const std::string& prefix) {
  std::string pattern = (std::filesystem::path(folder) / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw MakeFileError("create a temporary file in", folder, errno);
  ::close(fd);
  return name.data();
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Six letters or digits for a new name, as mkstemp chooses them: from a
// generator of this thread seeded by the system, so that two processes
// writing beside the same target do not try the same names.
std::string UniquePart() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string part(6, ' ');
  for (char& c : part) c = kLetters[pick(random)];
  return part;
}

// Fewer tries than mkstemp makes, yet far more than a folder ever holds
// new files of one target: a hundred names taken in a row means something
// else is wrong.
constexpr int kNameTries = 100;

// Gives `from` the name `to` in one step, failing with EEXIST when `to`
// exists; returns the error number, 0 on success.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system without the flag: a hard link fails as well when the
  // name is taken, and the old name goes once the new one is there.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Unnamed files are linked through their descriptor: directly where the
// system allows it (a process that may read any folder; any process since
// Linux 6.10), else through the descriptor's entry in /proc, which needs
// /proc. Asked once; the file system's type is a cheaper question than
// the lookup of this process's entries.
bool UnnamedFilesCanBeLinked() {
  static const bool procMounted = [] {
    struct statfs system {};
    return ::statfs("/proc", &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
  }();
  return procMounted;
}

// Gives the open unnamed file `fd` the name `to`; fails with EEXIST when
// `to` exists. Returns the error number, 0 on success.
int LinkUnnamed(int fd, const std::string& to) {
  static std::atomic<bool> directRefused = false;
  if (!directRefused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    directRefused.store(true, std::memory_order_relaxed);
  }
  char entry[32];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, entry, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// What the system says when it has no unnamed files here: the file system
// does not make them (EOPNOTSUPP), or the kernel does not know the flag
// and takes the open for one of a folder to write (EISDIR).
bool NoUnnamedFiles(int errnum) { return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL; }

// The extended attributes' names of `path` (not followed), each ending in
// a NUL; empty where the file system keeps none.
std::vector<char> AttributeNames(const std::string& path) {
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      throw MakeFileError("keep the owner and attributes of", path, errno);
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    if (size == 0) return names;
    const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    // ERANGE: the list grew meanwhile.
    if (errno != ERANGE) throw MakeFileError("keep the owner and attributes of", path, errno);
  }
}

// The value of the attribute `name` of `path`; nothing when it has gone
// meanwhile or may not be read.
std::optional<std::vector<char>> AttributeValue(const std::string& path, const char* name) {
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == EPERM || errno == EACCES || errno == ENOTSUP) return std::nullopt;
      throw MakeFileError("keep the owner and attributes of", path, errno);
    }
    std::vector<char> value(static_cast<std::size_t>(size));
    if (size == 0) return value;
    const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) throw MakeFileError("keep the owner and attributes of", path, errno);
  }
}

// The access list, as the system keeps it among the extended attributes.
constexpr const char* kAccessList = "system.posix_acl_access";

// A new file, open, written through a PosixFile: without a name (`name_`
// empty), or with one that the signal handlers remove until it is placed.
class PosixNewFile : public NewFile {
 public:
  PosixNewFile(int fd, std::string target, std::string name, RemovedOnSignal entry)
      : file_(fd, target, OpenMode::Create),
        target_(std::move(target)),
        name_(std::move(name)),
        entry_(std::move(entry)) {}

  ~PosixNewFile() override { GiveUp(); }

  std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
    return file_.ReadAt(position, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override { file_.Write(buffer, count); }
  void Seek(std::int64_t position) override { file_.Seek(position); }
  std::int64_t Size() override { return file_.Size(); }
  FileIdentity Identity() override { return file_.Identity(); }
  void Sync() override { file_.Sync(); }
  void Close() override { GiveUp(); }

  void SetPermissions(std::uint32_t permissions) override {
    if (::fchmod(file_.Descriptor(), static_cast<mode_t>(permissions & 0777)) != 0) {
      throw MakeFileError("set the permissions of", target_, errno);
    }
  }

  void KeepAttributes(const std::string& path, const ReplacedFile& old) override {
    const int fd = file_.Descriptor();
    // Where the system does not let this process give the owner (EPERM),
    // the group may still be one of its own.
    if (::fchown(fd, old.Owner, old.Group) != 0) {
      if (errno != EPERM) throw MakeFileError("keep the owner and attributes of", path, errno);
      if (::fchown(fd, static_cast<uid_t>(-1), old.Group) != 0 && errno != EPERM) {
        throw MakeFileError("keep the owner and attributes of", path, errno);
      }
    }
    bool accessList = false;
    const std::vector<char> names = AttributeNames(path);
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
      const char* name = names.data() + at;
      accessList = accessList || std::strcmp(name, kAccessList) == 0;
      const std::optional<std::vector<char>> value = AttributeValue(path, name);
      if (!value) continue;
      // An attribute of a kind this process may not set (another's
      // trusted or security attributes) stays behind.
      if (::fsetxattr(fd, name, value->data(), value->size(), 0) != 0 && errno != EPERM && errno != EACCES &&
          errno != ENOTSUP) {
        throw MakeFileError("keep the owner and attributes of", path, errno);
      }
    }
    if (!accessList && ::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) {
      throw MakeFileError("keep the owner and attributes of", path, errno);
    }
  }

  void Place(bool replace) override {
    file_.Flush();
    if (name_.empty()) {
      LinkInPlace(replace);
    } else {
      RenameInPlace(replace);
    }
  }

 private:
  // An unnamed file takes the target's name directly while it is free (a
  // link never replaces a file). Replacing one that is there, it takes a
  // name beside the target and is renamed over it.
  void LinkInPlace(bool replace) {
    const int fd = file_.Descriptor();
    // Replacing, the new file is in place once linked and renamed: no
    // handler between the calls on this thread.
    std::optional<SignalsHeldOff> held;
    if (replace) held.emplace();
    const int linked = LinkUnnamed(fd, target_);
    if (linked != 0 && (!replace || linked != EEXIST)) {
      throw MakeFileError(replace ? "replace" : "create", target_, linked);
    }
    if (linked != 0) {
      const std::string prefix = (std::filesystem::path(FolderOf(target_)) / NewFilePrefix(target_)).string();
      for (int tries = 1;; ++tries) {
        const std::string name = prefix + UniquePart();
        RemovedOnSignal entry(name);
        const int beside = LinkUnnamed(fd, name);
        if (beside == EEXIST && tries < kNameTries) continue;
        if (beside != 0) throw MakeFileError("replace", target_, beside);
        if (::rename(name.c_str(), target_.c_str()) != 0) {
          const int errnum = errno;
          ::unlink(name.c_str());
          throw MakeFileError("replace", target_, errnum);
        }
        break;
      }
    }
    placed_ = true;
    file_.Close();
  }

  // A named file is closed first, so that a failure the close reports
  // (a file system that writes on close) stops it before it is placed.
  void RenameInPlace(bool replace) {
    file_.Close();
    const SignalsHeldOff held;
    if (replace) {
      if (::rename(name_.c_str(), target_.c_str()) != 0) throw MakeFileError("replace", target_, errno);
    } else if (const int errnum = RenameWithoutReplacing(name_, target_); errnum != 0) {
      throw MakeFileError("create", target_, errnum);
    }
    placed_ = true;
    entry_.Drop();
  }

  void GiveUp() noexcept {
    file_.Abandon();
    if (!placed_ && !name_.empty()) ::unlink(name_.c_str());
    placed_ = true;
    entry_.Drop();
  }

  PosixFile file_;
  std::string target_;
  std::string name_;
  RemovedOnSignal entry_;
  bool placed_ = false;
};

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
  return MakeUniqueIn(folder.string(), prefix);
}

// An unnamed file where the system has them; else a named one, made with
// the mode of an ordinary create, entered in the signal handlers' table
// before a handler may run again on this thread.
std::unique_ptr<NewFile> PosixFileSystem::MakeNewFile(const std::string& target, bool ownerOnly) {
  const std::string folder = FolderOf(target);
  const mode_t mode = ownerOnly ? 0600 : 0666;
  if (newFiles_ == NewFiles::UnnamedWherePossible && UnnamedFilesCanBeLinked()) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<PosixNewFile>(fd, target, std::string(), RemovedOnSignal());
    if (!NoUnnamedFiles(errno)) throw MakeFileError("create a temporary file in", folder, errno);
  }
  const std::string prefix = (std::filesystem::path(folder) / NewFilePrefix(target)).string();
  const SignalsHeldOff held;
  for (int tries = 1;; ++tries) {
    std::string name = prefix + UniquePart();
    RemovedOnSignal entry(name);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<PosixNewFile>(fd, target, std::move(name), std::move(entry));
    const int errnum = errno;
    entry.Drop();
    if (errnum != EEXIST || tries == kNameTries) throw MakeFileError("create a temporary file in", folder, errnum);
  }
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
std::optional<ReplacedFile> PosixFileSystem::PrepareReplace(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw MakeFileError("create", path, errno);
  }
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw MakeFileError("create", path, errno);
  return ReplacedFile{.Permissions = static_cast<std::uint32_t>(status.st_mode & 0777),
                      .Owner = status.st_uid,
                      .Group = status.st_gid,
                      .Links = static_cast<std::uint64_t>(status.st_nlink)};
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
