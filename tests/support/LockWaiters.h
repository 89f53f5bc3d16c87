#pragma once
// Whether a process waits for a lock on a file, as the system lists the
// locks it holds and the requests that wait for one (/proc/locks, where a
// waiting request has "->" in front): a test that holds the image lock
// sees by it that a command has come to ask for the lock, without timing.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testing_support {

inline bool SomeoneWaitsToLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testing_support
