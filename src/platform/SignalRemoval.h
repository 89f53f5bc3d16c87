#pragma once
// Removing the new files a process is writing when a signal ends it. An
// interrupted command (Ctrl-C, a terminal closed, a `kill`) leaves nothing
// of what it was writing behind: the real host enters the name of every
// new file here for as long as the file has a name and is not yet in
// place, and a handler of SIGINT, SIGTERM and SIGHUP removes those names
// before the process ends by the signal.
//
// The handler may run between any two instructions of the program, so it
// touches nothing but a fixed table made before: each entry is a state
// changed atomically and room for one path, and the handler only calls
// unlink(2) on the paths of the entries that are held, which POSIX lets a
// signal handler call.

#include <signal.h>

#include <string>

namespace platform {

// Installs the handlers, once for the process. A signal that the process
// was started with ignored (`nohup`, a job started in the background by a
// shell without job control) stays ignored. After the removal the process
// ends by the signal itself, so that its parent sees it killed by that
// signal (a shell: 128 + the signal's number, 130 for Ctrl-C).
void RemoveNewFilesOnSignals();

// Gives the signals back to their default action, where the handlers of
// RemoveNewFilesOnSignals hold them, for a command that ends by them in a
// way of its own (a mount unmounts; each of its saves is made whole before
// it stops). The table stays; nothing removes its paths on a signal then.
void LeaveSignalsToTheCommand();

// A path in the table for the lifetime of this object, or until Drop.
// Without handlers installed the table costs nothing but the entry.
class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  // Enters `path`. A table that is full (more new files at once than any
  // command writes), or a path longer than the system takes, leaves the
  // path out: the file is then written as it would be without a handler.
  explicit RemovedOnSignal(const std::string& path) noexcept;
  RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal() { Drop(); }

  // Takes the path out of the table: the file has its final name, or has
  // gone.
  void Drop() noexcept;

 private:
  int slot_ = -1;
};

// Holds SIGINT, SIGTERM and SIGHUP off this thread for its lifetime, so
// that a name is made and entered in the table, or renamed and taken out
// of it, with no handler running between the two on this thread. A signal
// that comes meanwhile is handled once this ends.
class SignalsHeldOff {
 public:
  SignalsHeldOff() noexcept;
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;
  ~SignalsHeldOff();

 private:
  sigset_t before_;
};

}  // namespace platform
