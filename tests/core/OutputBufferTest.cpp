// Standard output's stream buffer: what is written reaches the descriptor
// whole and in order, however it is cut into pieces, and a failed write
// keeps the system's reason.
#include "platform/OutputBuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "ImageBuilder.h"

namespace {

TEST(OutputBufferTest, PiecesOfEverySizeArriveInOrderAndAFailureKeepsItsReason) {
  const testing_support::ScratchDir scratch;
  const std::string path = scratch.File("out.txt");
  std::string expected;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    platform::DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    const std::string large(100000, 'x');
    // An empty string_view has no data at all.
    for (const std::string_view piece : {std::string_view("first "), std::string_view(), std::string_view(large),
                                         std::string_view("\n"), std::string_view()}) {
      out << piece;
      expected += piece;
    }
    out.put('!');
    expected += '!';
    out.flush();
    EXPECT_TRUE(out);
    EXPECT_EQ(buffer.Error(), 0);
    ::close(fd);
  }
  const std::vector<std::uint8_t> written = testing_support::ReadWholeFile(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), expected);

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  platform::DescriptorBuffer buffer(full);
  std::ostream out(&buffer);
  out << "no room" << std::flush;
  EXPECT_FALSE(out);
  EXPECT_EQ(buffer.Error(), ENOSPC);
  ::close(full);
}

}  // namespace
