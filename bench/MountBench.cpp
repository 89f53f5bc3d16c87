// morvak-cli mount as the host's tools use it, each side a whole process
// and the mount made once, before the measure:
//
//   cp -r of the full disk out of the mounted image beside `get` of it
//   (BM_GetFullDisk), each into an emptied folder;
//
//   40 files copied into a mounted empty image by one cp beside 40 `put`
//   calls of one file each into a fresh empty image; every file read back
//   by cpmcp, once before the measure (cp) and after it (put).
//
// Before measuring, cp -r is seen to write what get writes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Collection.h"
#include "Processes.h"

namespace {

using bench::FullDisk;

constexpr int kFilesIn = 40;

// An image mounted in the background on a folder of its own until the
// benchmark program ends.
class Mounted {
 public:
  Mounted(const std::string& image, const std::vector<std::string>& options) : folder_(mountPoint_.File("mnt")) {
    std::filesystem::create_directories(folder_);
    std::vector<std::string> command = {bench::kMorvakCli, "mount", image, folder_};
    command.insert(command.end(), options.begin(), options.end());
    const std::string errors = mountPoint_.File("errors.txt");
    up_ = bench::RunProcess(command, {"", "/dev/null", errors}).ExitStatus == 0;
    if (!up_) why_ = bench::FirstLine(errors);
  }
  ~Mounted() {
    if (up_) bench::RunProcess({"fusermount3", "-u", folder_});
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  // Ends the measure unless the mount is up.
  bool Up(benchmark::State& state) const {
    if (!up_) state.SkipWithError(("morvak-cli mount failed: " + why_).c_str());
    return up_;
  }
  const std::string& Folder() const { return folder_; }

 private:
  testing_support::ScratchDir mountPoint_;
  std::string folder_;
  bool up_ = false;
  std::string why_;
};

// The names in a folder and below, with their bytes.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Tree(const std::string& folder) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back(std::filesystem::relative(entry.path(), folder).string(), bench::ReadBytes(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

void BM_MountCopyOut(benchmark::State& state) {
  static const Mounted mount(FullDisk::Shared().D64(), {"--read-only"});
  if (!mount.Up(state)) return;
  const std::string out = bench::WorkFolder().File("mounted-out");
  const std::string got = bench::EmptyFolder(bench::WorkFolder().File("mounted-get"));
  const std::vector<std::string> command = {"cp", "-r", mount.Folder() + "/.", out};
  bench::EmptyFolder(out);
  if (bench::RunProcess(command).ExitStatus != 0 ||
      bench::RunProcess({bench::kMorvakCli, "get", FullDisk::Shared().D64(), "-d", got}).ExitStatus != 0) {
    state.SkipWithError("cp -r out of the mount or get failed");
    return;
  }
  const auto copied = Tree(out);
  if (copied.size() < 40 || copied != Tree(got)) {
    state.SkipWithError("cp -r out of the mount and get wrote different files");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    bench::EmptyFolder(out);
    state.ResumeTiming();
    if (bench::RunProcess(command).ExitStatus != 0) {
      state.SkipWithError("cp -r out of the mount failed");
      return;
    }
  }
  state.counters["files"] = static_cast<double>(copied.size());
}
BENCHMARK(BM_MountCopyOut)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 40 host files and the empty image they go into.
class FilesIn {
 public:
  static const FilesIn& Shared() {
    static const FilesIn files;
    return files;
  }
  const std::vector<std::string>& Paths() const { return paths_; }
  const std::string& EmptyD64() const { return empty_; }
  const testing_support::CpmOracle& Oracle() const { return oracle_; }

  // A fresh empty image at `path`, outside the measure.
  void Fresh(benchmark::State& state, const std::string& path) const {
    state.PauseTiming();
    std::filesystem::copy_file(empty_, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
  }

  // Why cpmcp does not read every file back from the image, or "".
  std::string Missing(const std::string& image) const {
    for (const std::string& path : paths_) {
      const std::string name = std::filesystem::path(path).filename().string();
      try {
        if (oracle_.ReadFileFrom(image, name) != bench::ReadBytes(path)) return name + " differs";
      } catch (const std::exception& error) {
        return name + ": " + error.what();
      }
    }
    return "";
  }

 private:
  FilesIn() {
    const std::string folder = bench::EmptyFolder(bench::WorkFolder().File("files-in"));
    for (int i = 0; i < kFilesIn; ++i) {
      paths_.push_back(folder + "/in" + std::to_string(i) + ".dat");
      testing_support::WriteWholeFile(
          paths_.back(),
          testing_support::PatternBytes(1500 + static_cast<std::size_t>(i) * 37, static_cast<std::uint32_t>(100 + i)));
    }
    empty_ = bench::WorkFolder().File("files-in-empty.d64");
    testing_support::WriteWholeFile(empty_, testing_support::FlatToD64(oracle_.MakeFlat({})));
  }

  testing_support::CpmOracle oracle_;
  std::vector<std::string> paths_;
  std::string empty_;
};

void BM_MountCopyIn40(benchmark::State& state) {
  const FilesIn& files = FilesIn::Shared();
  const std::string image = bench::WorkFolder().File("mounted-in.d64");
  std::filesystem::copy_file(files.EmptyD64(), image, std::filesystem::copy_options::overwrite_existing);
  static const Mounted mount(image, {});
  if (!mount.Up(state)) return;
  std::vector<std::string> command = {"cp"};
  command.insert(command.end(), files.Paths().begin(), files.Paths().end());
  command.push_back(mount.Folder());
  // The files removed again through the mount, so that the system's view
  // of the folder stays true (a new image put in place underneath would
  // show there only once the kernel's cache of names has expired).
  const auto removeFiles = [&] {
    for (const std::string& path : files.Paths()) {
      std::filesystem::remove(mount.Folder() + "/" + std::filesystem::path(path).filename().string());
    }
  };
  if (bench::RunProcess(command).ExitStatus != 0) {
    state.SkipWithError("cp into the mount failed");
    return;
  }
  if (const std::string missing = files.Missing(image); !missing.empty()) {
    state.SkipWithError(("after cp into the mount, cpmtools reads: " + missing).c_str());
    return;
  }
  removeFiles();
  for (auto _ : state) {
    if (bench::RunProcess(command).ExitStatus != 0) {
      state.SkipWithError("cp into the mount failed");
      return;
    }
    state.PauseTiming();
    removeFiles();
    state.ResumeTiming();
  }
  state.counters["files"] = kFilesIn;
}
BENCHMARK(BM_MountCopyIn40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Put40(benchmark::State& state) {
  const FilesIn& files = FilesIn::Shared();
  const std::string image = bench::WorkFolder().File("put-40.d64");
  for (auto _ : state) {
    files.Fresh(state, image);
    for (const std::string& file : files.Paths()) {
      if (bench::RunProcess({bench::kMorvakCli, "put", image, file}).ExitStatus != 0) {
        state.SkipWithError("a put failed");
        return;
      }
    }
  }
  if (const std::string missing = files.Missing(image); !missing.empty()) {
    state.SkipWithError(("after the puts, cpmtools reads: " + missing).c_str());
  }
  state.counters["files"] = kFilesIn;
}
BENCHMARK(BM_Put40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
