#pragma once
// What the reader keeps of an image as it is now, as the window hands it to
// its commands: the reading's table and prompts are left aside.

#include <string>

#include "RecordingPrompts.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/ListedImage.h"
#include "platform/HostFile.h"

namespace testing_support {

inline c64reader::ListedImage ListedImageOf(platform::HostFiles& files, const std::string& path) {
  c64reader::DirTable table;
  RecordingPrompts prompts;
  c64reader::ListedImage listed;
  c64reader::ReadDirectory(
      {path, 2, 8}, table, files, prompts, [] {}, &listed);
  return listed;
}

}  // namespace testing_support
