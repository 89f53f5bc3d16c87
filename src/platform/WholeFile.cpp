#include "platform/WholeFile.h"

#include <algorithm>
#include <filesystem>

namespace platform {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Reads on from where `file` stands until `bytes` holds `count` bytes or
// the file ends. Where room was made for the bytes, the reads stay in it,
// so that the read that meets the end moves nothing.
void ReadOn(File& file, std::vector<std::uint8_t>& bytes, std::size_t count) {
  while (bytes.size() < count) {
    const std::size_t had = bytes.size();
    std::size_t piece = std::min(kReadPiece, count - had);
    if (bytes.capacity() > had) piece = std::min(piece, bytes.capacity() - had);
    bytes.resize(had + piece);
    const std::size_t got = file.Read(bytes.data() + had, bytes.size() - had);
    bytes.resize(had + got);
    if (got == 0) break;
  }
}

}  // namespace

// The one rule for the name of a new file written beside its target, on a
// system without unnamed files, or for the moment between the link of an
// unnamed one and its rename over the target: "." and the target's name
// and ".morvak-new-", then six letters or digits the host chooses
// (".disk.d64.morvak-new-x3Qa9Z").
// - It lies in the target's folder, so that the rename stays on one file
//   system and replaces the target in one step.
// - It begins with a dot and does not end in the target's type, so that
//   listings pass over it and no pattern of the target's kind ("*.d64")
//   takes a half-written file for a whole one.
// - It names its target, so that a file left by a killed process says
//   whose it was, and so that removing the leftovers of one image
//   (RemoveLeftoversOfSave, under that image's lock) never touches what
//   a replacement of any other file in the folder is writing.
// A target whose name is within 19 bytes of the longest name the host
// takes can have no such name beside it: where one is needed, the call
// fails with the host's own "File name too long".
std::string NewFilePrefix(const std::string& path) {
  // Appended piece by piece: GCC 12 at -O3 (the benchmark build) takes the
  // sum of the three for an overlapping copy and fails with -Wrestrict.
  std::string prefix = ".";
  prefix += std::filesystem::path(path).filename().string();
  prefix += ".morvak-new-";
  return prefix;
}

std::vector<std::uint8_t> ReadFileUpTo(HostFiles& files, const std::string& path, std::size_t limit) {
  const auto file = files.Open(path, OpenMode::ReadOnly);
  std::vector<std::uint8_t> bytes = ReadUpTo(*file, limit);
  file->Close();
  return bytes;
}

std::vector<std::uint8_t> ReadUpTo(File& file, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  // The size only tells how much room to make, with the one byte more that
  // the read meeting the end takes: the reads say where the end is, and
  // say why a folder cannot be read.
  try {
    // A folder tells the largest size there is: the size is clamped first.
    const std::int64_t size = std::clamp<std::int64_t>(file.Size(), 0, static_cast<std::int64_t>(limit));
    bytes.reserve(static_cast<std::size_t>(size) + 1);
  } catch (const FileError&) {
  }
  // One byte past the limit tells a file that is too long.
  ReadOn(file, bytes, limit + 1);
  return bytes;
}

// The new file is this routine's from its making to its placing: no
// caller sees it but `write`, and every way out before it takes its name
// gives it up.
void WriteFileAtomically(WholeFiles& files, const std::string& path, const Replacement& how,
                         const std::function<void(File&)>& write) {
  const bool keeps = how.Replace && (how.KeepPermissions || how.KeepAttributes);
  const std::optional<ReplacedFile> old = keeps ? files.PrepareReplace(path) : std::nullopt;
  if (old && how.KeepAttributes && old->Links > 1) {
    throw FileError("Cannot replace \"" + path + "\": it has " + std::to_string(old->Links) +
                    " hard links, which a new file in its place would split (the other names would keep the old file)");
  }
  // Private until it has the old file's bits: a named new file is seen.
  const std::unique_ptr<PendingFile> fresh = files.MakeNewFile(path, old && how.KeepPermissions);
  write(*fresh);
  if (how.Durable) fresh->Sync();
  // The owner first: a change of owner may take bits and attributes away.
  if (old && how.KeepAttributes) fresh->KeepAttributes(path, *old);
  if (old && how.KeepPermissions) fresh->SetPermissions(old->Permissions);
  fresh->Place(how.Replace);
  if (how.Durable) files.SyncFolder(FolderOf(path));
}

void SaveFile(WholeFiles& files, const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  WriteFileAtomically(files, path,
                      {.Replace = replace, .KeepPermissions = true, .KeepAttributes = true, .Durable = true},
                      [bytes](File& file) { file.Write(bytes.data(), bytes.size()); });
}

void RemoveLeftoversOfSave(WholeFiles& files, const std::string& path) {
  files.RemoveUnique(FolderOf(path), NewFilePrefix(path));
}

}  // namespace platform
