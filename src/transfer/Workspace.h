#pragma once
// What every command of the window works with, handed to it as one value:
// the track table, the one transfer buffer, the host (its files, and the
// image lock that the experimental write takes) and the prompts. The
// window builds it once over the state it owns for the whole run; each
// test builds its own.

#include "c64reader/Geometry.h"
#include "platform/FileSystem.h"
#include "platform/Prompts.h"
#include "transfer/TransferBuffer.h"

namespace transfer {

struct Workspace {
  const c64reader::TrackOffsetTable& TrackOffsets;
  TransferBufferType& TransferBuffer;
  platform::FileSystem& Files;
  platform::Prompts& Prompts;
};

}  // namespace transfer
