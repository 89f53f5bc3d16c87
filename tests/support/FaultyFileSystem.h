#pragma once
// A host for failure tests, with every interface of the host layer
// (platform::FileSystem): passes every call on to a real one
// and makes chosen calls fail with a FileError, as the real host would on a
// full disk or a failing device: the Nth call of one kind, or every call of
// one kind on the files a predicate picks. Permission bits stop nothing when
// the tests run as root, so faults are injected here instead. It also counts
// the files that are open at the moment, so a test can see that a command
// closed everything on its error path too.

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileSystem.h"

namespace testing_support {

enum class FileOp {
  Open,
  Read,
  Write,
  Seek,
  Size,
  Close,
  MakeTempFile,
  MakeNewFile,
  Rename,
  PrepareReplace,
  SetPermissions,
  RenameNoReplace,
  MakeFolder,
  OpenForChange,
  ResolveLinks,
  Sync,
  SyncFolder,
  KeepAttributes,
  Identity,
  StatusOf,
  SetFileTimes
};

// The calls of the window's commands. The calls that only the
// command-line program makes (RenameNoReplace to OpenForChange, Sync,
// SyncFolder, KeepAttributes, StatusOf and SetFileTimes), and those with which the window's
// commands make sure that an image is still the one they listed
// (Identity, and the image lock of the experimental write), are counted
// and failed too, but are not part of this list.
constexpr std::array<FileOp, 11> kAllFileOps = {FileOp::Open,           FileOp::Read,          FileOp::Write,
                                                FileOp::Seek,           FileOp::Size,          FileOp::Close,
                                                FileOp::MakeTempFile,   FileOp::MakeNewFile,   FileOp::Rename,
                                                FileOp::PrepareReplace, FileOp::SetPermissions};
constexpr int kFileOpCount = 21;

inline const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Read: return "read";
    case FileOp::Write: return "write";
    case FileOp::Seek: return "seek";
    case FileOp::Size: return "size";
    case FileOp::Close: return "close";
    case FileOp::MakeTempFile: return "make temp file";
    case FileOp::MakeNewFile: return "make new file";
    case FileOp::Rename: return "rename";
    case FileOp::PrepareReplace: return "prepare replace";
    case FileOp::SetPermissions: return "set permissions";
    case FileOp::RenameNoReplace: return "rename without replacing";
    case FileOp::MakeFolder: return "make folder";
    case FileOp::OpenForChange: return "open for change";
    case FileOp::ResolveLinks: return "resolve links";
    case FileOp::Sync: return "sync";
    case FileOp::SyncFolder: return "sync folder";
    case FileOp::KeepAttributes: return "keep attributes";
    case FileOp::Identity: return "identity";
    case FileOp::StatusOf: return "status";
    case FileOp::SetFileTimes: return "set file times";
  }
  return "?";
}

class FaultyFileSystem : public platform::FileSystem {
 public:
  // Chooses the files a fault applies to. Open and the calls on an open file
  // pass the path and mode of the open (OpenForChange: ReadWrite);
  // MakeTempFile passes the prefix, MakeNewFile, MakeFolder and SyncFolder
  // the folder, the calls on a new file (Write to Close, SetPermissions,
  // and Rename or RenameNoReplace for its placing) its target,
  // KeepAttributes the old file, PrepareReplace the target and
  // ResolveLinks the file, each with mode Create; StatusOf its file with
  // mode ReadOnly, SetFileTimes its file with mode ReadWrite.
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

  // Files by handle.
  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    Check(FileOp::Open, mode == platform::OpenMode::Create ? "create" : "open", path, mode);
    return std::make_unique<FaultyFile>(*this, inner_.Open(path, mode), path, mode);
  }
  std::string MakeTempFile(const std::string& prefix) override {
    Check(FileOp::MakeTempFile, "create a temporary file for", prefix, platform::OpenMode::Create);
    return inner_.MakeTempFile(prefix);
  }
  bool Remove(const std::string& path) noexcept override { return inner_.Remove(path); }
  // Passed on; counted so that a test can see a folder change was asked for.
  void SetWorkingFolder(const std::string& folder) override {
    ++workingFolderChanges_;
    inner_.SetWorkingFolder(folder);
  }
  int WorkingFolderChanges() const { return workingFolderChanges_; }

  // Whole files.
  std::unique_ptr<platform::PendingFile> MakeNewFile(const std::string& target, bool ownerOnly) override {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    Check(FileOp::MakeNewFile, "create a temporary file in", folder.empty() ? "." : folder, platform::OpenMode::Create);
    return std::make_unique<FaultyPendingFile>(*this, inner_.MakeNewFile(target, ownerOnly), target);
  }
  // A refusal played here reads as the host's own: "Cannot create ...".
  std::optional<platform::ReplacedFile> PrepareReplace(const std::string& path) override {
    Check(FileOp::PrepareReplace, "create", path, platform::OpenMode::Create);
    return inner_.PrepareReplace(path);
  }
  void SyncFolder(const std::string& folder) override {
    Check(FileOp::SyncFolder, "sync the folder", folder, platform::OpenMode::Create);
    inner_.SyncFolder(folder);
  }
  void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept override {
    inner_.RemoveUnique(folder, prefix);
  }
  platform::FileStatus StatusOf(const std::string& path) override {
    Check(FileOp::StatusOf, "stat", path, platform::OpenMode::ReadOnly);
    return inner_.StatusOf(path);
  }
  void SetFileTimes(const std::string& path, std::optional<std::int64_t> accessed, std::int64_t modified) override {
    Check(FileOp::SetFileTimes, "set the times of", path, platform::OpenMode::ReadWrite);
    inner_.SetFileTimes(path, accessed, modified);
  }

  // The image lock.
  std::unique_ptr<platform::File> OpenForChange(const std::string& path) override {
    Check(FileOp::OpenForChange, "open", path, platform::OpenMode::ReadWrite);
    return std::make_unique<FaultyFile>(*this, inner_.OpenForChange(path), path, platform::OpenMode::ReadWrite);
  }

  // Folders.
  void MakeFolder(const std::string& path) override {
    Check(FileOp::MakeFolder, "create the folder", path, platform::OpenMode::Create);
    inner_.MakeFolder(path);
  }
  std::string ResolveLinks(const std::string& path) override {
    Check(FileOp::ResolveLinks, "open", path, platform::OpenMode::Create);
    return inner_.ResolveLinks(path);
  }

 private:
  // The calls of an open file of either kind: each is checked, then passed
  // on. Counted open until closed, placed or destroyed.
  template <typename Interface>
  class Checked : public Interface {
   public:
    Checked(FaultyFileSystem& owner, std::unique_ptr<Interface> inner, std::string path, platform::OpenMode mode)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)), mode_(mode) {
      ++owner_.openFiles_;
    }
    ~Checked() override {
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
    platform::FileIdentity Identity() override {
      owner_.Check(FileOp::Identity, "get the status of", path_, mode_);
      return inner_->Identity();
    }
    void Sync() override {
      owner_.Check(FileOp::Sync, "write", path_, mode_);
      inner_->Sync();
    }

   protected:
    // Lets the inner file go, no longer counted open.
    std::unique_ptr<Interface> Release() {
      if (inner_) --owner_.openFiles_;
      return std::move(inner_);
    }

    FaultyFileSystem& owner_;
    std::unique_ptr<Interface> inner_;
    std::string path_;
    platform::OpenMode mode_;
  };

  class FaultyFile : public Checked<platform::File> {
   public:
    using Checked::Checked;
    // A failed close still closes, as close(2) does.
    void Close() override {
      if (!inner_) return;
      const std::unique_ptr<platform::File> inner = Release();
      owner_.Check(FileOp::Close, "close", path_, mode_);
      inner->Close();
    }
  };

  // A new file: its calls fail as those of a file opened with Create, named
  // by its target, and its placing fails as a close, then as the rename
  // that puts it in place.
  class FaultyPendingFile : public Checked<platform::PendingFile> {
   public:
    FaultyPendingFile(FaultyFileSystem& owner, std::unique_ptr<platform::PendingFile> inner, std::string target)
        : Checked(owner, std::move(inner), std::move(target), platform::OpenMode::Create) {}

    void SetPermissions(std::uint32_t permissions) override {
      owner_.Check(FileOp::SetPermissions, "set the permissions of", path_, mode_);
      inner_->SetPermissions(permissions);
    }
    void KeepAttributes(const std::string& path, const platform::ReplacedFile& old) override {
      owner_.Check(FileOp::KeepAttributes, "keep the owner and attributes of", path, mode_);
      inner_->KeepAttributes(path, old);
    }
    void Place(bool replace) override {
      owner_.Check(FileOp::Close, "close", path_, mode_);
      owner_.Check(replace ? FileOp::Rename : FileOp::RenameNoReplace, replace ? "replace" : "create", path_, mode_);
      inner_->Place(replace);
      Release();
    }
    void Close() override {
      if (inner_) Release()->Close();
    }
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
