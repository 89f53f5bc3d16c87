#pragma once
// A stream buffer over a file descriptor (standard output), so that the
// system's reason for a failed write is kept: an ostream only knows that
// it failed.

#include <array>
#include <streambuf>

namespace platform {

class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // The system's error number of the first write that failed, 0 while none has.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, std::size_t count);
  bool Drain();

  int fd_;
  int error_ = 0;
  std::array<char, 64 * 1024> buffer_;
};

}  // namespace platform
