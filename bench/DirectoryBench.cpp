// Reading a full directory, against the floor of the same host-file calls
// on the same 2304 bytes (boot sector and eight directory sectors) without
// any parsing.

#include <benchmark/benchmark.h>

#include <array>

#include "Fixtures.h"
#include "c64reader/DirReader.h"
#include "platform/PosixFileSystem.h"

namespace {

constexpr std::int64_t kDirectoryStart = c64reader::DirectoryOffset(2);

// The image is built and written before the loop, so a pass times only the reading of an existing
// file.
void BM_ReadDirectory(benchmark::State& state) {
  const testing_support::ScratchDir folder;
  const std::string path = bench::FullDiskImage().WriteTo(folder.File("full.d64"));
  platform::PosixFileSystem files;
  bench::SilentPrompts prompts;
  c64reader::DirTable table;
  for (auto _ : state) {
    std::string listing = c64reader::ReadDirectory({path, 2, 8}, table, files, prompts, [] {});
    benchmark::DoNotOptimize(listing.data());
  }
  // Checked once after the loop, outside the measure; the table then holds what the last pass left
  // in it.
  if (table.EntryCount != c64reader::kDirSlots || table.UsedAUs != c64reader::kDataUnits) {
    state.SkipWithError("the reader did not see a full directory");
  }
}
BENCHMARK(BM_ReadDirectory)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReadDirectoryFloor(benchmark::State& state) {
  const testing_support::ScratchDir folder;
  const std::string path = bench::FullDiskImage().WriteTo(folder.File("full.d64"));
  platform::PosixFileSystem files;
  std::array<std::uint8_t, image::kSectorSize> sector{};
  // The first read of a pass assigns this and the eight after it add to it, so it ends as the last
  // pass's total: 256 + 8 x 256 = 2304.
  std::size_t delivered = 0;
  for (auto _ : state) {
    const auto file = files.Open(path, platform::OpenMode::ReadOnly);
    delivered = file->Read(sector.data(), sector.size());
    // The first read leaves the position just behind the boot sector. Without this seek the loop
    // would read other sectors of the same size, and the byte count checked at the end would not
    // show it.
    file->Seek(kDirectoryStart);
    for (int s = 0; s < c64reader::kDirSectors; ++s) {
      delivered += file->Read(sector.data(), sector.size());
      benchmark::DoNotOptimize(sector.data());
    }
    file->Close();
  }
  if (delivered != 9 * sector.size()) state.SkipWithError("the floor did not read 2304 bytes");
}
BENCHMARK(BM_ReadDirectoryFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
