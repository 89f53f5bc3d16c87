#pragma once
// The experimental "Add file": checks a host file against the directory read
// last, reports where its first unit would go and, when writing is switched
// on, writes that first unit into the image. Everything after the dialog.

#include <cstdint>
#include <string>

#include "image/DirTable.h"
#include "image/Geometry.h"
#include "platform/HostFile.h"
#include "platform/Prompts.h"
#include "transfer/TransferBuffer.h"

namespace transfer {

struct AddFileRequest {
  // The full path chosen in the dialog.
  std::string ChosenPath;
  // The image path field as it stands now ("none" before a pick).
  std::string ImagePath;
  // The path the last successful directory read used; empty before one.
  std::string PickedImagePath;
  std::int32_t ReservedTracks = 2;
  bool WriteToImage = false;
  // The folder the bare name is opened in: the current working directory.
  std::string SourceFolder = ".";
};

void AddFile(const AddFileRequest& request, const image::DirTable& table, const image::TrackOffsetTable& offsets,
             TransferBufferType& buffer, platform::FileSystem& files, platform::Prompts& prompts);

}  // namespace transfer
