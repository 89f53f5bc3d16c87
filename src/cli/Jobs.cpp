#include "cli/Jobs.h"

#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

namespace {

// Images taken ahead, for each thread: enough that a thread the system
// sets aside for a while on a busy machine does not soon stop the others
// (with 4 a thread, two threads there waited for each other about once
// every ten images), few enough that their text takes some tens of KB a
// thread.
constexpr std::size_t kImagesInFlightPerThread = 16;

// A stream buffer that keeps what is written, for one image's text.
class TextBuffer : public std::streambuf {
 public:
  std::string Text;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) Text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    Text.append(data, static_cast<std::size_t>(count));
    return count;
  }
};

// What one image wrote and how its work ended, with the context that
// work is given. One of these serves one image after another.
class ImageOutput {
 public:
  explicit ImageOutput(const Context& parent)
      : context_{parent.Files, outStream_, errStream_, parent.OutError, parent.Format} {}
  ImageOutput(const ImageOutput&) = delete;
  ImageOutput& operator=(const ImageOutput&) = delete;

  void Run(const ImageWork& work, std::size_t index) {
    out_.Text.clear();
    err_.Text.clear();
    status_ = kExitOk;
    error_ = nullptr;
    try {
      status_ = work(index, context_);
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  const std::string& Out() const { return out_.Text; }
  const std::string& Err() const { return err_.Text; }
  int Status() const { return status_; }
  const std::exception_ptr& Error() const { return error_; }

 private:
  TextBuffer out_;
  TextBuffer err_;
  std::ostream outStream_{&out_};
  std::ostream errStream_{&err_};
  Context context_;
  int status_ = kExitOk;
  std::exception_ptr error_;
};

// Writes the images' texts one after another, as they come.
class OrderedWriter {
 public:
  OrderedWriter(Context& context, std::string_view separator) : context_(context), separator_(separator) {}

  // Then throws what the image's work threw, if anything.
  void Write(const ImageOutput& image) {
    if (!image.Out().empty()) {
      if (wroteOut_ && !separator_.empty()) context_.Out << separator_;
      context_.Out.write(image.Out().data(), static_cast<std::streamsize>(image.Out().size()));
      wroteOut_ = true;
    }
    if (!image.Err().empty()) context_.Err.write(image.Err().data(), static_cast<std::streamsize>(image.Err().size()));
    status_ = std::max(status_, image.Status());
    if (image.Error()) std::rethrow_exception(image.Error());
  }
  int Status() const { return status_; }

 private:
  Context& context_;
  std::string_view separator_;
  bool wroteOut_ = false;
  int status_ = kExitOk;
};

// The images in flight, and the run through them that every thread
// makes, the calling one too. A thread takes the next image, waiting
// while the slots are all taken by images not yet written, works on it in
// the slot of its number, and marks it done. Then whichever thread finds
// the first image not yet written done writes it, and every done image
// after it, while the others go on working: no thread waits for another
// to write, so an image that takes long holds up the writing of those
// after it, never of those before it.
class Window {
 public:
  Window(Context& context, std::size_t count, std::size_t slots, std::string_view separator)
      : count_(count), writer_(context, separator) {
    for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>(context));
  }

  void Run(const ImageWork& work) {
    std::size_t index = 0;
    while (Take(index)) {
      Slot& slot = SlotOf(index);
      slot.Output.Run(work, index);
      slot.Done.store(true);
      WriteDone();
    }
  }

  // Once every thread has finished its run: the status, or what an
  // image's work threw.
  int Status() const {
    if (error_) std::rethrow_exception(error_);
    return writer_.Status();
  }

 private:
  struct Slot {
    explicit Slot(const Context& context) : Output(context) {}
    ImageOutput Output;
    std::atomic<bool> Done = false;
  };

  Slot& SlotOf(std::size_t index) { return *slots_[index % slots_.size()]; }

  bool Take(std::size_t& index) {
    index = next_.fetch_add(1);
    if (index >= count_) return false;
    for (std::size_t written = written_.load(); written + slots_.size() <= index; written = written_.load()) {
      written_.wait(written);
    }
    return !stopped_.load();
  }

  // The thread that takes the token writes; a thread that marks an image
  // done after the writer looked at it either takes the token itself or
  // is seen by the writer as it lets the token go.
  void WriteDone() {
    while (!writing_.exchange(true)) {
      for (std::size_t next = written_.load(); next < count_ && SlotOf(next).Done.load(); next = written_.load()) {
        Slot& slot = SlotOf(next);
        try {
          writer_.Write(slot.Output);
        } catch (...) {
          error_ = std::current_exception();
          Stop();
          break;
        }
        slot.Done.store(false);
        written_.store(next + 1);
      }
      // Threads waiting for room, once for all the images just written.
      written_.notify_all();
      writing_.store(false);
      const std::size_t next = written_.load();
      if (next >= count_ || !SlotOf(next).Done.load()) return;
    }
  }

  // No image is taken or written from now on.
  void Stop() {
    stopped_.store(true);
    written_.store(std::numeric_limits<std::size_t>::max() - slots_.size());
    written_.notify_all();
  }

  const std::size_t count_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<std::size_t> next_ = 0;     // the next image to take
  std::atomic<std::size_t> written_ = 0;  // images written: the next to write
  std::atomic<bool> writing_ = false;     // the writer's token
  std::atomic<bool> stopped_ = false;
  // Only the thread that holds the token touches these.
  OrderedWriter writer_;
  std::exception_ptr error_;
};

}  // namespace

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// What is wrong with the text of -j, in whole numbers, or nothing.
std::string JobsValueProblem(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::result_out_of_range && stop == end && !text.starts_with('-')) {
    return text + " is more threads than this system can count";
  }
  if (text.empty() || error != std::errc{} || stop != end || value < 1) {
    return text + " is not a number of 1 or more";
  }
  return {};
}

}  // namespace

void AddJobsOption(CLI::App& command, int& jobs) {
  command
      .add_option("-j,--jobs", jobs,
                  "Images read at once, each on a thread of its own (default: the processors this process may use)")
      ->check(CLI::Validator(JobsValueProblem, "POSITIVE"));
}

std::size_t ImagesInFlight(int threads) { return kImagesInFlightPerThread * static_cast<std::size_t>(threads); }

int RunInOrder(Context& context, std::size_t count, int jobs, const std::function<ImageWork()>& makeWork,
               std::string_view separator) {
  const auto threads = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(jobs > 0 ? jobs : AvailableProcessors()), count));
  Window window(context, count, ImagesInFlight(static_cast<int>(threads)), separator);
  std::vector<ImageWork> works;
  for (std::size_t i = 0; i < threads; ++i) works.push_back(makeWork());
  {
    // The calling thread is one of them; a thread the system does not
    // make leaves its share to the others.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([&window, &work = works[i]] { window.Run(work); });
      } catch (const std::system_error&) {
        break;
      }
    }
    window.Run(works[0]);
  }
  return window.Status();
}

}  // namespace cli
