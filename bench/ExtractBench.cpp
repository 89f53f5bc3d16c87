// Extracting files, against the floor of copying the same bytes with plain
// buffered C file I/O: each file's units read from the image and written to
// a temporary file, then its records copied from there into the target.
// Both write the same targets with the same contents. Each pass writes into
// an emptied folder, as extracting a disk usually does; the "Replacing"
// pair writes over the files of the pass before.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "Fixtures.h"
#include "c64reader/DirReader.h"
#include "platform/PosixFileSystem.h"
#include "transfer/Extract.h"

namespace {

// An image on the host, its directory read, and two target folders: one
// for the extraction, one for the floor.
class ExtractionSetup {
 public:
  explicit ExtractionSetup(const testing_support::ImageBuilder& builder)
      : imagePath_(builder.WriteTo(folder_.File("disk.d64"))),
        productFolder_(folder_.File("product")),
        floorFolder_(folder_.File("floor")),
        floorTemp_(
            (std::filesystem::temp_directory_path() / ("morvak-bench-floor-" + std::to_string(::getpid()) + ".tmp"))
                .string()) {
    std::filesystem::create_directory(productFolder_);
    std::filesystem::create_directory(floorFolder_);
    bench::LoadDirectory(imagePath_, table_);
    c64reader::FillTrackOffsets(offsets_);
    plans_ = bench::PlanFiles(table_, offsets_);
  }

  std::int64_t Units() const {
    std::int64_t units = 0;
    for (const bench::FilePlan& plan : plans_) {
      for (const bench::Piece& piece : plan.Pieces) units += piece.Length;
    }
    return units / c64reader::kUnitSize;
  }

  void ExtractAll() {
    const transfer::ExtractRequest request{imagePath_, 2, productFolder_};
    for (const bench::FilePlan& plan : plans_) {
      transfer::ExtractEntry(plan.Slot, request, table_, {offsets_, buffer_, files_, prompts_});
    }
  }

  void FloorAll() {
    for (const bench::FilePlan& plan : plans_) FloorCopy(plan, floorFolder_ + "/" + plan.Name);
  }

  // Removes what the passes before wrote.
  void EmptyTargetFolders() const {
    for (const std::string& folder : {productFolder_, floorFolder_}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
    }
  }

  // Both sides wrote every file, of the planned size, with the same bytes.
  bool SameTargets() const {
    for (const bench::FilePlan& plan : plans_) {
      const auto product = testing_support::ReadWholeFile(productFolder_ + "/" + plan.Name);
      const auto floor = testing_support::ReadWholeFile(floorFolder_ + "/" + plan.Name);
      if (product != floor || static_cast<std::int64_t>(product.size()) != plan.Bytes) return false;
    }
    return !plans_.empty();
  }

 private:
  static FILE* OpenOrThrow(const std::string& path, const char* mode) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    return file;
  }

  static void CloseOrThrow(FILE* file) {
    if (std::fclose(file) != 0) throw std::runtime_error("cannot close a file");
  }

  static void WriteOrThrow(const void* bytes, std::size_t count, FILE* file) {
    if (std::fwrite(bytes, 1, count, file) != count) throw std::runtime_error("cannot write a file");
  }

  // Reads up to `count` bytes; what the file does not hold becomes zeros.
  void ReadPadded(FILE* file, std::size_t count) {
    const std::size_t got = std::fread(buffer_.data(), 1, count, file);
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(got), buffer_.begin() + static_cast<std::ptrdiff_t>(count),
              std::uint8_t{0});
  }

  void FloorCopy(const bench::FilePlan& plan, const std::string& targetPath) {
    FILE* image = OpenOrThrow(imagePath_, "rb");
    FILE* temp = OpenOrThrow(floorTemp_, "wb");
    for (const bench::Piece& piece : plan.Pieces) {
      if (std::fseek(image, static_cast<long>(piece.Address), SEEK_SET) != 0) throw std::runtime_error("cannot seek");
      ReadPadded(image, static_cast<std::size_t>(piece.Length));
      WriteOrThrow(buffer_.data(), static_cast<std::size_t>(piece.Length), temp);
    }
    CloseOrThrow(temp);
    CloseOrThrow(image);

    temp = OpenOrThrow(floorTemp_, "rb");
    FILE* target = OpenOrThrow(targetPath, "wb");
    for (std::int64_t left = plan.Bytes; left > 0;) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer_.size()));
      ReadPadded(temp, count);
      WriteOrThrow(buffer_.data(), count, target);
      left -= static_cast<std::int64_t>(count);
    }
    CloseOrThrow(target);
    CloseOrThrow(temp);
    std::remove(floorTemp_.c_str());
  }

  testing_support::ScratchDir folder_;
  std::string imagePath_;
  std::string productFolder_;
  std::string floorFolder_;
  std::string floorTemp_;
  c64reader::DirTable table_;
  c64reader::TrackOffsetTable offsets_{};
  std::vector<bench::FilePlan> plans_;
  transfer::TransferBufferType buffer_{};
  platform::PosixFileSystem files_;
  bench::SilentPrompts prompts_;
};

enum class Targets { New, Replaced };

// Runs `work` on the setup, after checking once that the extraction and the
// floor write the same files; with new targets, the folders are emptied
// before each pass, outside the measure.
template <typename Work>
void RunExtraction(benchmark::State& state, const testing_support::ImageBuilder& builder, Targets targets, Work work) {
  try {
    ExtractionSetup setup(builder);
    setup.ExtractAll();
    setup.FloorAll();
    if (!setup.SameTargets()) {
      state.SkipWithError("the extraction and the floor wrote different files");
      return;
    }
    for (auto _ : state) {
      if (targets == Targets::New) {
        state.PauseTiming();
        setup.EmptyTargetFolders();
        state.ResumeTiming();
      }
      work(setup);
    }
    state.SetBytesProcessed(state.iterations() * setup.Units() * c64reader::kUnitSize);
    state.SetComplexityN(setup.Units());
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void Extract(ExtractionSetup& setup) { setup.ExtractAll(); }
void Floor(ExtractionSetup& setup) { setup.FloorAll(); }

void BM_ExtractWholeDisk(benchmark::State& state) {
  RunExtraction(state, bench::FullDiskImage(), Targets::New, Extract);
}
BENCHMARK(BM_ExtractWholeDisk)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ExtractWholeDiskFloor(benchmark::State& state) {
  RunExtraction(state, bench::FullDiskImage(), Targets::New, Floor);
}
BENCHMARK(BM_ExtractWholeDiskFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ExtractWholeDiskReplacing(benchmark::State& state) {
  RunExtraction(state, bench::FullDiskImage(), Targets::Replaced, Extract);
}
BENCHMARK(BM_ExtractWholeDiskReplacing)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ExtractWholeDiskReplacingFloor(benchmark::State& state) {
  RunExtraction(state, bench::FullDiskImage(), Targets::Replaced, Floor);
}
BENCHMARK(BM_ExtractWholeDiskReplacingFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ExtractFile(benchmark::State& state) {
  RunExtraction(state, bench::SingleFileImage(static_cast<int>(state.range(0))), Targets::New, Extract);
}
BENCHMARK(BM_ExtractFile)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(134)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ExtractFileFloor(benchmark::State& state) {
  RunExtraction(state, bench::SingleFileImage(static_cast<int>(state.range(0))), Targets::New, Floor);
}
BENCHMARK(BM_ExtractFileFloor)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(134)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
