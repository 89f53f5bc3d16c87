#pragma once
// Writing a listed CP/M file to the host: everything a click on a listing
// line does after its confirmation.

#include <cstdint>
#include <string>

#include "image/DirTable.h"
#include "image/Geometry.h"
#include "platform/HostFile.h"
#include "platform/Prompts.h"
#include "transfer/TransferBuffer.h"

namespace transfer {

struct ExtractRequest {
  std::string ImagePath;
  std::int32_t ReservedTracks = 2;
  // The folder the file is written to: the current working directory.
  std::string TargetFolder = ".";
};

// Writes the file whose first extent is in `slot` into the target folder
// under its listed name, gathering its units extent by extent and cutting
// the result to its record total; informs "File NAME written.".
void ExtractEntry(std::int32_t slot, const ExtractRequest& request, const image::DirTable& table,
                  const image::TrackOffsetTable& offsets, TransferBufferType& buffer,
                  platform::FileSystem& files, platform::Prompts& prompts);

}  // namespace transfer
