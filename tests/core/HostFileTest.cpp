// The host files as the commands use them: what reaches the disk, what reads
// see, and which call reports a failure, whatever the buffering inside.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ImageBuilder.h"
#include "LockWaiters.h"
#include "platform/PosixFileSystem.h"

namespace {

using platform::FileError;
using platform::OpenMode;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::ScratchDir;
using testing_support::SomeoneWaitsToLock;
using testing_support::WriteWholeFile;

constexpr const char* kFullDevice = "/dev/full";

std::string Message(const std::string& operation, const std::string& path, const std::string& reason) {
  return "Cannot " + operation + " \"" + path + "\": " + reason;
}

int OpenDescriptors() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The file as it should be after a series of seeks, writes and reads: bytes
// written past the end leave zeros between.
class FileModel {
 public:
  explicit FileModel(std::vector<std::uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}

  void Seek(std::int64_t position) { position_ = static_cast<std::size_t>(position); }
  void Write(const std::vector<std::uint8_t>& data) {
    if (bytes_.size() < position_ + data.size()) bytes_.resize(position_ + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
  }
  std::vector<std::uint8_t> Read(std::size_t count) {
    const std::size_t from = std::min(position_, bytes_.size());
    const std::size_t n = std::min(count, bytes_.size() - from);
    position_ += n;
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.begin() + static_cast<std::ptrdiff_t>(from + n)};
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class HostFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::File> Open(const std::string& path, OpenMode mode) { return files_.Open(path, mode); }

  ScratchDir dir_;
  platform::PosixFileSystem files_;
};

TEST_F(HostFileTest, SequentialWritesArriveWholeAndInOrder) {
  // Piece sizes around the sizes the commands use (128-byte records,
  // 1024-byte units) and around any buffer size a layer might choose.
  const std::vector<std::vector<std::size_t>> cases = {
      std::vector<std::size_t>(1072, 128),  // the records of a whole disk
      {1, 16383, 1, 16385, 7, 4095, 4097, 65536, 3}, {40000}, {16384, 16384, 16384}, {0, 5, 0, 0, 9},
  };
  for (const auto& pieces : cases) {
    std::size_t total = 0;
    for (const std::size_t piece : pieces) total += piece;
    SCOPED_TRACE(std::to_string(pieces.size()) + " pieces, " + std::to_string(total) + " bytes");
    const std::vector<std::uint8_t> data = PatternBytes(total, static_cast<std::uint32_t>(total));
    const std::string path = dir_.File("out.bin");
    auto file = Open(path, OpenMode::Create);
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
      file->Write(data.data() + at, piece);
      at += piece;
      ASSERT_EQ(file->Size(), static_cast<std::int64_t>(at)) << "the size counts every byte written so far";
    }
    file->Close();
    EXPECT_EQ(ReadWholeFile(path), data);
  }
}

TEST_F(HostFileTest, CreateEmptiesAFileThatHasContent) {
  const std::string full = dir_.File("full.bin");
  WriteWholeFile(full, PatternBytes(5000, 1));
  const std::string empty = dir_.File("empty.bin");
  WriteWholeFile(empty, {});
  for (const std::string& path : {full, empty, dir_.File("new.bin")}) {
    SCOPED_TRACE(path);
    auto file = Open(path, OpenMode::Create);
    EXPECT_EQ(file->Size(), 0);
    file->Write("abc", 3);
    file->Close();
    EXPECT_EQ(ReadWholeFile(path), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  }
}

// Random series of seeks, writes and (where the mode allows) reads, checked
// against the model: positions before, inside and past the end, pieces
// smaller and larger than any buffer.
TEST_F(HostFileTest, SeeksWritesAndReadsMatchAPlainFile) {
  constexpr std::size_t kSizes[] = {1, 7, 128, 1024, 5000, 16383, 16384, 16385, 40000};
  struct Case {
    OpenMode Mode;
    std::uint32_t Seed;
  };
  const Case cases[] = {{OpenMode::Create, 1},    {OpenMode::Create, 2},    {OpenMode::Create, 3},
                        {OpenMode::ReadWrite, 4}, {OpenMode::ReadWrite, 5}, {OpenMode::ReadWrite, 6}};
  for (const Case& c : cases) {
    const bool reads = c.Mode == OpenMode::ReadWrite;
    SCOPED_TRACE(std::string(reads ? "ReadWrite" : "Create") + ", seed " + std::to_string(c.Seed));
    const std::string path = dir_.File("model.bin");
    FileModel model(reads ? PatternBytes(30000, c.Seed) : std::vector<std::uint8_t>{});
    WriteWholeFile(path, model.Bytes());
    auto file = Open(path, c.Mode);
    const std::vector<std::uint8_t> dice = PatternBytes(600, c.Seed);
    for (std::size_t i = 0; i + 2 < dice.size(); i += 3) {
      const std::size_t size = kSizes[dice[i + 1] % std::size(kSizes)];
      const int kind = dice[i] % (reads ? 4 : 2);
      SCOPED_TRACE("step " + std::to_string(i / 3) + ", kind " + std::to_string(kind) + ", size " +
                   std::to_string(size));
      if (kind == 0) {
        const std::int64_t position = (dice[i + 2] * 197) % 50000;  // up to well past the end
        file->Seek(position);
        model.Seek(position);
      } else if (kind == 1) {
        const std::vector<std::uint8_t> data = PatternBytes(size, static_cast<std::uint32_t>(1000 + i));
        file->Write(data.data(), data.size());
        model.Write(data);
      } else if (kind == 2) {
        std::vector<std::uint8_t> got(size, 0xEE);
        const std::size_t n = file->Read(got.data(), size);
        got.resize(n);
        ASSERT_EQ(got, model.Read(size));
      } else {
        // A positioned read sees what a seek and a read would, and leaves
        // the position after it.
        const std::int64_t position = (dice[i + 2] * 211) % 45000;
        std::vector<std::uint8_t> got(size, 0xEE);
        const std::size_t n = file->ReadAt(position, got.data(), size);
        got.resize(n);
        model.Seek(position);
        ASSERT_EQ(got, model.Read(size));
      }
    }
    EXPECT_EQ(file->Size(), static_cast<std::int64_t>(model.Bytes().size()));
    file->Close();
    EXPECT_EQ(ReadWholeFile(path), model.Bytes());
  }
}

TEST_F(HostFileTest, ReadsDeliverWhatTheFileHoldsAndStopAtItsEnd) {
  constexpr std::size_t kFileSize = 40000;
  const std::vector<std::uint8_t> bytes = PatternBytes(kFileSize, 9);
  const std::string path = dir_.File("in.bin");
  WriteWholeFile(path, bytes);
  struct Case {
    std::int64_t Seek;
    std::size_t Count;
    std::size_t Delivered;
  };
  const Case cases[] = {
      {0, 256, 256},  {16380, 10, 10},     {39990, 256, 10},      {kFileSize, 10, 0},
      {50000, 10, 0}, {100, 20000, 20000}, {30000, 20000, 10000}, {5, 0, 0},
  };
  auto file = Open(path, OpenMode::ReadOnly);
  for (const Case& c : cases) {
    SCOPED_TRACE("seek " + std::to_string(c.Seek) + ", read " + std::to_string(c.Count));
    file->Seek(c.Seek);
    std::vector<std::uint8_t> got(c.Count);
    ASSERT_EQ(file->Read(got.data(), c.Count), c.Delivered);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::int64_t>(c.Seek, kFileSize));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.Delivered), from));
    std::vector<std::uint8_t> at(c.Count);
    ASSERT_EQ(file->ReadAt(c.Seek, at.data(), c.Count), c.Delivered);
    EXPECT_EQ(at, got);
  }

  // Asking for the size between two reads does not move the position.
  file->Seek(0);
  std::vector<std::uint8_t> first(10);
  std::vector<std::uint8_t> second(10);
  file->Read(first.data(), first.size());
  EXPECT_EQ(file->Size(), static_cast<std::int64_t>(kFileSize));
  file->Read(second.data(), second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 10));

  // Record by record, the whole file and then nothing.
  file->Seek(0);
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> record(128);
  for (std::size_t n; (n = file->Read(record.data(), record.size())) > 0;) {
    all.insert(all.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(all, bytes);
  file->Close();

  // A pipe has no positions: a positioned read fails and takes nothing, so
  // that the reader can read it from its start.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  ::close(ends[1]);
  const std::string pipe = "/proc/self/fd/" + std::to_string(ends[0]);
  auto piped = Open(pipe, OpenMode::ReadOnly);
  char got[4] = {};
  try {
    piped->ReadAt(0, got, 3);
    ADD_FAILURE() << "read a pipe at a position";
  } catch (const FileError& error) {
    EXPECT_EQ(error.ErrorNumber(), ESPIPE);
    EXPECT_EQ(error.what(), Message("read", pipe, "Illegal seek"));
  }
  EXPECT_EQ(piped->Read(got, 4), 3u);
  EXPECT_STREQ(got, "abc");
  piped->Close();
  ::close(ends[0]);
}

// A write that the device cannot store is reported with the system's
// message, at the latest by the next call that must hand it over: a seek, a
// read or the close. After the failure the file is closed all the same.
TEST_F(HostFileTest, AFailedWriteIsReportedAtTheLatestByTheNextSeekReadOrClose) {
  const std::string noSpace = Message("write", kFullDevice, "No space left on device");
  struct Case {
    const char* Then;  // the call after the write
    std::size_t Count;
  };
  const Case cases[] = {{"close", 1}, {"close", 128}, {"close", 16384}, {"close", 100000},
                        {"seek", 10}, {"read", 10},   {"write", 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Then) + " after writing " + std::to_string(c.Count));
    const int descriptors = OpenDescriptors();
    const std::vector<std::uint8_t> data(c.Count, 'x');
    std::uint8_t byte = 0;
    auto file = Open(kFullDevice, OpenMode::Create);
    const std::string then = c.Then;
    const std::vector<std::function<void()>> steps = {
        [&] { file->Write(data.data(), data.size()); },
        [&] {
          if (then == "seek") file->Seek(0);
          if (then == "read") file->Read(&byte, 1);
          if (then == "write") file->Write(data.data(), data.size());
          if (then == "close") file->Close();
        },
        [&] { file->Close(); },
    };
    std::size_t failedAt = steps.size();
    for (std::size_t step = 0; step < steps.size() && failedAt == steps.size(); ++step) {
      try {
        steps[step]();
      } catch (const FileError& error) {
        failedAt = step;
        EXPECT_EQ(error.what(), noSpace);
      }
    }
    EXPECT_LE(failedAt, 1u) << "the failure was not reported by the " << then;
    EXPECT_NO_THROW(file->Close()) << "closing again reports nothing";
    file.reset();
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the file is closed after the failure";
  }
}

TEST_F(HostFileTest, WritesInPlaceReportTheirFailureAtOnce) {
  auto file = Open(kFullDevice, OpenMode::ReadWrite);
  try {
    file->Write("x", 1);
    ADD_FAILURE() << "the write did not fail";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), Message("write", kFullDevice, "No space left on device"));
  }
  EXPECT_NO_THROW(file->Close());
}

TEST_F(HostFileTest, DestroyingAnOpenFileKeepsItsBytesAndReportsNothing) {
  const std::string path = dir_.File("left.bin");
  const std::vector<std::uint8_t> data = PatternBytes(300, 3);
  {
    auto file = Open(path, OpenMode::Create);
    file->Write(data.data(), data.size());
  }
  EXPECT_EQ(ReadWholeFile(path), data);

  const int descriptors = OpenDescriptors();
  EXPECT_NO_THROW({
    auto file = Open(kFullDevice, OpenMode::Create);
    file->Write(data.data(), data.size());
  });
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(HostFileTest, CallsTheModeForbidsFailWithTheSystemsMessage) {
  const std::string path = dir_.File("some.bin");
  WriteWholeFile(path, PatternBytes(100, 4));
  std::uint8_t byte = 0;
  struct Case {
    const char* What;
    OpenMode Mode;
    std::function<void(platform::File&)> Call;
    std::string Expected;
  };
  const Case cases[] = {
      {"write to a read-only file", OpenMode::ReadOnly, [&](platform::File& f) { f.Write(&byte, 1); },
       Message("write", path, "Bad file descriptor")},
      {"read from a created file", OpenMode::Create, [&](platform::File& f) { f.Read(&byte, 1); },
       Message("read", path, "Bad file descriptor")},
      {"seek before the start", OpenMode::ReadOnly, [](platform::File& f) { f.Seek(-1); },
       Message("seek in", path, "Invalid argument")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto file = Open(path, c.Mode);
    try {
      c.Call(*file);
      ADD_FAILURE() << "no failure";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), c.Expected);
    }
    file->Close();
  }
}

// What a file about to be replaced asks of its replacement: the permission
// bits, owner, group and names of a regular file, nothing of a free name,
// a folder or a symbolic link (whose target is never looked at).
TEST_F(HostFileTest, PrepareReplaceGivesWhatARegularFileKeepsOnly) {
  const std::string linked = dir_.File("linked.txt");
  WriteWholeFile(linked, {1});
  std::filesystem::permissions(linked, std::filesystem::perms(0600));
  std::filesystem::create_directory(dir_.File("folder"));
  std::filesystem::create_symlink(linked, dir_.File("link"));
  std::filesystem::create_symlink(dir_.File("nowhere"), dir_.File("dangling"));
  struct Case {
    const char* Name;
    std::optional<std::uint32_t> Bits;  // of a regular file made for the case
    std::optional<std::uint32_t> Expected;
  };
  const Case cases[] = {
      {"free", std::nullopt, std::nullopt},
      {"plain", 0640, 0640},
      {"program", 0755, 0755},
      {"private", 0600, 0600},
      {"folder", std::nullopt, std::nullopt},
      {"link", std::nullopt, std::nullopt},
      {"dangling", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir_.File(c.Name);
    if (c.Bits) {
      WriteWholeFile(path, {2});
      std::filesystem::permissions(path, std::filesystem::perms(*c.Bits));
    }
    const std::optional<platform::ReplacedFile> replaced = files_.PrepareReplace(path);
    ASSERT_EQ(replaced.has_value(), c.Expected.has_value());
    if (!replaced) continue;
    EXPECT_EQ(replaced->Permissions, *c.Expected);
    EXPECT_EQ(replaced->Owner, ::geteuid());
    EXPECT_EQ(replaced->Group, ::getegid());
    EXPECT_EQ(replaced->Links, 1u);
  }
  EXPECT_EQ(ReadWholeFile(linked), std::vector<std::uint8_t>{1});
  // A second name of a file counts, under either name.
  std::filesystem::create_hard_link(linked, dir_.File("second"));
  EXPECT_EQ(files_.PrepareReplace(linked)->Links, 2u);
  EXPECT_EQ(files_.PrepareReplace(dir_.File("second"))->Links, 2u);
}

// A file the user may not write is refused with the message a create of it
// gives. The superuser writes any file, so the refusal is then seen in a
// child process that has given up its rights and runs as "nobody".
TEST_F(HostFileTest, PrepareReplaceRefusesAFileTheUserMayNotWrite) {
  std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
  const std::string path = dir_.File("locked.txt");
  WriteWholeFile(path, {3, 4});
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  const std::string expected = Message("create", path, std::strerror(EACCES));
  const auto check = [&]() -> std::string {
    try {
      platform::PosixFileSystem().PrepareReplace(path);
      return "no refusal";
    } catch (const FileError& error) {
      return error.what();
    }
  };

  if (::geteuid() != 0) {
    EXPECT_EQ(check(), expected);
  } else {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
      const std::string seen = dropped ? check() : "cannot become nobody";
      const ssize_t written = ::write(pipeEnds[1], seen.data(), seen.size());
      ::_exit(written == static_cast<ssize_t>(seen.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string seen;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
      seen.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, expected);
    // The superuser itself may replace the file.
    EXPECT_EQ(files_.PrepareReplace(path)->Permissions, 0444u);
  }
  EXPECT_EQ(ReadWholeFile(path), (std::vector<std::uint8_t>{3, 4}));
}

TEST_F(HostFileTest, SetWorkingFolderMovesOnlyToAFolderThatIsThere) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string missing = dir_.File("no/such/folder");
  try {
    files_.SetWorkingFolder(missing);
    ADD_FAILURE() << "no failure";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), Message("change the working directory to", missing, std::strerror(ENOENT)));
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  files_.SetWorkingFolder(dir_.Path());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir_.Path()));
  std::filesystem::current_path(before);
}

// A handle tells the file it holds and its state: every handle of a file
// the same, the bytes it keeps back counted, its time to the nanosecond,
// and still the file it was opened on once another has its path.
TEST_F(HostFileTest, IdentityTellsTheFileAndTheStateOfItsContent) {
  const std::string path = dir_.File("disk.d64");
  WriteWholeFile(path, PatternBytes(300, 1));
  const struct timespec times[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  const auto reading = Open(path, OpenMode::ReadOnly);
  const platform::FileIdentity identity = reading->Identity();
  EXPECT_EQ(identity,
            (platform::FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                    static_cast<std::uint64_t>(status.st_ino), 300, 1'000'000'000, 123'456'789}));
  EXPECT_EQ(Open(path, OpenMode::ReadWrite)->Identity(), identity);

  const auto created = Open(dir_.File("new"), OpenMode::Create);
  created->Write(PatternBytes(10, 2).data(), 10);
  EXPECT_EQ(created->Identity().Size, 10);
  created->Close();
  std::filesystem::rename(dir_.File("new"), path);
  EXPECT_EQ(reading->Identity(), identity);
  EXPECT_NE(Open(path, OpenMode::ReadOnly)->Identity().Inode, identity.Inode);

  reading->Close();
  try {
    reading->Identity();
    ADD_FAILURE() << "no failure";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), Message("get the status of", path, std::strerror(EBADF)));
  }
}

// A changer that locked the image, renamed its new image over it and then
// let go: the one that waited for the lock must go on with the new image.
TEST_F(HostFileTest, OpenForChangeWaitsForTheLockAndTakesTheFileThatReplacedTheLockedOne) {
  const std::string path = dir_.File("disk.d64");
  WriteWholeFile(path, {'o', 'l', 'd'});
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  struct stat old {};
  ASSERT_EQ(::fstat(holder, &old), 0);

  std::vector<std::uint8_t> seen;
  std::thread waiter([&] {
    const auto file = files_.OpenForChange(path);
    seen.resize(10);
    seen.resize(file->Read(seen.data(), seen.size()));
  });
  for (int i = 0; i < 5000 && !SomeoneWaitsToLock(old.st_ino); ++i) ::usleep(1000);
  EXPECT_TRUE(SomeoneWaitsToLock(old.st_ino)) << "the waiter never asked for the lock";
  WriteWholeFile(dir_.File("new"), {'n', 'e', 'w'});
  std::filesystem::rename(dir_.File("new"), path);
  ::close(holder);
  waiter.join();
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{'n', 'e', 'w'}));

  try {
    files_.OpenForChange(dir_.File("none.d64"));
    ADD_FAILURE() << "no failure";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), Message("open", dir_.File("none.d64"), std::strerror(ENOENT)));
  }
}

TEST_F(HostFileTest, ResolveLinksFollowsEveryLinkOfTheLastPart) {
  WriteWholeFile(dir_.File("disk.d64"), {1});
  std::filesystem::create_symlink("disk.d64", dir_.File("one"));
  std::filesystem::create_symlink(dir_.File("one"), dir_.File("two"));
  std::filesystem::create_directory(dir_.File("sub"));
  std::filesystem::create_symlink("../two", dir_.File("sub/three"));
  std::filesystem::create_symlink("loop", dir_.File("loop"));
  EXPECT_EQ(files_.ResolveLinks(dir_.File("disk.d64")), dir_.File("disk.d64"));
  EXPECT_EQ(files_.ResolveLinks(dir_.File("two")), dir_.File("disk.d64"));
  EXPECT_TRUE(std::filesystem::equivalent(files_.ResolveLinks(dir_.File("sub/three")), dir_.File("disk.d64")));
  EXPECT_EQ(files_.ResolveLinks(dir_.File("missing")), dir_.File("missing"));
  EXPECT_THROW(files_.ResolveLinks(dir_.File("loop")), FileError);
}

}  // namespace
