#pragma once
// The image a listing was read from, as the reader found it, and the check
// that an open image is still that one.
//
// A listing belongs to its image only while the image stays as it was
// read. Another program may change the image after "Pick D64 file" has
// listed it, or put another file at its path: morvak-cli's rm and then put
// give the removed file's units to the file put. The window used to take
// such a listing at its word: a click on a line wrote another file's bytes
// under the listed name, and the experimental write wrote over a unit that
// was no longer free. So before a command reads a file by the listing or
// writes by it, it checks, through the handle it reads or writes, that the
// image is still the listed one: the same file (device and inode), size
// and modification time, and the same bytes where the directory was read.

#include <cstdint>
#include <vector>

#include "platform/HostFile.h"

namespace c64reader {

struct ListedImage {
  // The image file as it was when the reader opened it.
  platform::FileIdentity File;
  // Where the directory was read, and every byte its reads delivered:
  // fewer than a whole directory's where the image ends early.
  std::int64_t DirectoryOffset = 0;
  std::vector<std::uint8_t> DirectoryBytes;
};

// Whether the open `image` is still the image `listed` describes. Reads
// the directory again through it, as the reader read it.
bool IsStillListed(const ListedImage& listed, platform::File& image);

}  // namespace c64reader
