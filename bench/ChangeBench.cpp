// A change of an image through the one change routine, in-process: `put
// -f` of a file of 1 KB into a D81 image (800 KB), in the work folder,
// again and again. Beside its time, the counter `image_sized_blocks` is how
// many blocks of at least the image's size each change allocates: the read
// of the image under the lock and the one copy the change is made on; a
// change that copied the disk once more would show one more.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Collection.h"
#include "ImageBuilder.h"
#include "cli/Cli.h"
#include "platform/PosixFileSystem.h"

namespace {

// While not 0: the size from which on an allocation is counted.
std::atomic<std::size_t> countFrom{0};
std::atomic<long> counted{0};

}  // namespace

// Every allocation of the benchmark program passes here, so that the
// change's own can be counted; nothing else differs from the library's.
void* operator new(std::size_t size) {
  const std::size_t from = countFrom.load(std::memory_order_relaxed);
  if (from != 0 && size >= from) counted.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The blocks come from malloc above, which GCC cannot see here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

int RunCli(const std::vector<std::string>& arguments) {
  platform::PosixFileSystem host;
  std::ostringstream out;
  std::ostringstream err;
  cli::Context context{host, out, err};
  std::vector<const char*> argv{"morvak-cli"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return cli::Main(static_cast<int>(argv.size()), argv.data(), context);
}

void BM_PutIntoD81(benchmark::State& state) {
  const std::string image = bench::WorkFolder().File("change.d81");
  const std::string file = bench::WorkFolder().File("change.dat");
  testing_support::WriteWholeFile(file, testing_support::PatternBytes(1024, 3));
  std::remove(image.c_str());
  if (RunCli({"new", "--format", "c128-1581", image}) != 0) {
    state.SkipWithError("new failed");
    return;
  }
  const std::vector<std::string> put = {"put", "-f", image, file};
  if (RunCli(put) != 0) {
    state.SkipWithError("put failed");
    return;
  }
  constexpr std::size_t kD81Size = 819200;
  counted = 0;
  countFrom = kD81Size;
  for (auto _ : state) {
    if (RunCli(put) != 0) {
      state.SkipWithError("put failed");
      break;
    }
  }
  countFrom = 0;
  state.counters["image_sized_blocks"] =
      benchmark::Counter(static_cast<double>(counted.load()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PutIntoD81)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
