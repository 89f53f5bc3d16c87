#pragma once
// Commands over many images, each image on its own (ls, check), read and
// decode them on several threads at once and still write what each image
// gives in the order the images were named: standard output and standard
// error alike, each image's text whole. Only a few images are taken ahead
// of the first one not yet written, so memory is bounded by those few, not
// by the number of images, and a slow image holds up the others only once
// they are that far ahead of it.

#include <cstddef>
#include <functional>
#include <string_view>

#include "cli/Context.h"

namespace CLI {
class App;
}

namespace cli {

// The processors this process may run on (its affinity mask), at least 1:
// the threads a command over many images uses unless -j says otherwise.
int AvailableProcessors();

// Adds -j,--jobs N to a command over many images; `jobs` stays 0 unless
// it is given, which RunInOrder takes as AvailableProcessors().
void AddJobsOption(CLI::App& command, int& jobs);

// How many images may be taken and not written yet with `threads` threads.
std::size_t ImagesInFlight(int threads);

// Works on image `index`: writes its text to the Out and Err of `context`
// and returns its exit status.
using ImageWork = std::function<int(std::size_t index, Context& context)>;

// Runs the work on images 0 to `count` - 1 and returns kExitOk, or the
// highest status an image gave. `makeWork` is called once for each thread
// (on the calling one, before any work starts), so that each keeps its own
// buffers from one image to the next. What each image wrote reaches Out
// and Err in image order, `separator` between the Out texts of two images
// that wrote any there. With `jobs` 1 or a single image everything runs on
// the calling thread and no thread is made; 0 means AvailableProcessors().
// An exception from the work is thrown here once the images before it and
// its own text are written.
int RunInOrder(Context& context, std::size_t count, int jobs, const std::function<ImageWork()>& makeWork,
               std::string_view separator = {});

}  // namespace cli
