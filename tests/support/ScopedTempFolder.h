#pragma once
// Points the system's folder for temporary files (TMPDIR) at a folder of the
// test's own while it lives, so that a test can see every temporary file a
// command makes or leaves; the old setting comes back afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(std::string folder) : folder_(std::move(folder)) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::filesystem::create_directories(folder_);
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~ScopedTempFolder() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& Path() const { return folder_; }

 private:
  std::string folder_;
  std::optional<std::string> old_;
};

}  // namespace testing_support
