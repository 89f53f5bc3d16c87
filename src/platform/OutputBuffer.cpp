#include "platform/OutputBuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

DescriptorBuffer::~DescriptorBuffer() { Drain(); }

bool DescriptorBuffer::WriteAll(const char* data, std::size_t count) {
  if (error_ != 0) return false;
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool DescriptorBuffer::Drain() {
  const auto count = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return WriteAll(buffer_.data(), count);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize count) {
  // An empty piece may come without a place (an empty string_view's null
  // data), which memcpy may not be given.
  if (count <= 0) return 0;
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // A large piece goes straight to the system after what is held.
  if (!Drain() || !WriteAll(data, static_cast<std::size_t>(count))) return 0;
  return count;
}

int DescriptorBuffer::sync() { return Drain() ? 0 : -1; }

}  // namespace platform
