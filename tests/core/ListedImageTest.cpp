// What "Pick D64 file" keeps of the image it lists, and the check that an
// open image is still that one, which every command that reads or writes
// by the listing makes first.
#include "c64reader/ListedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ImageBuilder.h"
#include "ListedImageOf.h"
#include "c64reader/DirReader.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::ImageBuilder;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kDirectoryStart = static_cast<std::size_t>(c64reader::DirectoryOffset(2));
constexpr std::size_t kDirectoryEnd = kDirectoryStart + c64reader::kDirSectors * image::kSectorSize;

ImageBuilder TwoFiles() {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "ONE", "COM", 0, 8, {2}});
  builder.SetEntry(7, {0, "TWO", "DAT", 0, 16, {3, 4}});
  builder.SetEntry(63, {0, "LAST", "TXT", 0, 8, {5}});
  return builder;
}

// Runs `change` on the file and gives it its old modification time back.
void KeepingTheTime(const std::string& path, const std::function<void()>& change) {
  const auto time = std::filesystem::last_write_time(path);
  change();
  std::filesystem::last_write_time(path, time);
}

void WriteByteInPlace(const std::string& path, std::size_t offset, std::uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(value));
  ASSERT_TRUE(file.good());
}

// A host on which another program puts a new image at the path just after
// the reader has opened the old one.
class ReplacedOnceOpened : public platform::HostFiles {
 public:
  explicit ReplacedOnceOpened(std::string replacement) : replacement_(std::move(replacement)) {}
  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    auto file = real_.Open(path, mode);
    std::filesystem::rename(replacement_, path);
    return file;
  }
  std::string MakeTempFile(const std::string& prefix) override { return real_.MakeTempFile(prefix); }
  bool Remove(const std::string& path) noexcept override { return real_.Remove(path); }
  void SetWorkingFolder(const std::string& folder) override { real_.SetWorkingFolder(folder); }

 private:
  std::string replacement_;
  platform::PosixFileSystem real_;
};

class ListedImageTest : public testing::Test {
 protected:
  std::string ImagePath() const { return scratch_.File("disk.d64"); }

  // What the reader keeps of the image at ImagePath(), read through `files`.
  c64reader::ListedImage Pick(platform::HostFiles& files) { return testing_support::ListedImageOf(files, ImagePath()); }
  c64reader::ListedImage Pick() { return Pick(host_); }

  // The check through a handle opened now.
  bool StillListed(const c64reader::ListedImage& listed) {
    const auto image = host_.Open(ImagePath(), platform::OpenMode::ReadOnly);
    return c64reader::IsStillListed(listed, *image);
  }

  testing_support::ScratchDir scratch_;
  platform::PosixFileSystem host_;
};

// The bytes kept are those the reader read where it looked for the
// directory, as many as the image holds there.
TEST_F(ListedImageTest, TheReaderKeepsTheFileAsOpenedAndTheDirectoryBytesItRead) {
  const struct Case {
    const char* title;
    std::size_t size;
  } cases[] = {
      {"a whole image", testing_support::kD64Size35},
      {"an image that ends within the directory", kDirectoryStart + 300},
      {"an image that ends before the directory", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ImageBuilder builder = TwoFiles();
    builder.Truncate(c.size);
    builder.WriteTo(ImagePath());

    const c64reader::ListedImage listed = Pick();

    EXPECT_EQ(listed.DirectoryOffset, static_cast<std::int64_t>(kDirectoryStart));
    const Bytes& bytes = builder.Bytes();
    const auto from = static_cast<std::ptrdiff_t>(std::min(kDirectoryStart, bytes.size()));
    const auto to = static_cast<std::ptrdiff_t>(std::min(kDirectoryEnd, bytes.size()));
    EXPECT_EQ(listed.DirectoryBytes, Bytes(bytes.begin() + from, bytes.begin() + to));
    EXPECT_EQ(listed.File, host_.Open(ImagePath(), platform::OpenMode::ReadOnly)->Identity());
    EXPECT_TRUE(StillListed(listed));
  }
}

// Any one sign ends it: the file's time, the file itself, its size, or a
// byte anywhere in the directory, its first sector to its last. A byte
// beyond the directory is no part of the listing.
TEST_F(ListedImageTest, TheImageIsTheListedOneUntilItsFileSizeTimeOrDirectoryChanges) {
  const std::string path = ImagePath();
  const struct Case {
    const char* title;
    std::function<void()> change;
    bool still;
  } cases[] = {
      {"nothing changed", [] {}, true},
      {"a newer modification time alone",
       [&] {
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
       },
       false},
      {"another file of the same bytes and time at the path",
       [&] {
         std::filesystem::copy_file(path, path + ".new");
         std::filesystem::last_write_time(path + ".new", std::filesystem::last_write_time(path));
         std::filesystem::rename(path + ".new", path);
       },
       false},
      {"one byte more, the time kept",
       [&] { KeepingTheTime(path, [&] { std::filesystem::resize_file(path, testing_support::kD64Size35 + 1); }); },
       false},
      {"the directory's first byte, the time kept",
       [&] { KeepingTheTime(path, [&] { WriteByteInPlace(path, kDirectoryStart, 0xE5); }); }, false},
      {"the directory's last byte, the time kept",
       [&] { KeepingTheTime(path, [&] { WriteByteInPlace(path, kDirectoryEnd - 1, 9); }); }, false},
      {"the first byte after the directory, the time kept",
       [&] { KeepingTheTime(path, [&] { WriteByteInPlace(path, kDirectoryEnd, 9); }); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TwoFiles().WriteTo(path);
    const c64reader::ListedImage listed = Pick();

    c.change();

    EXPECT_EQ(StillListed(listed), c.still);
  }
}

// The state kept is that of the file the reader read, not of the one at
// the path: where another program put a new image there while the reader
// had the old one open, the listing is the old one's, and only a handle of
// the old image is still the listed one.
TEST_F(ListedImageTest, TheFileKeptIsTheOneTheReaderReadWhereAnotherTookItsPath) {
  TwoFiles().WriteTo(ImagePath());
  const auto old = host_.Open(ImagePath(), platform::OpenMode::ReadOnly);
  TwoFiles().WriteTo(scratch_.File("replacement.d64"));
  ReplacedOnceOpened files(scratch_.File("replacement.d64"));

  const c64reader::ListedImage listed = Pick(files);

  EXPECT_EQ(listed.File, old->Identity());
  EXPECT_TRUE(c64reader::IsStillListed(listed, *old));
  EXPECT_FALSE(StillListed(listed));
}

}  // namespace
