#pragma once
// A host file system for failure tests: passes every call on to a real one
// and makes chosen calls fail with a FileError, as the real host would on a
// full disk or a failing device: the Nth call of one kind, or every call of
// one kind on the files a predicate picks. Permission bits stop nothing when
// the tests run as root, so faults are injected here instead. It also counts
// the files that are open at the moment, so a test can see that a command
// closed everything on its error path too.

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/HostFile.h"

namespace testing_support {

enum class FileOp {
  Open,
  Read,
  Write,
  Seek,
  Size,
  Close,
  MakeTempFile,
  MakeUniqueFile,
  Rename,
  PrepareReplace,
  SetPermissions,
  RenameNoReplace,
  MakeFolder,
  OpenForChange,
  ResolveLinks,
  Sync,
  SyncFolder
};

// The calls of the window's commands. The calls that only the
// command-line program makes (RenameNoReplace to OpenForChange, Sync and
// SyncFolder) are counted and failed too, but are not part of this list.
constexpr std::array<FileOp, 11> kAllFileOps = {FileOp::Open,           FileOp::Read,           FileOp::Write,
                                                FileOp::Seek,           FileOp::Size,           FileOp::Close,
                                                FileOp::MakeTempFile,   FileOp::MakeUniqueFile, FileOp::Rename,
                                                FileOp::PrepareReplace, FileOp::SetPermissions};
constexpr int kFileOpCount = 17;

inline const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Read: return "read";
    case FileOp::Write: return "write";
    case FileOp::Seek: return "seek";
    case FileOp::Size: return "size";
    case FileOp::Close: return "close";
    case FileOp::MakeTempFile: return "make temp file";
    case FileOp::MakeUniqueFile: return "make unique file";
    case FileOp::Rename: return "rename";
    case FileOp::PrepareReplace: return "prepare replace";
    case FileOp::SetPermissions: return "set permissions";
    case FileOp::RenameNoReplace: return "rename without replacing";
    case FileOp::MakeFolder: return "make folder";
    case FileOp::OpenForChange: return "open for change";
    case FileOp::ResolveLinks: return "resolve links";
    case FileOp::Sync: return "sync";
    case FileOp::SyncFolder: return "sync folder";
  }
  return "?";
}

class FaultyFileSystem : public platform::FileSystem {
 public:
  // Chooses the files a fault applies to. Open and the calls on an open file
  // pass the path and mode of the open (OpenForChange: ReadWrite);
  // MakeTempFile passes the prefix, MakeUniqueFile, MakeFolder and
  // SyncFolder the folder, Rename, RenameNoReplace and PrepareReplace the
  // target and SetPermissions and ResolveLinks the file, each with mode
  // Create.
  using Picker = std::function<bool(const std::string& path, platform::OpenMode mode)>;

  explicit FaultyFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  // Makes the `nth` call (counted from 1) of `op` from now on fail with
  // the system's message for `errnum`; the call is not passed on.
  void FailAt(FileOp op, int nth, int errnum = EIO) {
    failOp_ = op;
    failAt_ = calls_[Index(op)] + nth;
    errnum_ = errnum;
  }
  // Makes every call of `op` that `picks` chooses fail with the system's
  // message for `errnum`, until Heal.
  void FailWhere(FileOp op, Picker picks, int errnum = EIO) {
    pickOp_ = op;
    picks_ = std::move(picks);
    pickErrnum_ = errnum;
  }
  // No faults from now on; the counts stay.
  void Heal() {
    failAt_ = 0;
    picks_ = nullptr;
  }

  // Calls of `op` seen so far, the failed ones included.
  int Calls(FileOp op) const { return calls_[Index(op)]; }
  bool Failed() const { return failed_; }
  // Files opened through this and neither closed nor destroyed yet.
  int OpenFiles() const { return openFiles_; }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    Check(FileOp::Open, mode == platform::OpenMode::Create ? "create" : "open", path, mode);
    return std::make_unique<FaultyFile>(*this, inner_.Open(path, mode), path, mode);
  }
  std::string MakeTempFile(const std::string& prefix) override {
    Check(FileOp::MakeTempFile, "create a temporary file for", prefix, platform::OpenMode::Create);
    return inner_.MakeTempFile(prefix);
  }
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override {
    Check(FileOp::MakeUniqueFile, "create a temporary file in", folder, platform::OpenMode::Create);
    return inner_.MakeUniqueFile(folder, prefix);
  }
  void Rename(const std::string& from, const std::string& to) override {
    Check(FileOp::Rename, "replace", to, platform::OpenMode::Create);
    inner_.Rename(from, to);
  }
  void RenameNoReplace(const std::string& from, const std::string& to) override {
    Check(FileOp::RenameNoReplace, "create", to, platform::OpenMode::Create);
    inner_.RenameNoReplace(from, to);
  }
  void MakeFolder(const std::string& path) override {
    Check(FileOp::MakeFolder, "create the folder", path, platform::OpenMode::Create);
    inner_.MakeFolder(path);
  }
  bool Remove(const std::string& path) noexcept override { return inner_.Remove(path); }
  // A refusal played here reads as the host's own: "Cannot create ...".
  std::optional<std::uint32_t> PrepareReplace(const std::string& path) override {
    Check(FileOp::PrepareReplace, "create", path, platform::OpenMode::Create);
    return inner_.PrepareReplace(path);
  }
  void SetPermissions(const std::string& path, std::uint32_t permissions) override {
    Check(FileOp::SetPermissions, "set the permissions of", path, platform::OpenMode::Create);
    inner_.SetPermissions(path, permissions);
  }
  std::unique_ptr<platform::File> OpenForChange(const std::string& path) override {
    Check(FileOp::OpenForChange, "open", path, platform::OpenMode::ReadWrite);
    return std::make_unique<FaultyFile>(*this, inner_.OpenForChange(path), path, platform::OpenMode::ReadWrite);
  }
  std::string ResolveLinks(const std::string& path) override {
    Check(FileOp::ResolveLinks, "open", path, platform::OpenMode::Create);
    return inner_.ResolveLinks(path);
  }
  void SyncFolder(const std::string& folder) override {
    Check(FileOp::SyncFolder, "sync the folder", folder, platform::OpenMode::Create);
    inner_.SyncFolder(folder);
  }
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override {
    inner_.RemoveUnique(folder, prefix);
  }
  // Passed on; counted so that a test can see a folder change was asked for.
  void SetWorkingFolder(const std::string& folder) override {
    ++workingFolderChanges_;
    inner_.SetWorkingFolder(folder);
  }
  int WorkingFolderChanges() const { return workingFolderChanges_; }

 private:
  class FaultyFile : public platform::File {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> inner, std::string path,
               platform::OpenMode mode)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)), mode_(mode) {
      ++owner_.openFiles_;
    }
    ~FaultyFile() override {
      if (inner_) --owner_.openFiles_;
    }

    std::size_t Read(void* buffer, std::size_t count) override {
      owner_.Check(FileOp::Read, "read", path_, mode_);
      return inner_->Read(buffer, count);
    }
    // A positioned read is a read: its faults are those of Read.
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
      owner_.Check(FileOp::Read, "read", path_, mode_);
      return inner_->ReadAt(position, buffer, count);
    }
    void Write(const void* buffer, std::size_t count) override {
      owner_.Check(FileOp::Write, "write", path_, mode_);
      inner_->Write(buffer, count);
    }
    void Seek(std::int64_t position) override {
      owner_.Check(FileOp::Seek, "seek in", path_, mode_);
      inner_->Seek(position);
    }
    std::int64_t Size() override {
      owner_.Check(FileOp::Size, "get the size of", path_, mode_);
      return inner_->Size();
    }
    void Sync() override {
      owner_.Check(FileOp::Sync, "write", path_, mode_);
      inner_->Sync();
    }
    // A failed close still closes, as close(2) does.
    void Close() override {
      if (!inner_) return;
      std::unique_ptr<platform::File> inner = std::move(inner_);
      --owner_.openFiles_;
      owner_.Check(FileOp::Close, "close", path_, mode_);
      inner->Close();
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<platform::File> inner_;
    std::string path_;
    platform::OpenMode mode_;
  };

  static std::size_t Index(FileOp op) { return static_cast<std::size_t>(op); }

  void Check(FileOp op, const std::string& operation, const std::string& path, platform::OpenMode mode) {
    const int call = ++calls_[Index(op)];
    if (op == failOp_ && call == failAt_) Fail(operation, path, errnum_);
    if (op == pickOp_ && picks_ && picks_(path, mode)) Fail(operation, path, pickErrnum_);
  }
  void Fail(const std::string& operation, const std::string& path, int errnum) {
    failed_ = true;
    throw platform::MakeFileError(operation, path, errnum);
  }

  platform::FileSystem& inner_;
  std::array<int, kFileOpCount> calls_{};
  FileOp failOp_ = FileOp::Open;
  int failAt_ = 0;  // never: counts start at 1
  int errnum_ = EIO;
  FileOp pickOp_ = FileOp::Open;
  Picker picks_;
  int pickErrnum_ = EIO;
  bool failed_ = false;
  int openFiles_ = 0;
  int workingFolderChanges_ = 0;
};

}  // namespace testing_support
