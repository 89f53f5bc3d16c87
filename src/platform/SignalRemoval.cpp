#include "platform/SignalRemoval.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// More than the new files any command has at once (one a thread that
// writes).
constexpr int kEntries = 16;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum State : int {
  kFree,     // no path
  kFilling,  // taken, its path being written: the handler passes over it
  kHeld,     // a path the handler removes
};

struct Entry {
  std::atomic<int> Now{kFree};
  char Path[PATH_MAX]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

// All zeros, made by the loader: the table costs a program that writes no
// new file nothing at its start.
constinit Entry theTable[kEntries];

sigset_t TheSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

extern "C" void RemoveAndEnd(int signal) {
  for (Entry& entry : theTable) {
    if (entry.Now.load(std::memory_order_acquire) == kHeld) ::unlink(entry.Path);
  }
  // SA_RESETHAND has put the default action back: the signal raised again
  // waits until this handler returns, and then ends the process.
  ::raise(signal);
}

}  // namespace

void RemoveNewFilesOnSignals() {
  static const bool installed = [] {
    for (const int signal : kSignals) {
      struct sigaction before {};
      if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemoveAndEnd;
      // The others wait while one removes, so that the table is gone
      // through once.
      action.sa_mask = TheSignals();
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  static_cast<void>(installed);
}

void LeaveSignalsToTheCommand() {
  for (const int signal : kSignals) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != RemoveAndEnd) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
  }
}

RemovedOnSignal::RemovedOnSignal(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return;
  for (int slot = 0; slot < kEntries; ++slot) {
    Entry& entry = theTable[slot];
    int free = kFree;
    if (!entry.Now.compare_exchange_strong(free, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(entry.Path, path.c_str(), path.size() + 1);
    entry.Now.store(kHeld, std::memory_order_release);
    slot_ = slot;
    return;
  }
}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    Drop();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemovedOnSignal::Drop() noexcept {
  if (slot_ < 0) return;
  theTable[slot_].Now.store(kFree, std::memory_order_release);
  slot_ = -1;
}

SignalsHeldOff::SignalsHeldOff() noexcept {
  const sigset_t signals = TheSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &before_);
}

SignalsHeldOff::~SignalsHeldOff() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace platform
