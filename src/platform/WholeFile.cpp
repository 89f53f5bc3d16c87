#include "platform/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace platform {

namespace {

// The new content is written under this prefix beside its target.
constexpr const char* kNewFilePrefix = ".morvak-new-";
constexpr std::size_t kReadPiece = 64 * 1024;

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// How a new file beside its target becomes the target.
struct Replacement {
  std::string Prefix;  // of the new file's name
  bool Replace;        // over an existing target; else only where none is
  bool Durable;        // synced to the device, keeping the permission bits
};

void WriteBeside(FileSystem& files, const std::string& path, const Replacement& how,
                 const std::function<void(File&)>& write) {
  const std::optional<std::uint32_t> permissions =
      how.Durable && how.Replace ? files.PrepareReplace(path) : std::nullopt;
  const std::string folder = FolderOf(path);
  const std::string temp = files.MakeUniqueFile(folder, how.Prefix);
  try {
    const auto file = files.Open(temp, OpenMode::Create);
    write(*file);
    if (how.Durable) file->Sync();
    file->Close();
    if (permissions) files.SetPermissions(temp, *permissions);
    if (how.Replace) {
      files.Rename(temp, path);
    } else {
      files.RenameNoReplace(temp, path);
    }
  } catch (...) {
    files.Remove(temp);
    throw;
  }
  if (how.Durable) files.SyncFolder(folder);
}

// Reads on from where `file` stands until `bytes` holds `count` bytes or
// the file ends.
void ReadOn(File& file, std::vector<std::uint8_t>& bytes, std::size_t count) {
  while (bytes.size() < count) {
    const std::size_t had = bytes.size();
    bytes.resize(had + std::min(kReadPiece, count - had));
    const std::size_t got = file.Read(bytes.data() + had, bytes.size() - had);
    bytes.resize(had + got);
    if (got == 0) break;
  }
}

}  // namespace

std::vector<std::uint8_t> ReadFileUpTo(FileSystem& files, const std::string& path, std::size_t limit) {
  const auto file = files.Open(path, OpenMode::ReadOnly);
  std::vector<std::uint8_t> bytes = ReadUpTo(*file, limit);
  file->Close();
  return bytes;
}

std::vector<std::uint8_t> ReadUpTo(File& file, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  // The size only tells how much room to make: the reads say where the end
  // is, and say why a folder cannot be read.
  try {
    bytes.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(file.Size(), 0, static_cast<std::int64_t>(limit) + 1)));
  } catch (const FileError&) {
  }
  // One byte past the limit tells a file that is too long.
  ReadOn(file, bytes, limit + 1);
  return bytes;
}

void WriteFileAtomically(FileSystem& files, const std::string& path, bool replace,
                         const std::function<void(File&)>& write) {
  WriteBeside(files, path, {kNewFilePrefix, replace, false}, write);
}

void SaveFile(FileSystem& files, const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  WriteBeside(files, path, {SaveFilePrefix(path), replace, true},
              [bytes](File& file) { file.Write(bytes.data(), bytes.size()); });
}

std::string SaveFilePrefix(const std::string& path) {
  // Appended piece by piece: GCC 12 at -O3 (the benchmark build) takes the
  // sum of the three for an overlapping copy and fails with -Wrestrict.
  std::string prefix = ".";
  prefix += std::filesystem::path(path).filename().string();
  prefix += kNewFilePrefix;
  return prefix;
}

void RemoveLeftoversOfSave(FileSystem& files, const std::string& path) {
  files.RemoveUnique(FolderOf(path), SaveFilePrefix(path));
}

void MakeFolders(FileSystem& files, const std::string& path) {
  try {
    files.MakeFolder(path);
  } catch (const FileError& error) {
    // Something of the name is there: a symbolic link to a folder is a
    // way there that the caller chose, and anything that is no folder
    // fails the first file made in it, with the system's own words.
    if (error.ErrorNumber() == EEXIST) return;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (error.ErrorNumber() != ENOENT || parent.empty() || parent == path) throw;
    MakeFolders(files, parent);
    files.MakeFolder(path);
  }
}

std::optional<std::string> PlainFileNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name stands for a folder, not a file";
  for (const char c : name) {
    if (c == '\0') return "the name holds a NUL character";
    if (c == '/' || c == '\\') return std::string("the name holds \"") + c + "\", which separates folders";
  }
  return std::nullopt;
}

}  // namespace platform
