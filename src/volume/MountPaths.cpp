/*
 * Turns a path, or the handle of an open file, into a Place that says what is there. Resolve
 * splits the path, settles the user area from a folder part, then looks among scratch files before
 * FindName searches the disk and the files being written. Folders are not stored on the disk: one
 * exists through its user's files or through the set of kept folders. Files on disk and open files
 * are only read here; what changes is that set and the remembered spellings, both of which affect
 * later answers.
 */
#include "volume/MountPaths.h"

#include <algorithm>
#include <cerrno>

#include "platform/FileName.h"
#include "volume/NewNames.h"

namespace volume {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool NamesMatch(std::string_view shown, std::string_view name, bool exact) {
  if (exact) return shown == name;
  return shown.size() == name.size() &&
         std::equal(shown.begin(), shown.end(), name.begin(), [](char a, char b) { return Upper(a) == Upper(b); });
}

}  // namespace

// Empty parts are dropped, so "/3//A.TXT/" gives "3" and "A.TXT", and "/" gives none. The parts
// are views into `path` and last no longer than its characters.
std::vector<std::string_view> PartsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<int> UserOfFolderName(std::string_view part) {
  // A leading zero is refused, so "0" and "03" name no folder and each user area has one folder
  // name. Two characters at most also keep std::stoi within range.
  if (part.empty() || part.size() > 2 || part[0] == '0') return std::nullopt;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const int user = std::stoi(std::string(part));
  if (user > cpm::kMaxUser) return std::nullopt;
  return user;
}

std::optional<cpm::FileName> PathResolver::FindName(int user, std::string_view name) const {
  // The exact pass runs over disk and open files before case is ignored, so of two names that
  // differ only in case each is reached by its own spelling.
  for (const bool exact : {true, false}) {
    for (const cpm::File& file : onDisk_) {
      if (file.Name.User == user && NamesMatch(file.Name.Name(), name, exact) && IsShown(file.Name)) return file.Name;
    }
    for (const auto& [written, open] : open_.Writing()) {
      if (written.User == user && NamesMatch(written.Name(), name, exact)) return written;
    }
  }
  if (NewNameProblem(name)) return std::nullopt;
  return cpm::MakeFileName(user, name);
}

// FileName is set even when nothing of that name exists, so a Missing place can still tell under
// which name a file may be made.
Place PathResolver::PlaceOf(const cpm::FileName& name, std::string_view shown) const {
  Place place;
  place.User = name.User;
  place.Name = shown;
  place.FileName = name;
  place.OnDisk = cpm::FindFile(onDisk_, name);
  place.Open = open_.WritingOf(name);
  place.What = place.Exists() ? Place::Kind::File : Place::Kind::Missing;
  return place;
}

// A return of 0 does not mean that something is there: a free name gives 0 with What left as
// Missing.
int PathResolver::Resolve(const char* path, Place& place) const {
  const std::vector<std::string_view> parts = PartsOf(path == nullptr ? "" : path);
  place = Place{};
  if (parts.empty()) {
    place.What = Place::Kind::Root;
    return 0;
  }
  if (parts.size() > 2) return -ENOENT;
  const std::optional<int> folder = UserOfFolderName(parts.front());
  const bool isFolder = folder && FolderExists(*folder);
  if (parts.size() == 1 && isFolder) {
    place.What = Place::Kind::Folder;
    place.User = *folder;
    return 0;
  }
  // A single part that is no present folder goes on as a name of user 0: "5" is looked up as a
  // file while folder 5 is absent, but "5/A.TXT" fails here.
  if (parts.size() == 2 && !isFolder) return -ENOENT;
  const int user = parts.size() == 2 ? *folder : 0;
  const std::string_view name = parts.back();
  // Scratch files come first, since FindName ignores case and could settle on another file. Open
  // is set along with Scratch, so that Exists() holds.
  if (const std::shared_ptr<OpenFile> scratch = open_.ScratchOf(user, std::string(name))) {
    place.What = Place::Kind::File;
    place.User = user;
    place.Name = name;
    place.Scratch = place.Open = scratch;
    return 0;
  }
  if (const std::optional<cpm::FileName> found = FindName(user, name)) {
    place = PlaceOf(*found, name);
    return 0;
  }
  // No file has this name and no new one may take it, so FileName stays empty.
  place.User = user;
  place.Name = name;
  return 0;
}

int PathResolver::ResolveHandle(std::uint64_t handle, Place& place) const {
  const std::shared_ptr<OpenFile> file = open_.FileOf(handle);
  if (!file) return -EBADF;
  place = PlaceOf(file->Name, file->Name.Name());
  // The handle's own file replaces whatever PlaceOf found open under the same name.
  if (file->Writing) {
    place.Open = file;
    place.What = Place::Kind::File;
  }
  if (file->Scratch) {
    // What PlaceOf found on the disk went by file->Name, which is not how a scratch file is known;
    // ScratchName is.
    place.OnDisk = nullptr;
    place.FileName.reset();
    place.Scratch = file;
    place.Name = file->ScratchName;
  }
  return 0;
}

bool PathResolver::UserHasFiles(int user) const {
  const auto& writing = open_.Writing();
  const auto& scratch = open_.Scratch();
  return std::any_of(onDisk_.begin(), onDisk_.end(), [&](const cpm::File& f) { return f.Name.User == user; }) ||
         std::any_of(writing.begin(), writing.end(), [&](const auto& open) { return open.first.User == user; }) ||
         std::any_of(scratch.begin(), scratch.end(), [&](const auto& file) { return file.first.first == user; });
}

bool PathResolver::FolderExists(int user) const {
  // User 0 fails the range, as its files lie at the top. A kept folder exists even with no files
  // in it.
  return user >= 1 && user <= cpm::kMaxUser && (madeFolders_.contains(user) || UserHasFiles(user));
}

// Also true when the user has no files at all; scratch files are not counted.
bool PathResolver::IsOnlyFileOfUser(const cpm::FileName& name) const {
  const auto& writing = open_.Writing();
  return std::all_of(onDisk_.begin(), onDisk_.end(),
                     [&](const cpm::File& f) { return f.Name.User != name.User || f.Name == name; }) &&
         std::all_of(writing.begin(), writing.end(),
                     [&](const auto& open) { return open.first.User != name.User || open.first == name; });
}

void PathResolver::KeepFolder(int user) {
  if (user != 0) madeFolders_.insert(user);
}

std::string PathResolver::ShownName(const cpm::FileName& name) const {
  if (const auto spelled = spellings_.find(name); spelled != spellings_.end()) return spelled->second;
  std::string shown = name.Name();
  if (lowerCase_) {
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  return shown;
}

void PathResolver::Reached(const cpm::FileName& name, const std::string& spelling) {
  // The old spelling goes first, or ShownName would return it. With "Readme.txt" remembered and
  // "README.TXT" reached in an upper-case mount, the default then matches and nothing is stored.
  spellings_.erase(name);
  if (spelling != ShownName(name)) spellings_[name] = spelling;
}

bool PathResolver::IsShown(const cpm::FileName& name) const {
  const std::string shown = name.Name();
  if (platform::PlainFileNameProblem(shown)) return false;
  // At the top a folder hides a file of user 0 of its name.
  if (name.User != 0) return true;
  const std::optional<int> folder = UserOfFolderName(shown);
  return !folder || !FolderExists(*folder);
}

}  // namespace volume
