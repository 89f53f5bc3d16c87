/*
 * Runs the external cbmconvert to put files onto CBM disk images and to get them back out, as a
 * second opinion on the formats. Write and WriteRelative both end in WriteFiles, which lays out
 * the input files and the disk in the scratch folder, runs the tool and reads the disk back;
 * Extract goes the other way. The calls reuse fixed names in that folder, so calls on one object
 * must not overlap. D64AsShape and ShapeAsD64 convert between the shapes the tool takes and the
 * others.
 */
#include "CbmOracle.h"

#include <filesystem>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

std::string DriveOption(const CbmShape& shape) {
  if (shape.Drive == "1541") return "-D4";
  if (shape.Drive == "1571") return "-D7";
  return "-D8";
}

void Checked(const std::vector<std::string>& args, const std::string& folder) {
  const CommandResult result = RunCommand(args, folder);
  if (result.ExitStatus != 0) {
    std::string text;
    for (const std::string& arg : args) text += " '" + arg + "'";
    throw CommandError("command" + text + " ended with status " + std::to_string(result.ExitStatus) + ":\n" +
                       result.Output);
  }
}

}  // namespace

// Of the shapes in CbmShapes this leaves d64-35, d71 and d81.
bool CbmconvertTakes(const CbmShape& shape) { return !shape.ErrorBytes && shape.Tracks != 40; }

std::vector<std::uint8_t> CbmOracle::Write(const CbmShape& shape, const std::vector<NativeFile>& files,
                                           const std::vector<std::uint8_t>& image) const {
  return WriteFiles(shape, "-n", files, image);
}

std::vector<std::uint8_t> CbmOracle::WriteRelative(const CbmShape& shape, const std::string& name, int recordLength,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const std::vector<std::uint8_t>& image) const {
  // A PC64 file: its mark, the name padded to 16 with 0xA0 and ended with
  // 0, the record length, then the file's bytes.
  std::string header("C64File", 7);
  // Added by itself because the count of 7 above stops before the literal's own zero.
  header += '\0';
  std::string padded = name;
  // A name longer than 16 is cut here, which keeps the header at 8 + 16 + 1 + 1 = 26 bytes.
  padded.resize(16, static_cast<char>(0xA0));
  header += padded;
  header += '\0';
  header += static_cast<char>(recordLength);
  std::vector<std::uint8_t> pc64(header.begin(), header.end());
  pc64.insert(pc64.end(), bytes.begin(), bytes.end());
  return WriteFiles(shape, "-p", {{"relative.r00", pc64}}, image);
}

std::vector<std::uint8_t> CbmOracle::WriteFiles(const CbmShape& shape, const std::string& input,
                                                const std::vector<NativeFile>& files,
                                                const std::vector<std::uint8_t>& image) const {
  if (!CbmconvertTakes(shape)) throw std::invalid_argument("cbmconvert writes no " + shape.Name + " image");
  const fs::path in = fs::path(scratch_.Path()) / "in";
  // Clears out the input files of an earlier call.
  fs::remove_all(in);
  fs::create_directories(in);
  const std::string path = scratch_.File("disk.img");
  // With an empty `image` no disk may be left here, or the files would land on the one from the
  // last call instead of a new disk.
  fs::remove(path);
  if (!image.empty()) WriteWholeFile(path, image);
  std::vector<std::string> args = {"cbmconvert", "-v0", input, DriveOption(shape), path};
  for (const NativeFile& file : files) {
    WriteWholeFile((in / file.Name).string(), file.Bytes);
    // The bare name is enough, as the command is given the input folder to run in.
    args.push_back(file.Name);
  }
  Checked(args, in.string());
  return ReadWholeFile(path);
}

std::map<std::string, std::vector<std::uint8_t>> CbmOracle::Extract(const std::vector<std::uint8_t>& image) const {
  const fs::path out = fs::path(scratch_.Path()) / "out";
  // Whatever lies in this folder afterwards counts as extracted, so it has to start empty.
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string path = scratch_.File("extract.img");
  WriteWholeFile(path, image);
  Checked({"cbmconvert", "-v0", "-d", path}, out.string());
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
    files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  }
  return files;
}

std::vector<std::uint8_t> D64AsShape(const std::vector<std::uint8_t>& d64, const CbmShape& shape) {
  std::vector<std::uint8_t> image = d64;
  // For d64-40-errors, 197376 / 257 * 256 = 196608 bytes of sectors.
  const std::size_t sectorBytes = shape.ErrorBytes ? shape.Size / 257 * 256 : shape.Size;
  image.resize(sectorBytes, 0);
  // Adds the error bytes behind the zeroed extra tracks; without error bytes the size is already
  // right and nothing changes.
  image.resize(shape.Size, 0x01);
  return image;
}

std::vector<std::uint8_t> ShapeAsD64(const std::vector<std::uint8_t>& image, const CbmShape& shape) {
  const CbmShape& plain = CbmShapeNamed(shape.Drive == "1541" ? "d64-35" : shape.Drive == "1571" ? "d71" : "d81");
  // Drops error bytes and tracks 36 to 40 by keeping the front part; `image` must hold at least
  // plain.Size bytes.
  return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(plain.Size)};
}

}  // namespace testing_support
