#include "cli/MountPoint.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace cli {

namespace {

// A mount point as /proc/self/mountinfo writes it: space, tab, line feed
// and backslash as three octal digits after a backslash.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

// Whether the system lists `folder` (absolute, links followed) as a mount
// point: a bind mount on the same device shows nowhere else.
bool IsListedMountPoint(const std::string& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && Unescaped(point) == folder) return true;
  }
  return false;
}

}  // namespace

std::string AbsoluteFolder(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

namespace {

struct Closer {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

std::string Failed(int errnum, const std::string& path) {
  std::string problem = std::string("cannot mount here: ") + std::strerror(errnum);
  if (errnum == ENOTCONN) problem += " (a mount whose program has ended; fusermount3 -u " + path + " clears it)";
  return problem;
}

// Whether the folder holds anything, in `full`; 0 or the system's error
// number when it cannot be read (a mount whose program has ended fails so
// even while the system still knows the folder's attributes).
int ReadFolder(const std::string& path, bool& full) {
  const std::unique_ptr<DIR, Closer> entries(::opendir(path.c_str()));
  if (!entries) return errno;
  errno = 0;
  full = false;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") full = true;
  }
  return errno;
}

}  // namespace

std::optional<std::string> MountPointProblem(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Failed(errno, path);
  if (!S_ISDIR(status.st_mode)) return "cannot mount here: not a folder";
  const std::string folder = AbsoluteFolder(path);
  struct stat above {};
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  const bool otherDevice = folder != "/" && ::stat(parent.c_str(), &above) == 0 && above.st_dev != status.st_dev;
  const bool mounted = folder == "/" || otherDevice || IsListedMountPoint(folder);
  bool full = false;
  if (const int errnum = ReadFolder(path, full); errnum != 0) return Failed(errnum, path);
  if (mounted) {
    return "cannot mount here: a file system is mounted here already (fusermount3 -u " + path + " ends a mount)";
  }
  if (full) return "cannot mount here: the folder is not empty, and a mount would hide it";
  return std::nullopt;
}

namespace {

// A device that is missing is no FUSE; one that refuses this user is a
// matter of its permission, which Debian's fuse3 leaves to udev or root.
std::string FuseProblem(const std::string& device, int errnum) {
  if (errnum == EACCES || errnum == EPERM) {
    return device + " is there but not open to this user for reading and writing (" + std::strerror(errnum) +
           "): mounting as another user than root needs it, as mode 0666 or through a group of theirs";
  }
  return "no FUSE on this system: " + device + ": " + std::strerror(errnum) +
         " (mounting needs the kernel's fuse module and the fuse3 package)";
}

}  // namespace

std::optional<std::string> FuseProblem() {
  static const std::string device = "/dev/fuse";
  if (::access(device.c_str(), R_OK | W_OK) == 0) return std::nullopt;
  return FuseProblem(device, errno);
}

}  // namespace cli
