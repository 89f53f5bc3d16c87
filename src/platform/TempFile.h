#pragma once

#include <string>

#include "platform/HostFile.h"

namespace platform {

// Asks the system for a new, empty, uniquely named file in its folder for
// temporary files, with the prefix "TMP"; returns its full path.
std::string MakeTempFileName(HostFiles& files);

// Removes a temporary file when it goes out of scope, unless told to keep it.
class TempFileGuard {
 public:
  TempFileGuard(HostFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (!path_.empty()) files_.Remove(path_);
  }
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  HostFiles& files_;
  std::string path_;
};

}  // namespace platform
