#include "platform/WholeFile.h"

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

}  // namespace

std::vector<std::uint8_t> ReadFileUpTo(FileSystem& files, const std::string& path, std::size_t limit) {
  const auto file = files.Open(path, OpenMode::ReadOnly);
  std::vector<std::uint8_t> bytes;
  while (bytes.size() <= limit) {
    const std::size_t had = bytes.size();
    bytes.resize(had + std::min(kReadPiece, limit + 1 - had));
    const std::size_t got = file->Read(bytes.data() + had, bytes.size() - had);
    bytes.resize(had + got);
    if (got == 0) break;
  }
  file->Close();
  return bytes;
}

void WriteFileAtomically(FileSystem& files, const std::string& path, bool replace,
                         const std::function<void(File&)>& write) {
  const std::string temp = files.MakeUniqueFile(FolderOf(path), kNewFilePrefix);
  try {
    const auto file = files.Open(temp, OpenMode::Create);
    write(*file);
    file->Close();
    if (replace) {
      files.Rename(temp, path);
    } else {
      files.RenameNoReplace(temp, path);
    }
  } catch (...) {
    files.Remove(temp);
    throw;
  }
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
