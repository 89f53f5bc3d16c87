// morvak-cli at the scale of a collection, each run as a whole process:
//
//   ls --json over 1,000 and 10,000 images in one call, beside the floor of
//   opening each image, reading the 2,304 bytes a listing needs and closing
//   it (ls_floor.c), and beside cpmtools, which reads a D64 only once it is
//   unpacked to a flat image: per image the unpacking (done here, in the
//   benchmark, as cheaply as it goes) and one `cpmls -l`; ls on every
//   processor with its default threads, on two and on four, and on one
//   thread on one processor beside the floor on that processor; and over
//   1,000 D81 images beside the floor reading the same pieces of them, the
//   header in the middle of each included;
//
//   get -d DIR of a full disk beside `cpmcp` of all its files from the
//   flat image, each into an emptied folder;
//
//   put of a file of 100 KB into an empty image beside `cpmcp` into the
//   empty flat image, each into a fresh copy; and 8 puts into one image at
//   once beside the same 8 one after another, every file there afterwards.
//
// Before measuring, each side is run once to see that it does the work:
// one JSON line an image, the same files as cpmcp writes; and once more
// through the peak-size runner for its memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Collection.h"
#include "Processes.h"

namespace {

using bench::Collection;
using bench::FullDisk;

// Ends the measure with what the program said, unless it succeeded.
bool Succeeded(benchmark::State& state, const bench::ProcessResult& run, const std::string& what,
               const std::string& errors) {
  if (run.ExitStatus == 0) return true;
  state.SkipWithError(
      (what + " ended with status " + std::to_string(run.ExitStatus) + ": " + bench::FirstLine(errors)).c_str());
  return false;
}

std::string ErrorsFile() { return bench::WorkFolder().File("errors.txt"); }

std::vector<std::string> Joined(std::vector<std::string> command, const std::vector<std::string>& more) {
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

// The peak resident size of one run of `command`, in KiB; 0 when it failed.
long PeakResidentKb(const std::vector<std::string>& command, const bench::ProcessOptions& options) {
  const std::string report = bench::WorkFolder().File("peak.txt");
  if (bench::RunProcess(Joined({bench::kPeakRss, report}, command), options).ExitStatus != 0) return 0;
  return std::stol(bench::FirstLine(report));
}

std::size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// One listing of `count` images of `images` by `program` (with
// `arguments` before the names), run in the collection's folder with its
// output thrown away, on the processors `cpus` (all when empty).
void RunListing(benchmark::State& state, const Collection& images, const std::string& program,
                const std::vector<std::string>& arguments, bool printsLines, const std::vector<int>& cpus = {}) {
  const auto count = static_cast<int>(state.range(0));
  const std::vector<std::string> command = Joined(Joined({program}, arguments), images.Names(count));
  const std::string checked = bench::WorkFolder().File("listing.txt");
  bench::ProcessOptions options{images.Folder(), checked, ErrorsFile(), cpus};
  if (!Succeeded(state, bench::RunProcess(command, options), program, ErrorsFile())) return;
  if (printsLines && CountLines(checked) != static_cast<std::size_t>(count)) {
    state.SkipWithError("the listing does not hold one line an image");
    return;
  }
  options.Output = "/dev/null";
  const long peak = PeakResidentKb(command, options);
  for (auto _ : state) {
    if (!Succeeded(state, bench::RunProcess(command, options), program, ErrorsFile())) return;
  }
  state.counters["images"] = count;
  state.counters["peak_KiB"] = static_cast<double>(peak);
}

// With as many threads as the processors it may use: every one here.
void BM_LsJson(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kMorvakCli, {"ls", "--json"}, true);
}
BENCHMARK(BM_LsJson)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LsFloor(benchmark::State& state) { RunListing(state, Collection::Shared(), bench::kLsFloor, {}, false); }
BENCHMARK(BM_LsFloor)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One thread on processor 0 (as `taskset -c 0` runs it), beside the floor
// on the same processor.
void BM_LsJsonOneCpu(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kMorvakCli, {"ls", "--json", "-j", "1"}, true, {0});
}
BENCHMARK(BM_LsJsonOneCpu)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LsFloorOneCpu(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kLsFloor, {}, false, {0});
}
BENCHMARK(BM_LsFloorOneCpu)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The threads it takes by itself where it may use processors 0 and 1 only.
void BM_LsJsonTwoCpus(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kMorvakCli, {"ls", "--json"}, true, {0, 1});
}
BENCHMARK(BM_LsJsonTwoCpus)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same on processors 0 to 3.
void BM_LsJsonFourCpus(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kMorvakCli, {"ls", "--json"}, true, {0, 1, 2, 3});
}
BENCHMARK(BM_LsJsonFourCpus)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor's own work shared by two threads on processors 0 and 1: what
// the host gives two threads of one process.
void BM_LsFloorTwoCpus(benchmark::State& state) {
  RunListing(state, Collection::Shared(), bench::kLsFloor, {"-j", "2"}, false, {0, 1});
}
BENCHMARK(BM_LsFloorTwoCpus)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// D81 images: the header on track 40, sector 0, 400 KB into each, tells
// the layout; the floor reads the same three pieces.
void BM_LsJsonD81(benchmark::State& state) {
  RunListing(state, Collection::SharedD81(), bench::kMorvakCli, {"ls", "--json"}, true);
}
BENCHMARK(BM_LsJsonD81)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LsFloorD81(benchmark::State& state) {
  RunListing(state, Collection::SharedD81(), bench::kLsFloor, {"--d81"}, false);
}
BENCHMARK(BM_LsFloorD81)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LsJsonD81OneCpu(benchmark::State& state) {
  RunListing(state, Collection::SharedD81(), bench::kMorvakCli, {"ls", "--json", "-j", "1"}, true, {0});
}
BENCHMARK(BM_LsJsonD81OneCpu)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LsFloorD81OneCpu(benchmark::State& state) {
  RunListing(state, Collection::SharedD81(), bench::kLsFloor, {"--d81"}, false, {0});
}
BENCHMARK(BM_LsFloorD81OneCpu)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// cpmtools per image: the D64 unpacked to its flat image, then cpmls -l.
void BM_LsCpmtools(benchmark::State& state) {
  const Collection& images = Collection::Shared();
  const std::vector<std::string> names = images.Names(static_cast<int>(state.range(0)));
  const std::string flat = bench::WorkFolder().File("flat.img");
  const std::vector<std::string> command = {"cpmls", "-f", "c64cpm", "-l", flat};
  const bench::ProcessOptions options{images.Oracle().Folder(), "/dev/null", ErrorsFile()};
  const auto listImage = [&](const std::string& name) {
    const std::vector<std::uint8_t> d64 = bench::ReadBytes(images.Folder() + "/" + name);
    testing_support::WriteWholeFile(flat, testing_support::D64ToFlat(d64));
    return bench::RunProcess(command, options);
  };
  for (auto _ : state) {
    for (const std::string& name : names) {
      if (!Succeeded(state, listImage(name), "cpmls", ErrorsFile())) return;
    }
  }
  state.counters["images"] = static_cast<double>(names.size());
}
BENCHMARK(BM_LsCpmtools)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host files in `folder` by their names in upper case (cpmcp writes
// them in lower case, morvak-cli as the directory holds them).
std::map<std::string, std::vector<std::uint8_t>> FilesIn(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    files[name] = bench::ReadBytes(entry.path().string());
  }
  return files;
}

std::vector<std::string> GetCommand(const std::string& folder) {
  return {bench::kMorvakCli, "get", FullDisk::Shared().D64(), "-d", folder};
}

std::vector<std::string> CpmcpCommand(const std::string& folder) {
  return {"cpmcp", "-f", "c64cpm", FullDisk::Shared().Flat(), "0:*", folder + "/"};
}

// Runs the command `make(folder)` gives, each time into an emptied folder,
// once morvak-cli's get and cpmcp have been seen to write the same files.
template <typename Make>
void RunCopyOut(benchmark::State& state, const std::string& what, Make make) {
  const FullDisk& disk = FullDisk::Shared();
  const bench::ProcessOptions options{disk.Oracle().Folder(), "/dev/null", ErrorsFile()};
  const std::string ours = bench::EmptyFolder(bench::WorkFolder().File("get"));
  const std::string theirs = bench::EmptyFolder(bench::WorkFolder().File("cpmcp"));
  if (!Succeeded(state, bench::RunProcess(GetCommand(ours), options), "morvak-cli get", ErrorsFile()) ||
      !Succeeded(state, bench::RunProcess(CpmcpCommand(theirs), options), "cpmcp", ErrorsFile())) {
    return;
  }
  const auto written = FilesIn(ours);
  if (written.size() < 40 || written != FilesIn(theirs)) {
    state.SkipWithError("morvak-cli get and cpmcp wrote different files");
    return;
  }
  const std::string folder = bench::WorkFolder().File("out");
  const std::vector<std::string> command = make(folder);
  for (auto _ : state) {
    state.PauseTiming();
    bench::EmptyFolder(folder);
    state.ResumeTiming();
    if (!Succeeded(state, bench::RunProcess(command, options), what, ErrorsFile())) return;
  }
  state.counters["files"] = static_cast<double>(written.size());
}

void BM_GetFullDisk(benchmark::State& state) { RunCopyOut(state, "morvak-cli get", GetCommand); }
BENCHMARK(BM_GetFullDisk)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetFullDiskCpmcp(benchmark::State& state) { RunCopyOut(state, "cpmcp", CpmcpCommand); }
BENCHMARK(BM_GetFullDiskCpmcp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host files the put measures copy in, made once: one of 100 KB, and
// the 8 that go into one image together.
class PutFiles {
 public:
  static constexpr int kTogether = 8;

  static const PutFiles& Shared() {
    static const PutFiles files;
    return files;
  }

  const std::string& Large() const { return large_; }
  const std::vector<std::string>& Together() const { return together_; }
  // The empty image, as a D64 and as cpmtools' flat image.
  const std::string& EmptyD64() const { return emptyD64_; }
  const std::string& EmptyFlat() const { return emptyFlat_; }
  const testing_support::CpmOracle& Oracle() const { return oracle_; }

 private:
  PutFiles() {
    const testing_support::ScratchDir& work = bench::WorkFolder();
    large_ = work.File("large.dat");
    testing_support::WriteWholeFile(large_, testing_support::PatternBytes(100 * 1024, 1));
    for (int i = 0; i < kTogether; ++i) {
      together_.push_back(work.File("part" + std::to_string(i) + ".dat"));
      testing_support::WriteWholeFile(together_.back(),
                                      testing_support::PatternBytes(12 * 1024 - 100 * static_cast<std::size_t>(i),
                                                                    static_cast<std::uint32_t>(10 + i)));
    }
    const std::vector<std::uint8_t> flat = oracle_.MakeFlat({});
    emptyFlat_ = work.File("empty.img");
    emptyD64_ = work.File("empty.d64");
    testing_support::WriteWholeFile(emptyFlat_, flat);
    testing_support::WriteWholeFile(emptyD64_, testing_support::FlatToD64(flat));
  }

  testing_support::CpmOracle oracle_;
  std::string large_;
  std::vector<std::string> together_;
  std::string emptyD64_;
  std::string emptyFlat_;
};

// A fresh copy of `from` at `to`, outside the measure.
void FreshCopy(benchmark::State& state, const std::string& from, const std::string& to) {
  state.PauseTiming();
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  state.ResumeTiming();
}

// The bytes cpmtools copies out of user 0 of the D64 at `image` for each
// host file (named as cpmcp names them), or why not.
std::string Missing(const std::string& image, const std::vector<std::string>& hostFiles) {
  const testing_support::CpmOracle& oracle = PutFiles::Shared().Oracle();
  for (const std::string& host : hostFiles) {
    const std::string name = std::filesystem::path(host).filename().string();
    try {
      if (oracle.ReadFileFrom(image, name) != bench::ReadBytes(host)) return name + " differs";
    } catch (const std::exception& error) {
      return name + ": " + error.what();
    }
  }
  return "";
}

void BM_PutFile(benchmark::State& state) {
  const PutFiles& files = PutFiles::Shared();
  const std::string image = bench::WorkFolder().File("put.d64");
  const std::vector<std::string> command = {bench::kMorvakCli, "put", image, files.Large()};
  const bench::ProcessOptions options{bench::WorkFolder().Path(), "/dev/null", ErrorsFile()};
  for (auto _ : state) {
    FreshCopy(state, files.EmptyD64(), image);
    if (!Succeeded(state, bench::RunProcess(command, options), "morvak-cli put", ErrorsFile())) return;
  }
  if (const std::string missing = Missing(image, {files.Large()}); !missing.empty()) {
    state.SkipWithError(("after put, cpmtools reads: " + missing).c_str());
  }
}
BENCHMARK(BM_PutFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PutFileCpmcp(benchmark::State& state) {
  const PutFiles& files = PutFiles::Shared();
  const std::string image = bench::WorkFolder().File("put.img");
  const std::vector<std::string> command = {"cpmcp", "-f", "c64cpm", image, files.Large(), "0:"};
  const bench::ProcessOptions options{files.Oracle().Folder(), "/dev/null", ErrorsFile()};
  for (auto _ : state) {
    FreshCopy(state, files.EmptyFlat(), image);
    if (!Succeeded(state, bench::RunProcess(command, options), "cpmcp", ErrorsFile())) return;
  }
}
BENCHMARK(BM_PutFileCpmcp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 8 puts into one fresh image, all started at once or each after the
// one before; then every file must be in the image as it was put.
void RunPuts(benchmark::State& state, bool together) {
  const PutFiles& files = PutFiles::Shared();
  const std::string image = bench::WorkFolder().File("puts.d64");
  const bench::ProcessOptions options{bench::WorkFolder().Path(), "/dev/null", "/dev/null"};
  for (auto _ : state) {
    FreshCopy(state, files.EmptyD64(), image);
    std::vector<int> started;
    bool succeeded = true;
    for (const std::string& file : files.Together()) {
      const int pid = bench::StartProcess({bench::kMorvakCli, "put", image, file}, options);
      if (together) {
        started.push_back(pid);
      } else {
        succeeded = bench::WaitProcess(pid).ExitStatus == 0 && succeeded;
      }
    }
    for (const int pid : started) succeeded = bench::WaitProcess(pid).ExitStatus == 0 && succeeded;
    state.PauseTiming();
    const std::string missing = succeeded ? Missing(image, files.Together()) : "a put failed";
    state.ResumeTiming();
    if (!missing.empty()) {
      state.SkipWithError(("after the puts, " + missing).c_str());
      return;
    }
  }
  state.counters["files"] = PutFiles::kTogether;
}

void BM_PutTogether(benchmark::State& state) { RunPuts(state, true); }
BENCHMARK(BM_PutTogether)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PutOneAfterAnother(benchmark::State& state) { RunPuts(state, false); }
BENCHMARK(BM_PutOneAfterAnother)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
