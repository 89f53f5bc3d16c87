// The real host's new files: made without a name where the system has
// such files, else beside the target under a unique name; placed by a
// link or a rename, keeping the owner and attributes of a file they
// replace; and what is left of them removed.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/PosixFile.h"
#include "platform/PosixFileSystem.h"
#include "platform/SignalRemoval.h"

namespace platform {

namespace {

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

// Unnamed files are made only where /proc is mounted, and linked through
// the descriptor's entry there, which any process may do. (A link straight
// from the descriptor needs a privilege before Linux 6.10, so an attempt
// would mostly fail first.) Asked once; the file system's type is a
// cheaper question than the lookup of this process's entries.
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
class PosixPendingFile : public PendingFile {
 public:
  PosixPendingFile(int fd, std::string target, std::string name, RemovedOnSignal entry)
      : file_(fd, target, OpenMode::Create),
        target_(std::move(target)),
        name_(std::move(name)),
        entry_(std::move(entry)) {}

  ~PosixPendingFile() override { GiveUp(); }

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
  // An unnamed file that may not replace one takes the target's name
  // directly (a link never replaces a file). One that may takes a name
  // beside the target and is renamed over it, whether or not a file is
  // there: a link to the target's name would fail wherever one is, as it
  // is at every save of an image.
  void LinkInPlace(bool replace) {
    const int fd = file_.Descriptor();
    if (!replace) {
      if (const int linked = LinkUnnamed(fd, target_); linked != 0) throw MakeFileError("create", target_, linked);
    } else {
      // The new file is in place once linked and renamed: no handler
      // between the calls on this thread.
      const SignalsHeldOff held;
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

// An unnamed file where the system has them; else a named one, made with
// the mode of an ordinary create, entered in the signal handlers' table
// before a handler may run again on this thread.
std::unique_ptr<PendingFile> PosixFileSystem::MakeNewFile(const std::string& target, bool ownerOnly) {
  const std::string folder = FolderOf(target);
  const mode_t mode = ownerOnly ? 0600 : 0666;
  if (newFiles_ == NewFiles::UnnamedWherePossible && UnnamedFilesCanBeLinked()) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<PosixPendingFile>(fd, target, std::string(), RemovedOnSignal());
    if (!NoUnnamedFiles(errno)) throw MakeFileError("create a temporary file in", folder, errno);
  }
  const std::string prefix = (std::filesystem::path(folder) / NewFilePrefix(target)).string();
  const SignalsHeldOff held;
  for (int tries = 1;; ++tries) {
    std::string name = prefix + UniquePart();
    RemovedOnSignal entry(name);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<PosixPendingFile>(fd, target, std::move(name), std::move(entry));
    const int errnum = errno;
    entry.Drop();
    if (errnum != EEXIST || tries == kNameTries) throw MakeFileError("create a temporary file in", folder, errnum);
  }
}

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
