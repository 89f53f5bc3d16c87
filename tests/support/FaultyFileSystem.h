#pragma once
// A host file system for failure tests: passes every call on to a real one
// and makes the Nth call of a chosen kind fail with a FileError, as the real
// host would on a full disk or a failing device. Permission bits stop
// nothing when the tests run as root, so faults are injected here instead.

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/HostFile.h"

namespace testing_support {

enum class FileOp { Open, Read, Write, Seek, Size, Close, MakeTempFile, MakeUniqueFile, Rename };

constexpr std::array<FileOp, 9> kAllFileOps = {FileOp::Open,  FileOp::Read,         FileOp::Write,
                                               FileOp::Seek,  FileOp::Size,         FileOp::Close,
                                               FileOp::MakeTempFile, FileOp::MakeUniqueFile, FileOp::Rename};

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
  }
  return "?";
}

class FaultyFileSystem : public platform::FileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  // Makes the `nth` call (counted from 1) of `op` from now on fail with
  // the system's message for `errnum`; the call is not passed on.
  void FailAt(FileOp op, int nth, int errnum = EIO) {
    failOp_ = op;
    failAt_ = calls_[Index(op)] + nth;
    errnum_ = errnum;
  }
  // Calls of `op` seen so far, the failed one included.
  int Calls(FileOp op) const { return calls_[Index(op)]; }
  bool Failed() const { return failed_; }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    Check(FileOp::Open, mode == platform::OpenMode::Create ? "create" : "open", path);
    return std::make_unique<FaultyFile>(*this, inner_.Open(path, mode), path);
  }
  std::string MakeTempFile(const std::string& prefix) override {
    Check(FileOp::MakeTempFile, "create a temporary file for", prefix);
    return inner_.MakeTempFile(prefix);
  }
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override {
    Check(FileOp::MakeUniqueFile, "create a temporary file in", folder);
    return inner_.MakeUniqueFile(folder, prefix);
  }
  void Rename(const std::string& from, const std::string& to) override {
    Check(FileOp::Rename, "replace", to);
    inner_.Rename(from, to);
  }
  bool Remove(const std::string& path) noexcept override { return inner_.Remove(path); }

 private:
  class FaultyFile : public platform::File {
   public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> inner, std::string path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

    std::size_t Read(void* buffer, std::size_t count) override {
      owner_.Check(FileOp::Read, "read", path_);
      return inner_->Read(buffer, count);
    }
    void Write(const void* buffer, std::size_t count) override {
      owner_.Check(FileOp::Write, "write", path_);
      inner_->Write(buffer, count);
    }
    void Seek(std::int64_t position) override {
      owner_.Check(FileOp::Seek, "seek in", path_);
      inner_->Seek(position);
    }
    std::int64_t Size() override {
      owner_.Check(FileOp::Size, "get the size of", path_);
      return inner_->Size();
    }
    // A failed close still closes, as close(2) does.
    void Close() override {
      try {
        owner_.Check(FileOp::Close, "close", path_);
      } catch (...) {
        inner_.reset();
        throw;
      }
      if (inner_) inner_->Close();
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<platform::File> inner_;
    std::string path_;
  };

  static std::size_t Index(FileOp op) { return static_cast<std::size_t>(op); }

  void Check(FileOp op, const std::string& operation, const std::string& path) {
    const int call = ++calls_[Index(op)];
    if (op != failOp_ || call != failAt_) return;
    failed_ = true;
    throw platform::MakeFileError(operation, path, errnum_);
  }

  platform::FileSystem& inner_;
  std::array<int, kAllFileOps.size()> calls_{};
  FileOp failOp_ = FileOp::Open;
  int failAt_ = 0;  // never: counts start at 1
  int errnum_ = EIO;
  bool failed_ = false;
};

}  // namespace testing_support
