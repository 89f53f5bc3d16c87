// ls and check over many images, run in-process over hosts of the tests'
// own: what a listing reads of each image, how it goes on past a read that
// fails, and the order of what it writes when it reads several images at
// once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "C128Image.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "PassingFile.h"
#include "TestLayouts.h"
#include "cli/Cli.h"
#include "cli/Jobs.h"
#include "platform/FileStatus.h"
#include "platform/PosixFileSystem.h"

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

// The real host, for the hosts below, which pass every call on to it and
// change only Open.
platform::FileSystem& RealHost() {
  static platform::PosixFileSystem host;
  return host;
}

class PassingFileSystem : public FaultyFileSystem {
 public:
  PassingFileSystem() : FaultyFileSystem(RealHost()) {}
};

// Notes where each read of an open file began and how much it asked for.
class ReadRecorder : public PassingFileSystem {
 public:
  struct Call {
    bool Positioned;
    std::int64_t Position;  // of a positioned read
    std::size_t Count;
    auto operator<=>(const Call&) const = default;
  };

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    return std::make_unique<File>(reads_, PassingFileSystem::Open(path, mode));
  }

  const std::vector<Call>& Reads() const { return reads_; }
  void Forget() { reads_.clear(); }

 private:
  class File : public testing_support::PassingFile<> {
   public:
    File(std::vector<Call>& reads, std::unique_ptr<platform::File> inner)
        : PassingFile(std::move(inner)), reads_(reads) {}
    std::size_t Read(void* buffer, std::size_t count) override {
      reads_.push_back({false, 0, count});
      return PassingFile::Read(buffer, count);
    }
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
      reads_.push_back({true, position, count});
      return PassingFile::ReadAt(position, buffer, count);
    }

   private:
    std::vector<Call>& reads_;
  };

  std::vector<Call> reads_;
};

// Another program rewriting an image while it is read, its writes placed
// between the reader's calls: before the reads chosen (counted over every
// open file, from 1), the image's file gets the next of `states` in place,
// its modification time kept where `sameTime` (a clock that has not
// ticked since) or moved on by a second.
class RewritingHost : public PassingFileSystem {
 public:
  RewritingHost(std::string image, std::vector<Bytes> states, std::vector<int> before, bool sameTime)
      : image_(std::move(image)), states_(std::move(states)), before_(std::move(before)), sameTime_(sameTime) {}

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    return std::make_unique<File>(*this, PassingFileSystem::Open(path, mode));
  }

 private:
  void Reading() {
    ++reads_;
    if (std::find(before_.begin(), before_.end(), reads_) == before_.end() &&
        !(before_.empty() && reads_ > 0)) {
      return;
    }
    const platform::FileStatus was = RealHost().StatusOf(image_);
    WriteWholeFile(image_, states_[next_++ % states_.size()]);
    RealHost().SetFileTimes(image_, std::nullopt, was.ModifiedSeconds() + (sameTime_ ? 0 : 1));
    if (sameTime_) {
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(was.ModifiedSeconds()),
                                         static_cast<long>(was.Identity.ModifiedNanoseconds)}};
      ::utimensat(AT_FDCWD, image_.c_str(), times, 0);
    }
  }

  class File : public testing_support::PassingFile<> {
   public:
    File(RewritingHost& host, std::unique_ptr<platform::File> inner) : PassingFile(std::move(inner)), host_(host) {}
    std::size_t Read(void* buffer, std::size_t count) override {
      host_.Reading();
      return PassingFile::Read(buffer, count);
    }
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
      host_.Reading();
      return PassingFile::ReadAt(position, buffer, count);
    }

   private:
    RewritingHost& host_;
  };

  const std::string image_;
  const std::vector<Bytes> states_;
  const std::vector<int> before_;  // empty: before every read
  const bool sameTime_;
  int reads_ = 0;
  std::size_t next_ = 0;
};

// How long a test waits for what a run must do before it calls the run
// stuck: no measure of speed, only a bound on a hang.
constexpr auto kStuck = std::chrono::minutes(1);

// Holds the open of one image until released, and notes whether an image
// beyond `limit` is opened meanwhile.
class HoldingFileSystem : public PassingFileSystem {
 public:
  HoldingFileSystem(std::vector<std::string> images, std::size_t held, std::size_t limit)
      : images_(std::move(images)), held_(held), limit_(limit) {}

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    {
      std::unique_lock lock(mutex_);
      const auto index = static_cast<std::size_t>(std::find(images_.begin(), images_.end(), path) - images_.begin());
      ++opens_;
      if (!released_ && index >= limit_) beyond_ = true;
      changed_.notify_all();
      if (index == held_) changed_.wait(lock, [this] { return released_; });
    }
    return PassingFileSystem::Open(path, mode);
  }

  // Whether `count` opens were asked for before kStuck.
  bool WaitForOpens(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kStuck, [&] { return opens_ >= count; });
  }
  std::size_t Opens() {
    const std::lock_guard lock(mutex_);
    return opens_;
  }
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool WentBeyond() {
    const std::lock_guard lock(mutex_);
    return beyond_;
  }

 private:
  const std::vector<std::string> images_;
  const std::size_t held_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t opens_ = 0;
  bool released_ = false;
  bool beyond_ = false;
};

// Standard output as the test sees it while the run goes on.
class WatchedText : public std::streambuf {
 public:
  // Whether the text holds `lines` line ends before kStuck.
  bool WaitForLines(std::size_t lines) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, kStuck, [&] { return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) >= lines; });
  }
  std::string Text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    {
      const std::lock_guard lock(mutex_);
      text_.append(data, static_cast<std::size_t>(count));
    }
    changed_.notify_all();
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

class CliListingTest : public testing::Test {
 protected:
  // An image last modified long ago, as images at rest are: its status
  // shows that it did not change while it was read, so it is read once.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = scratch_.File(name);
    WriteWholeFile(path, bytes);
    RealHost().SetFileTimes(path, std::nullopt, 1'600'000'000);
    return path;
  }

  ScratchDir scratch_;
};

// The first sector, then what tells the layout, the directory and the
// boot mark, pieces that lie close together in one read, as the tests'
// table of layouts says for each: on a C64 disk track 3's first eight
// sectors; on C128 disks the sectors of track 1 from the first to the last
// of the directory's, which are scattered over it; on a D81 image the
// directory at its start, and the header and the auto-boot flag in the
// middle of track 40, nothing of the 400 KB between. A check, which looks
// at nothing but the directory either, reads the same.
TEST_F(CliListingTest, ALsReadsTheFirstSectorAndThePiecesOfItsLayoutAndNothingElse) {
  ReadRecorder host;
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    std::vector<ReadRecorder::Call> expected;
    for (const auto& [offset, count] : layout.ListingReads) expected.push_back({true, offset, count});
    const std::string image = Write("image" + layout.Suffix, layout.FreshImage(layout.ImageSize()));
    for (const std::string command : {"ls", "check"}) {
      SCOPED_TRACE(layout.Name + " " + command);
      host.Forget();
      const Outcome run = RunIn(host, command == "ls" ? std::vector<std::string>{"ls", "--json", image}
                                                      : std::vector<std::string>{"check", image});
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(host.Reads(), expected);
    }
    // One just written may change again within a tick of the host's
    // clock, which its status would not show: it is read twice, alike.
    WriteWholeFile(image, layout.FreshImage(layout.ImageSize()));
    host.Forget();
    const Outcome fresh = RunIn(host, {"ls", "--json", image});
    EXPECT_EQ(fresh.Status, 0) << fresh.Err;
    std::vector<ReadRecorder::Call> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(host.Reads(), twice);
  }
}

// A listing, a check and a get of an image that another program rewrites
// while they read it give one state of it, the one it settles in: a
// rewrite that moves the modification time or the size is seen in the
// file's status, one within a tick of the clock in two reads that differ.
// An image that never settles is refused, saying so; nothing of it is
// shown or written.
TEST_F(CliListingTest, AReaderOfAnImageBeingRewrittenGivesOneStateOfItOrSaysItChanged) {
  // The state it starts in carries the C128's mark, so that a reader that
  // mixed the two would read the other's directory in the wrong layout.
  ImageBuilder a;
  a.SetEntry(0, {0, "FIRST", "COM", 0, 12, {2, 3}});
  std::copy_n("CBM", 3, a.Bytes().begin());
  ImageBuilder b;
  b.SetEntry(0, {3, "SECOND", "TXT", 0, 20, {5, 6, 7}});
  b.SetEntry(1, {0, "THIRD", "DAT", 0, 4, {8}});
  const std::string path = scratch_.File("x.d64");
  WriteWholeFile(path, b.Bytes());
  const Outcome settled = RunIn(RealHost(), {"ls", "--json", path});
  ASSERT_EQ(settled.Status, 0) << settled.Err;
  const Outcome settledCheck = RunIn(RealHost(), {"check", path});
  struct Case {
    const char* What;
    std::vector<int> Before;  // empty: before every read
    bool SameTime;
    bool Settles;
  } const cases[] = {
      {"rewritten during the second read", {2}, false, true},
      {"rewritten within a tick of the clock", {2}, true, true},
      {"rewritten before every read", {}, false, false},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ls", "--json", path}, {"check", path}, {"get", path, "-d", scratch_.File("out")}}) {
      SCOPED_TRACE(std::string(c.What) + ", " + command[0]);
      std::filesystem::remove_all(scratch_.File("out"));
      WriteWholeFile(path, a.Bytes());
      RewritingHost host(path, {b.Bytes(), a.Bytes()}, c.Before, c.SameTime);
      const Outcome run = RunIn(host, command);
      if (!c.Settles) {
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(run.Out.empty()) << run.Out;
        EXPECT_EQ(run.Err, "morvak-cli: " + path +
                               ": changed while it was read, 4 times over: what was read is no one state of it; read "
                               "it again once nothing writes it\n");
        EXPECT_FALSE(std::filesystem::exists(scratch_.File("out/FIRST.COM")));
        continue;
      }
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(run.Out, command[0] == "ls" ? settled.Out : command[0] == "check" ? settledCheck.Out : "");
      if (command[0] == "get") {
        EXPECT_TRUE(std::filesystem::exists(scratch_.File("out/3/SECOND.TXT")));
        EXPECT_FALSE(std::filesystem::exists(scratch_.File("out/FIRST.COM")));
      }
    }
  }
}

// An image whose size is none of its name's kind's layouts' is refused for
// that kind's sake, as a D81 image being written that is as long as a D64
// image for a moment; --format reads it as what it is told.
TEST_F(CliListingTest, AnImageOfASizeItsNamesKindHasNotIsRefusedUnlessFormatSaysOtherwise) {
  ImageBuilder d64;
  d64.SetEntry(0, {0, "FIRST", "COM", 0, 12, {2, 3}});
  Bytes forty = d64.Bytes();
  forty.resize(196608, 0xE5);
  const std::string path = Write("x.d81", forty);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ls", path}, {"check", path}, {"cat", path, "first.com"}, {"rm", path, "first.com"}}) {
    SCOPED_TRACE(command[0]);
    const Outcome run = RunIn(RealHost(), command);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.starts_with("morvak-cli: " + path + ": a D81 image by its name, but 196608 bytes, where a D81 "
                                    "image has 819200 or 822400 bytes"))
        << run.Err;
  }
  EXPECT_EQ(testing_support::ReadWholeFile(path), forty);
  const Outcome forced = RunIn(RealHost(), {"ls", "--format", "c64", path});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(forced.Out, "FIRST.COM           1536\n");
}

// Each read of a listing of an image of every layout, and one more, fails
// in turn: the image it belongs to is reported with the system's words,
// the others are listed, and every file is closed. Without a size from the
// host an image is read whole, and lists the same.
TEST_F(CliListingTest, ALsGoesOnPastAFailedReadAndClosesEveryFile) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  std::vector<std::string> images;
  std::vector<std::size_t> readsOf;  // the reads each image takes
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    images.push_back(Write("image-" + layout.Name + layout.Suffix, layout.FreshImage(layout.ImageSize())));
    readsOf.push_back(layout.ListingReads.size());
  }
  images.push_back(Write("c.d64", builder.Bytes()));
  readsOf.push_back(testing_support::TestLayoutNamed("c64").ListingReads.size());
  // One image after another, so that the nth read is always of the same image.
  std::vector<std::string> args = {"ls", "--json", "-j", "1"};
  args.insert(args.end(), images.begin(), images.end());
  const Outcome whole = RunIn(RealHost(), args);
  ASSERT_EQ(whole.Status, 0) << whole.Err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> split;
    std::istringstream in(whole.Out);
    for (std::string line; std::getline(in, line);) split.push_back(line + "\n");
    return split;
  }();
  ASSERT_EQ(lines.size(), images.size());

  int nth = 0;
  for (std::size_t failed = 0; failed < images.size(); ++failed) {
    for (std::size_t read = 0; read < readsOf[failed]; ++read) {
      ++nth;
      SCOPED_TRACE("read " + std::to_string(nth));
      FaultyFileSystem faulty(RealHost());
      faulty.FailAt(FileOp::Read, nth);
      const Outcome run = RunIn(faulty, args);
      EXPECT_EQ(run.Status, 1);
      EXPECT_EQ(run.Err,
                "morvak-cli: " + images[failed] + ": Cannot read \"" + images[failed] + "\": Input/output error\n");
      std::string listed;
      for (std::size_t i = 0; i < lines.size(); ++i) listed += i == failed ? "" : lines[i];
      EXPECT_EQ(run.Out, listed);
      EXPECT_EQ(faulty.OpenFiles(), 0);
    }
  }
  FaultyFileSystem sizeless(RealHost());
  sizeless.FailWhere(FileOp::Size, [](const std::string&, platform::OpenMode) { return true; });
  const Outcome run = RunIn(sizeless, args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, whole.Out);
  // A device that tells a size short of what it gives is read on as far
  // as the longest image and one byte more.
  const Outcome device = RunIn(RealHost(), {"ls", "/dev/zero"});
  EXPECT_EQ(device.Status, 1);
  EXPECT_TRUE(device.Err.starts_with("morvak-cli: /dev/zero: not a D64, D71 or D81 image: more than 822400 bytes"))
      << device.Err;
}

// A folder of images to list and check: C64 and C128 disks of several
// files, D71 and D81 images, names that are missing, of no image's size,
// and damaged.
class ManyImages {
 public:
  explicit ManyImages(const ScratchDir& folder, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string suffix = i % 13 == 12 ? ".d81" : i % 5 == 4 ? ".d71" : ".d64";
      const std::string path = folder.File("disk" + std::to_string(i) + suffix);
      paths_.push_back(path);
      if (i % 7 == 3) continue;  // missing
      if (i % 11 == 6) {
        WriteWholeFile(path, Bytes(1000, 0xE5));
        continue;
      }
      if (suffix == ".d81") {
        const testing_support::TestLayout& d81 = testing_support::TestLayoutNamed("c128-1581");
        WriteWholeFile(path, d81.FreshImage(d81.ImageSize()));
        continue;
      }
      if (i % 5 == 4) {
        WriteWholeFile(path, testing_support::FlatToC128(testing_support::C128Layout{2}, {}));
        continue;
      }
      ImageBuilder builder;
      for (std::size_t f = 0; f <= i % 4; ++f) {
        builder.SetEntry(static_cast<int>(f), {static_cast<std::uint8_t>(f % 2),
                                               "F" + std::to_string(i),
                                               "D" + std::to_string(f),
                                               0,
                                               static_cast<std::uint8_t>(1 + f),
                                               {static_cast<std::uint8_t>(2 + f)}});
      }
      if (i % 9 == 8) builder.SetEntry(10, {0, "CLASH", "", 0, 1, {2}});  // a unit of two files: a finding
      WriteWholeFile(path, builder.Bytes());
    }
  }
  const std::vector<std::string>& Paths() const { return paths_; }
  // `command` with its options and every image after them.
  std::vector<std::string> With(std::vector<std::string> command) const {
    command.insert(command.end(), paths_.begin(), paths_.end());
    return command;
  }

 private:
  std::vector<std::string> paths_;
};

// Several threads write exactly what one writes, output and messages in
// the images' order, with the same status.
TEST_F(CliListingTest, SeveralImagesAtOnceGiveWhatOneAfterAnotherGives) {
  const ManyImages images(scratch_, 60);
  platform::FileSystem& host = RealHost();
  const std::vector<std::vector<std::string>> commands = {{"ls", "--json"}, {"ls"}, {"ls", "-l"}, {"check"}};
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> one = command;
    one.insert(one.end(), {"-j", "1"});
    const Outcome expected = RunIn(host, images.With(one));
    EXPECT_EQ(expected.Status, 1);
    EXPECT_NE(expected.Err, "");
    for (const std::string jobs : {"2", "3", "8", "64"}) {
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : "") + " -j " + jobs);
      std::vector<std::string> several = command;
      several.insert(several.end(), {"-j", jobs});
      const Outcome run = RunIn(host, images.With(several));
      EXPECT_EQ(run.Status, expected.Status);
      EXPECT_EQ(run.Out, expected.Out);
      EXPECT_EQ(run.Err, expected.Err);
    }
  }
  const Outcome bad = RunIn(host, images.With({"ls", "-j", "0"}));
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("-j"), std::string::npos) << bad.Err;
}

// A number of threads that is none says so in whole numbers, for every
// command that takes -j, and reads no image.
TEST_F(CliListingTest, AJobsValueThatIsNoNumberOfOneOrMoreIsAUsageError) {
  const ManyImages images(scratch_, 2);
  platform::FileSystem& host = RealHost();
  struct Case {
    std::string Value;
    std::string Says;
  } const cases[] = {
      {"0", "--jobs: 0 is not a number of 1 or more"},
      {"-3", "--jobs: -3 is not a number of 1 or more"},
      {"abc", "--jobs: abc is not a number of 1 or more"},
      {"2x", "--jobs: 2x is not a number of 1 or more"},
      {"1.5", "--jobs: 1.5 is not a number of 1 or more"},
      {"99999999999", "--jobs: 99999999999 is more threads than this system can count"},
  };
  for (const std::string command : {"ls", "check"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(command + " -j " + c.Value);
      const Outcome run = RunIn(host, images.With({command, "-j", c.Value}));
      EXPECT_EQ(run.Status, 2);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), "morvak-cli: " + c.Says);
    }
  }
}

// An image whose open does not return: the images before it are written,
// in order and whole, while it waits; the threads go on past it only as
// far as the window of images in flight, and once it comes everything
// follows in order.
TEST_F(CliListingTest, ASlowImageHoldsUpOnlyTheImagesAfterItAndOnlyAsFarAsTheWindow) {
  const ManyImages images(scratch_, 80);
  constexpr std::size_t kHeld = 12;
  constexpr int kJobs = 3;
  const std::size_t window = cli::ImagesInFlight(kJobs);
  ASSERT_LT(kHeld + window, images.Paths().size());
  platform::FileSystem& host = RealHost();
  const Outcome expected = RunIn(host, images.With({"ls", "--json", "-j", "1"}));
  std::vector<std::string> first = {"ls", "--json", "-j", "1"};
  first.insert(first.end(), images.Paths().begin(), images.Paths().begin() + kHeld);
  const Outcome before = RunIn(host, first);
  ASSERT_NE(before.Err, "");
  const auto lines = [](const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  HoldingFileSystem holding(images.Paths(), kHeld, kHeld + window);
  WatchedText out;
  WatchedText err;
  std::ostream outStream(&out);
  std::ostream errStream(&err);
  int status = -1;
  std::thread run([&] {
    const std::vector<std::string> args = images.With({"ls", "--json", "-j", std::to_string(kJobs)});
    std::vector<const char*> argv = {"morvak-cli"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    cli::Context context{holding, outStream, errStream};
    status = cli::Main(static_cast<int>(argv.size()), argv.data(), context);
  });
  const bool wrote = out.WaitForLines(lines(before.Out)) && err.WaitForLines(lines(before.Err));
  const bool filled = holding.WaitForOpens(kHeld + window);
  const std::string outWhileHeld = out.Text();
  const std::string errWhileHeld = err.Text();
  holding.Release();
  run.join();

  EXPECT_TRUE(wrote) << "what the images before the held one give was not written";
  EXPECT_TRUE(filled) << "only " << holding.Opens() << " images were taken while one was held";
  EXPECT_EQ(outWhileHeld, before.Out);
  EXPECT_EQ(errWhileHeld, before.Err);
  EXPECT_FALSE(holding.WentBeyond()) << "an image beyond the window was taken while one was held";
  EXPECT_EQ(status, expected.Status);
  EXPECT_EQ(out.Text(), expected.Out);
  EXPECT_EQ(err.Text(), expected.Err);
}

}  // namespace
