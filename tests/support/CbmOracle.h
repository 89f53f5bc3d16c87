#pragma once
// cbmconvert as an independent judge of the CBM DOS side of our images. It
// writes 1541, 1571 and 1581 disks (D64 of 35 tracks, D71, D81, no error
// bytes) of native files, their type from the host name's extension
// (.prg, .seq, .usr), and extracts a disk's files into the folder it runs
// in, named in lower case with the type as extension. Every command runs in
// a scratch folder of our own; one that fails throws CommandError with its
// output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CbmImage.h"
#include "Command.h"
#include "ImageBuilder.h"

namespace testing_support {

struct NativeFile {
  std::string Name;  // "hello.prg": the CBM name from the stem, the type from the extension
  std::vector<std::uint8_t> Bytes;
};

class CbmOracle {
 public:
  // `cbmconvert -n -D4|-D7|-D8` of the files onto the image, a new one when
  // `image` is empty, of the shape's drive; only shapes of 35 tracks (or
  // the D71's and D81's) without error bytes.
  std::vector<std::uint8_t> Write(const CbmShape& shape, const std::vector<NativeFile>& files,
                                  const std::vector<std::uint8_t>& image = {}) const;
  // A REL file of records of `recordLength` bytes, named `name` (up to 16
  // PETSCII bytes), as `cbmconvert -p` writes it from a PC64 file, which
  // carries the record length: onto a 1541 or 1571 disk (cbmconvert sets
  // up no REL file on a 1581 disk).
  std::vector<std::uint8_t> WriteRelative(const CbmShape& shape, const std::string& name, int recordLength,
                                          const std::vector<std::uint8_t>& bytes,
                                          const std::vector<std::uint8_t>& image = {}) const;
  // `cbmconvert -d`: every file of the image by the host name it was
  // written as ("hello.prg").
  std::map<std::string, std::vector<std::uint8_t>> Extract(const std::vector<std::uint8_t>& image) const;

 private:
  // cbmconvert with `input` (-n, -p) of the files onto the image.
  std::vector<std::uint8_t> WriteFiles(const CbmShape& shape, const std::string& input,
                                       const std::vector<NativeFile>& files,
                                       const std::vector<std::uint8_t>& image) const;

  ScratchDir scratch_;
};

// A D64 image of 35 tracks without error bytes as the shape's image: tracks
// 36 to 40 appended empty, the error bytes (0x01, no error) after them,
// the way a 40-track image is made from a 35-track one by hand. And back:
// the first 35 tracks alone.
std::vector<std::uint8_t> D64AsShape(const std::vector<std::uint8_t>& d64, const CbmShape& shape);
std::vector<std::uint8_t> ShapeAsD64(const std::vector<std::uint8_t>& image, const CbmShape& shape);
// Whether cbmconvert takes images of the shape: 35 tracks, no error bytes.
bool CbmconvertTakes(const CbmShape& shape);

}  // namespace testing_support
