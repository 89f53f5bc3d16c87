/*
 * Gives each fuzz run an emptied folder and a file system that checks paths before passing calls
 * on to the real host. RunFolder is made once per process and points TMPDIR at its own sub-folder,
 * from which MakeTempFile later takes its location. GuardedFileSystem tests the path of a changing
 * call in CheckWritable, and a path outside the permitted places ends in Fail, which aborts.
 * Opened files come back wrapped, and the wrappers raise and lower one shared counter, so they
 * must be destroyed before the file system that made them.
 */
#include "FuzzHost.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PassingFile.h"

namespace fuzzing {

namespace fs = std::filesystem;

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  // Abort runs no atexit handlers, so RemoveRunFolder is skipped and the files of the failing run
  // stay on disk.
  std::abort();
}

namespace {

RunFolder* theRunFolder = nullptr;

// Resolves links in the part of the path that exists and tidies the rest as text, so it also works
// for a file not yet made. Both sides of every comparison in CheckWritable go through it, which is
// why plain string equality is enough there.
std::string Normal(const std::string& path) { return fs::weakly_canonical(fs::absolute(path)).string(); }

}  // namespace

void RemoveRunFolder() {
  if (theRunFolder == nullptr) return;
  std::error_code ignored;
  // A base made by mkdtemp goes as a whole, while a base named by the caller loses just its "run"
  // folder. The error code keeps a failed removal from throwing during exit.
  fs::remove_all(theRunFolder->ownsBase_ ? theRunFolder->base_ : theRunFolder->root_, ignored);
}

RunFolder::RunFolder() {
  // A run's paths reach the core's comparisons and libFuzzer's table of
  // compared values; a folder named by the caller keeps them the same from
  // one bounded run to the next.
  // Only its "run" sub-folder is ever emptied.
  if (const char* named = std::getenv("MORVAK_FUZZ_FOLDER"); named != nullptr && *named != '\0') {
    fs::create_directories(named);
    base_ = Normal(named);
    ownsBase_ = false;
  } else {
    std::string pattern = (fs::temp_directory_path() / "morvak-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder
    // afterwards.
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make the folder for the runs in " + pattern);
    base_ = Normal(pattern);
  }
  root_ = base_ + "/run";
  tmp_ = root_ + "/tmp";
  // Every temporary file the core asks for lands where the run can see it.
  ::setenv("TMPDIR", tmp_.c_str(), 1);
}

const RunFolder& RunFolder::Fresh() {
  // The constructor must run once only: it redirects TMPDIR, so a second one without a named
  // folder would make its base inside the first one's "tmp".
  if (theRunFolder == nullptr) {
    theRunFolder = new RunFolder();
    std::atexit(RemoveRunFolder);
  }
  fs::remove_all(theRunFolder->root_);
  fs::create_directories(theRunFolder->tmp_);
  return *theRunFolder;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  // The directory iterator gives no fixed order; sorting lets callers compare the result with an
  // expected list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  // Opening at the end makes tellg return the file's size, which sets the buffer's length before
  // the seek back.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  FUZZ_CHECK(in.good(), "cannot read " + path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(in.good() || bytes.empty(), "cannot read " + path);
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

std::string Describe(const std::vector<std::string>& names) {
  std::string text = "[";
  // A size above 1 means that a name already follows the bracket. Names a and b give ["a", "b"],
  // and an empty list gives [].
  for (const auto& name : names) text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
  return text + "]";
}

namespace {

// Passes the calls of an open file of either kind on to the one it wraps,
// counted open for its lifetime.
template <typename Interface>
class Counted : public testing_support::PassingFile<Interface> {
 public:
  Counted(int& count, std::unique_ptr<Interface> inner)
      : testing_support::PassingFile<Interface>(std::move(inner)), count_(count) {
    // The inner file is already open when it is handed in, so an open that throws never reaches
    // this count.
    ++count_;
  }
  ~Counted() override { --count_; }

 protected:
  int& count_;
};

}  // namespace

class GuardedFileSystem::CountedFile : public Counted<platform::File> {
 public:
  using Counted::Counted;
};

class GuardedFileSystem::CountedPendingFile : public Counted<platform::PendingFile> {
 public:
  CountedPendingFile(const GuardedFileSystem& owner, int& count, std::unique_ptr<platform::PendingFile> inner,
                     std::string target)
      : Counted(count, std::move(inner)), owner_(owner), target_(std::move(target)) {}
  void SetPermissions(std::uint32_t permissions) override { inner_->SetPermissions(permissions); }
  void KeepAttributes(const std::string& path, const platform::ReplacedFile& old) override {
    inner_->KeepAttributes(path, old);
  }
  void Place(bool replace) override {
    // MakeNewFile checked the folder of the target, not where the name itself leads. A target that
    // links to an existing file outside the writable places passes there and is stopped here.
    owner_.CheckWritable("place a new file on", target_);
    inner_->Place(replace);
  }

 private:
  const GuardedFileSystem& owner_;
  std::string target_;
};

GuardedFileSystem::GuardedFileSystem(const std::vector<std::string>& writableFolders,
                                     const std::vector<std::string>& writableFiles) {
  for (const auto& folder : writableFolders) folders_.push_back(Normal(folder));
  for (const auto& file : writableFiles) files_.push_back(Normal(file));
}

// Accepts a direct child of a writable folder or an exact writable file. With "/r/out" writable
// and no links, "/r/out/A.COM" passes; "/r/out/sub/x" fails because its parent is "/r/out/sub",
// and "/r/out/../image.d64" fails because it becomes "/r/image.d64".
void GuardedFileSystem::CheckWritable(const std::string& what, const std::string& path) const {
  const std::string normal = Normal(path);
  const std::string folder = fs::path(normal).parent_path().string();
  const bool inFolder = std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
  const bool isFile = std::find(files_.begin(), files_.end(), normal) != files_.end();
  FUZZ_CHECK(inFolder || isFile, what + " \"" + path + "\" outside the writable folders " + Describe(folders_) +
                                     " and files " + Describe(files_));
}

std::unique_ptr<platform::File> GuardedFileSystem::Open(const std::string& path, platform::OpenMode mode) {
  if (mode != platform::OpenMode::ReadOnly) CheckWritable("open for writing", path);
  return std::make_unique<CountedFile>(openFiles_, real_.Open(path, mode));
}

// Numbered in order rather than by the system's random choice, so that a
// run with a fixed seed repeats itself.
std::string GuardedFileSystem::MakeTempFile(const std::string& prefix) {
  const std::string folder = fs::temp_directory_path().string();
  for (;;) {
    const std::string path = (fs::path(folder) / (prefix + std::to_string(++madeFiles_))).string();
    CheckWritable("new file", path);
    // O_EXCL refuses a name that already exists instead of opening it. That EEXIST sends the loop
    // on to the next number; any other error is thrown.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // The file is returned by name, empty and closed, so it does not appear in the count of open
      // files.
      return path;
    }
    if (errno != EEXIST) throw platform::MakeFileError("create a temporary file in", folder, errno);
  }
}

std::unique_ptr<platform::PendingFile> GuardedFileSystem::MakeNewFile(const std::string& target, bool ownerOnly) {
  // The prefix stands in for the name of the new file, so this asks whether the target's folder is
  // writable. Listing the target itself as a writable file is not enough.
  CheckWritable("new file", (fs::path(target).parent_path() / platform::NewFilePrefix(target)).string());
  return std::make_unique<CountedPendingFile>(*this, openFiles_, real_.MakeNewFile(target, ownerOnly), target);
}

void GuardedFileSystem::SyncFolder(const std::string& folder) { real_.SyncFolder(folder); }

platform::FileStatus GuardedFileSystem::StatusOf(const std::string& path) { return real_.StatusOf(path); }

void GuardedFileSystem::SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed,
                                     std::int64_t modified) {
  CheckWritable("set the times of", path);
  real_.SetFileTimes(path, accessed, modified);
}

void GuardedFileSystem::RemoveUnique(const std::string& folder, const std::string& prefix) noexcept {
  CheckWritable("remove the leftovers in", (fs::path(folder) / prefix).string());
  real_.RemoveUnique(folder, prefix);
}

std::unique_ptr<platform::File> GuardedFileSystem::OpenForChange(const std::string& path) {
  CheckWritable("open for a change", path);
  return std::make_unique<CountedFile>(openFiles_, real_.OpenForChange(path));
}

std::string GuardedFileSystem::ResolveLinks(const std::string& path) { return real_.ResolveLinks(path); }

void GuardedFileSystem::MakeFolder(const std::string& path) {
  // A folder already on the list is let through first, since CheckWritable looks at the parent and
  // would refuse "/r/out" when only "/r/out" is writable.
  if (std::find(folders_.begin(), folders_.end(), Normal(path)) == folders_.end()) CheckWritable("new folder", path);
  real_.MakeFolder(path);
  // Added after the real call, so a folder whose making threw does not become writable.
  folders_.push_back(Normal(path));
}

bool GuardedFileSystem::Remove(const std::string& path) noexcept {
  // Fail aborts rather than throws, so a forbidden path is still reported from inside a noexcept
  // method.
  CheckWritable("remove", path);
  return real_.Remove(path);
}

std::optional<platform::ReplacedFile> GuardedFileSystem::PrepareReplace(const std::string& path) {
  CheckWritable("replace", path);
  return real_.PrepareReplace(path);
}

// The commands after their dialogs never change the working folder.
void GuardedFileSystem::SetWorkingFolder(const std::string& folder) {
  Fail(__FILE__, __LINE__, "no change of the working folder", "changed to \"" + folder + "\"");
}

}  // namespace fuzzing
