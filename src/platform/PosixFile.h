#pragma once
// The real host's file by handle, which the host's files and its new files
// share; only the real host's own sources include this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/HostFile.h"

namespace platform {

// A POSIX file with one buffer, which holds either bytes read ahead or
// bytes written and not yet handed to the system.
//
// Writes are kept back only in a file opened with Create: such a file is
// written from its start and cannot be read while open, and a failure to
// store the kept bytes is reported at the latest by the next Seek, Read or
// Close (or by a Write that does not fit behind them). A file opened ReadWrite is changed in place, so
// each Write reaches the system before it returns and reports its own
// failure where it happens. Reads fill the buffer with what follows and
// are served from it while they stay within it; a Write drops what was
// read ahead, so a read always sees the bytes written before it.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path, OpenMode mode)
      : fd_(fd), path_(std::move(path)), keepWrites_(mode == OpenMode::Create) {}

  ~PosixFile() override;

  std::size_t Read(void* buffer, std::size_t count) override;

  std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override;

  void Write(const void* buffer, std::size_t count) override;

  // The system is told of the new position only by the next read or write
  // that needs it; a position before the start fails at once, as the
  // system's own seek would.
  void Seek(std::int64_t position) override;

  // Bytes kept back count: they are part of the file.
  std::int64_t Size() override;

  // Bytes kept back are handed to the system first, so that its size and
  // time count them.
  FileIdentity Identity() override;

  // A failure is reported as a failed write: the bytes may not be on the device.
  void Sync() override;

  void Close() override;

  // The system's descriptor of the open file.
  int Descriptor() const { return fd_; }

  // Hands the kept-back bytes to the system now.
  void Flush() { FlushWrites(); }

  // Closes without handing the kept-back bytes to the system: they belong
  // to a file that is given up.
  void Abandon() noexcept;

 private:
  enum class Held { Nothing, ReadAhead, Writes };

  bool HoldsReadAhead(std::int64_t position) const;

  void EnsureBuffer();

  // Puts the system's position of the file at `position`.
  void MoveTo(std::int64_t position);

  // One read of up to `count` bytes at the current position; 0 at the end.
  std::size_t ReadOnce(char* into, std::size_t count);

  // Reads the buffer full from the current position; at the end it holds
  // nothing. Returns false when reading ahead failed: the caller then reads
  // only the bytes it wants, so that only a failure within them is
  // reported.
  bool FillReadAhead();

  void WriteAll(std::int64_t at, const char* in, std::size_t count);

  // Hands the kept-back bytes to the system. They are let go first: a
  // failure is reported once, and the bytes are lost as a failed write's
  // would be.
  void FlushWrites();

  int fd_;
  std::string path_;
  bool keepWrites_;
  Held held_ = Held::Nothing;
  std::unique_ptr<char[]> buffer_;
  std::int64_t start_ = 0;           // file position of the buffer's first byte
  std::size_t length_ = 0;           // bytes the buffer holds
  std::int64_t position_ = 0;        // the position the caller sees
  std::int64_t systemPosition_ = 0;  // the system's position; -1 when unknown
};

}  // namespace platform
