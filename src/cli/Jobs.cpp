#include "cli/Jobs.h"

#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

namespace {

// Images taken ahead, for each thread.
constexpr std::size_t kImagesInFlightPerThread = 4;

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
      if (wroteOut_) context_.Out << separator_;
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

// The images in flight: taken by the threads in order, each into the slot
// of its number, and handed to the writer in the same order. An image is
// taken only while fewer than the slots are taken and not yet written.
class Window {
 public:
  Window(const Context& context, std::size_t count, std::size_t slots) : count_(count), ready_(slots, false) {
    for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<ImageOutput>(context));
  }

  ImageOutput& Slot(std::size_t index) { return *slots_[index % slots_.size()]; }

  // The next image for a thread to work on, or nothing once every image
  // is taken or the run is stopped.
  bool Take(std::size_t& index) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stopped_ || next_ == count_ || next_ < written_ + slots_.size(); });
    if (stopped_ || next_ == count_) return false;
    index = next_++;
    // Threads waiting for room wait for nothing more.
    if (next_ == count_) room_.notify_all();
    return true;
  }

  void Done(std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      ready_[index % slots_.size()] = true;
    }
    done_.notify_one();
  }

  // For the writer: image `index`, once its work is done.
  ImageOutput& WaitFor(std::size_t index) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return ready_[index % slots_.size()]; });
    return Slot(index);
  }

  // Image `index` is written: its slot takes the next one.
  void Written(std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      ready_[index % slots_.size()] = false;
      ++written_;
    }
    room_.notify_one();
  }

  // No image is taken from now on.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;  // a slot is free, or nothing is left to take
  std::condition_variable done_;  // an image's work is done
  const std::size_t count_;
  std::size_t next_ = 0;     // the next image to take
  std::size_t written_ = 0;  // images written
  bool stopped_ = false;
  std::vector<bool> ready_;  // by slot: its image's work is done
  std::vector<std::unique_ptr<ImageOutput>> slots_;
};

// The threads of one run; stopping the window and joining them however
// the run ends.
class Threads {
 public:
  explicit Threads(Window& window) : window_(window) {}
  ~Threads() {
    window_.Stop();
    for (std::thread& thread : threads_) thread.join();
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Starts a thread that works through the window's images; false when
  // the system makes no more threads.
  bool Start(ImageWork work) {
    try {
      threads_.emplace_back([this, work = std::move(work)] {
        std::size_t index = 0;
        while (window_.Take(index)) {
          window_.Slot(index).Run(work, index);
          window_.Done(index);
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  std::size_t Count() const { return threads_.size(); }

 private:
  Window& window_;
  std::vector<std::thread> threads_;
};

int RunOnThisThread(Context& context, std::size_t count, const ImageWork& work, std::string_view separator) {
  OrderedWriter writer(context, separator);
  ImageOutput image(context);
  for (std::size_t index = 0; index < count; ++index) {
    image.Run(work, index);
    writer.Write(image);
  }
  return writer.Status();
}

}  // namespace

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void AddJobsOption(CLI::App& command, int& jobs) {
  command
      .add_option("-j,--jobs", jobs,
                  "Images read at once, each on a thread of its own (default: the processors this process may use)")
      ->check(CLI::PositiveNumber);
}

std::size_t ImagesInFlight(int threads) { return kImagesInFlightPerThread * static_cast<std::size_t>(threads); }

int RunInOrder(Context& context, std::size_t count, int jobs, const std::function<ImageWork()>& makeWork,
               std::string_view separator) {
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::size_t>(jobs > 0 ? jobs : AvailableProcessors()), count);
  if (wanted <= 1) return RunOnThisThread(context, count, makeWork(), separator);

  Window window(context, count, ImagesInFlight(static_cast<int>(wanted)));
  std::vector<ImageWork> works;
  for (std::size_t i = 0; i < wanted; ++i) works.push_back(makeWork());
  OrderedWriter writer(context, separator);
  Threads threads(window);
  for (ImageWork& work : works) {
    if (!threads.Start(std::move(work))) break;
  }
  if (threads.Count() == 0) return RunOnThisThread(context, count, makeWork(), separator);
  for (std::size_t index = 0; index < count; ++index) {
    writer.Write(window.WaitFor(index));
    window.Written(index);
  }
  return writer.Status();
}

}  // namespace cli
