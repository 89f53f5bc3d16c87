#include "platform/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace platform {

FileError MakeFileError(const std::string& operation, const std::string& path, int errnum) {
  return FileError("Cannot " + operation + " \"" + path + "\": " + std::strerror(errnum));
}

namespace {

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t Read(void* buffer, std::size_t count) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(fd_, out + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw MakeFileError("read", path_, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void Write(const void* buffer, std::size_t count) override {
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, in + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw MakeFileError("write", path_, errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void Seek(std::int64_t position) override {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) throw MakeFileError("seek in", path_, errno);
  }

  std::int64_t Size() override {
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    const off_t end = here < 0 ? -1 : ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || ::lseek(fd_, here, SEEK_SET) < 0) throw MakeFileError("get the size of", path_, errno);
    return end;
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw MakeFileError("close", path_, errno);
  }

 private:
  int fd_;
  std::string path_;
};

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadOnly:
      return O_RDONLY;
    case OpenMode::ReadWrite:
      return O_RDWR;
    case OpenMode::Create:
      return O_WRONLY | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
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
  return std::make_unique<PosixFile>(fd, path);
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

bool PosixFileSystem::Remove(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
