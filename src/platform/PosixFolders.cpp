// The real host's folders and the image lock.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/PosixFile.h"
#include "platform/PosixFileSystem.h"

namespace platform {

void PosixFileSystem::MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int errnum = errno;
  struct stat status {};
  if (errnum == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  throw MakeFileError("create the folder", path, errnum);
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

}  // namespace platform
