#pragma once
// What the reader keeps of an image as it is now, as the window hands it to
// its commands: the reading's table and prompts are left aside.

#include <string>

#include "RecordingPrompts.h"
#include "image/DirReader.h"
#include "image/DirTable.h"
#include "image/ListedImage.h"
#include "platform/HostFile.h"

namespace testing_support {

inline image::ListedImage ListedImageOf(platform::HostFiles& files, const std::string& path) {
  image::DirTable table;
  RecordingPrompts prompts;
  image::ListedImage listed;
  image::ReadDirectory(
      {path, 2, 8}, table, files, prompts, [] {}, &listed);
  return listed;
}

}  // namespace testing_support
