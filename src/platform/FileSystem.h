#pragma once
// The whole host as a front end wires it: every interface of the host
// layer in one object. The core's functions each take only the interface
// they use; a front end holds this, and tests put a faulty host of this
// shape in place of the real one.

#include "platform/Folders.h"
#include "platform/ImageLock.h"
#include "platform/WholeFile.h"

namespace platform {

class FileSystem : public WholeFiles, public ImageLock, public Folders {};

}  // namespace platform
