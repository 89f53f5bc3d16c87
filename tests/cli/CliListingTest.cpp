// ls and check over many images, run in-process over hosts of the tests'
// own: what a listing reads of each image, how it goes on past a read that
// fails, and the order of what it writes when it reads several images at
// once.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "C128Image.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "cli/Cli.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::ImageBuilder;
using testing_support::ScratchDir;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

Outcome RunIn(platform::FileSystem& files, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"morvak-cli"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  cli::Context context{files, out, err};
  Outcome run;
  run.Status = cli::Main(static_cast<int>(argv.size()), argv.data(), context);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Passes every call on to the real host and notes where each read of an
// open file began and how much it asked for.
class ReadRecorder : public platform::FileSystem {
 public:
  struct Call {
    bool Positioned;
    std::int64_t Position;  // of a positioned read
    std::size_t Count;
    auto operator<=>(const Call&) const = default;
  };

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    return std::make_unique<File>(reads_, real_.Open(path, mode));
  }
  std::string MakeTempFile(const std::string& prefix) override { return real_.MakeTempFile(prefix); }
  std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) override {
    return real_.MakeUniqueFile(folder, prefix);
  }
  void Rename(const std::string& from, const std::string& to) override { real_.Rename(from, to); }
  bool Remove(const std::string& path) noexcept override { return real_.Remove(path); }
  std::optional<std::uint32_t> PrepareReplace(const std::string& path) override { return real_.PrepareReplace(path); }
  void SetPermissions(const std::string& path, std::uint32_t permissions) override {
    real_.SetPermissions(path, permissions);
  }
  void SetWorkingFolder(const std::string& folder) override { real_.SetWorkingFolder(folder); }

  const std::vector<Call>& Reads() const { return reads_; }
  void Forget() { reads_.clear(); }

 private:
  class File : public platform::File {
   public:
    File(std::vector<Call>& reads, std::unique_ptr<platform::File> inner) : reads_(reads), inner_(std::move(inner)) {}
    std::size_t Read(void* buffer, std::size_t count) override {
      reads_.push_back({false, 0, count});
      return inner_->Read(buffer, count);
    }
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
      reads_.push_back({true, position, count});
      return inner_->ReadAt(position, buffer, count);
    }
    void Write(const void* buffer, std::size_t count) override { inner_->Write(buffer, count); }
    void Seek(std::int64_t position) override { inner_->Seek(position); }
    std::int64_t Size() override { return inner_->Size(); }
    void Sync() override { inner_->Sync(); }
    void Close() override { inner_->Close(); }

   private:
    std::vector<ReadRecorder::Call>& reads_;
    std::unique_ptr<platform::File> inner_;
  };

  platform::PosixFileSystem real_;
  std::vector<Call> reads_;
};

class CliListingTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = scratch_.File(name);
    WriteWholeFile(path, bytes);
    return path;
  }

  ScratchDir scratch_;
};

// The first sector, then the directory's sectors in one read: on a C64
// disk track 3's first eight sectors; on C128 disks the sectors of track 1
// from the first to the last of the directory's, which are scattered over
// it (sectors 3 to 20, and on two sides 1 to 20).
TEST_F(CliListingTest, ALsReadsTheFirstSectorAndTheDirectoryAndNothingElse) {
  ImageBuilder c64;
  c64.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  struct Case {
    std::string Name;
    Bytes Image;
    std::vector<ReadRecorder::Call> Reads;
  } const cases[] = {
      {"c64.d64", c64.Bytes(), {{true, 0, 256}, {true, 10752, 2048}}},
      {"c128.d64", testing_support::FlatToC128({1}, {}), {{true, 0, 256}, {true, 3 * 256, 18 * 256}}},
      {"c128ds.d71", testing_support::FlatToC128({2}, {}), {{true, 0, 256}, {true, 256, 20 * 256}}},
  };
  ReadRecorder host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    host.Forget();
    const Outcome run = RunIn(host, {"ls", "--json", Write(c.Name, c.Image)});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(host.Reads(), c.Reads);
  }
}

// Each read of a listing of three images fails in turn: the image it
// belongs to is reported with the system's words, the others are listed,
// and every file is closed. Without a size from the host an image is read
// whole, and lists the same.
TEST_F(CliListingTest, ALsGoesOnPastAFailedReadAndClosesEveryFile) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  const std::vector<std::string> images = {Write("a.d64", builder.Bytes()),
                                           Write("b.d71", testing_support::FlatToC128({2}, {})),
                                           Write("c.d64", builder.Bytes())};
  std::vector<std::string> args = {"ls", "--json"};
  args.insert(args.end(), images.begin(), images.end());
  platform::PosixFileSystem real;
  const Outcome whole = RunIn(real, args);
  ASSERT_EQ(whole.Status, 0) << whole.Err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> split;
    std::istringstream in(whole.Out);
    for (std::string line; std::getline(in, line);) split.push_back(line + "\n");
    return split;
  }();
  ASSERT_EQ(lines.size(), 3u);

  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth));
    FaultyFileSystem faulty(real);
    faulty.FailAt(FileOp::Read, nth);
    const Outcome run = RunIn(faulty, args);
    const std::size_t failed = static_cast<std::size_t>(nth - 1) / 2;
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "morvak-cli: " + images[failed] + ": Cannot read \"" + images[failed] + "\": Input/output error\n");
    std::string listed;
    for (std::size_t i = 0; i < lines.size(); ++i) listed += i == failed ? "" : lines[i];
    EXPECT_EQ(run.Out, listed);
    EXPECT_EQ(faulty.OpenFiles(), 0);
  }
  FaultyFileSystem sizeless(real);
  sizeless.FailWhere(FileOp::Size, [](const std::string&, platform::OpenMode) { return true; });
  const Outcome run = RunIn(sizeless, args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, whole.Out);
}

}  // namespace
