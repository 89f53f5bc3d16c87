#pragma once
// cpmtools as an independent judge of the CP/M file system on our images.
// cpmtools knows only flat images (34 tracks of 17 sectors of 256 bytes
// for the disk definition "c64cpm"); the converters here move such an image
// into the 35-track D64 layout and back. An oracle made for another layout
// of the tests' table (TestLayouts.h) does the same with its images. Every command runs
// in a scratch folder of our own that holds the `diskdefs` file; a command
// that fails throws CpmOracleError with its output.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "C128Image.h"
#include "Command.h"
#include "ImageBuilder.h"
#include "TestLayouts.h"

namespace testing_support {

constexpr int kFlatTracks = 34;
constexpr int kFlatSectorsPerTrack = 17;
constexpr std::size_t kFlatSize = std::size_t{kFlatTracks} * kFlatSectorsPerTrack * 256;  // 147968

// The disk definition that cpmtools reads from `diskdefs` in its working folder.
extern const char* const kC64CpmDiskdef;

class CpmOracleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Flat track f becomes D64 track f + 1 below 18 and f + 2 from there on,
// sectors 0 to 16; everything else is 0xE5 and bytes 10 to 13 hold the boot
// mark "2063". A short flat image (mkfs.cpm writes one) counts as padded with 0xE5.
std::vector<std::uint8_t> FlatToD64(const std::vector<std::uint8_t>& flat);
// The same into an existing D64: only the sectors of flat tracks change.
std::vector<std::uint8_t> FlatIntoD64(const std::vector<std::uint8_t>& flat, std::vector<std::uint8_t> d64);
// The reverse: the 17 CP/M sectors of D64 tracks 1-17 and 19-35 as a flat
// image of kFlatSize bytes; bytes a short D64 lacks become 0xE5.
std::vector<std::uint8_t> D64ToFlat(const std::vector<std::uint8_t>& d64);

struct HostFileSpec {
  std::string Name;  // host name; cpmcp makes the CP/M name from it (8.3, upper case)
  std::vector<std::uint8_t> Bytes;
  int User = 0;  // the user area cpmcp copies it into
};

// One file as `cpmls -D` shows it.
struct CpmListedFile {
  int User = 0;
  std::string Name;  // NAME.EXT with the padding removed, "NAME." when the type is empty
  int KBytes = 0;    // the "Bytes" column: allocated 1 KB blocks
  int Records = 0;   // the "Recs" column
};

// One file as `cpmls -l` shows it: its exact size in bytes.
struct CpmSizedFile {
  int User = 0;
  std::string Name;  // as cpmls -l prints it: lower case, "name.ext", "name" without a type
  std::int64_t Size = 0;
  bool operator==(const CpmSizedFile&) const = default;
  // For readable test failures.
  friend std::ostream& operator<<(std::ostream& out, const CpmSizedFile& file) {
    return out << file.User << ':' << file.Name << ' ' << file.Size;
  }
};

// One file as `cpmls -F` shows it.
struct CpmFullEntry {
  std::string Attributes;
  std::string Protection;
  std::string Updated;
  std::string Created;
};

// "<files>/<maxdir> files (...), <used>/<total> blocks" from fsck.cpm.
struct FsckResult {
  int ExitStatus = -1;
  std::string Output;
  int UsedBlocks = -1;   // -1 when the summary line is missing; includes the 2 directory blocks
  int TotalBlocks = -1;  // the layout's Blocks
};

class CpmOracle {
 public:
  CpmOracle();  // a scratch folder with `diskdefs`; C64 images
  // Images of `layout`, one of TestLayouts(); on CP/M 3 layouts new ones
  // are labelled TESTDISK with time stamps.
  explicit CpmOracle(const TestLayout& layout);

  const TestLayout& Layout() const { return *layout_; }

  // The disk definition's name for -f.
  std::string Format() const;
  // What mkfs.cpm is given beside -f and the image.
  void SetMkfsOptions(std::vector<std::string> options) { mkfsOptions_ = std::move(options); }
  // A flat image of cpmtools as an image of this oracle's layout, and back.
  std::vector<std::uint8_t> ToImage(const std::vector<std::uint8_t>& flat) const;
  std::vector<std::uint8_t> ToFlat(const std::vector<std::uint8_t>& image) const;

  const std::string& Folder() const { return scratch_.Path(); }

  // Runs `args` (args[0] looked up in PATH) in the scratch folder, no shell.
  CommandResult Run(const std::vector<std::string>& args) const;
  // As Run, with standard output in Output and standard error in Errors.
  CommandResult RunSplit(const std::vector<std::string>& args) const;
  // As Run, but throws CpmOracleError with the output unless the exit status is 0.
  CommandResult RunChecked(const std::vector<std::string>& args) const;

  // mkfs.cpm, then cpmcp of every file into its user area, in the given order.
  std::vector<std::uint8_t> MakeFlat(const std::vector<HostFileSpec>& files) const;
  // MakeFlat converted with ToImage.
  std::vector<std::uint8_t> MakeImage(const std::vector<HostFileSpec>& files) const;
  std::vector<std::uint8_t> MakeD64(const std::vector<HostFileSpec>& files) const { return MakeImage(files); }

  // `fsck.cpm -f c64cpm -n` on the D64 (converted to flat first); never throws for a
  // non-zero exit status, only when the program cannot run.
  FsckResult Fsck(const std::vector<std::uint8_t>& d64) const;
  // `cpmls -f c64cpm -D` on the D64, the raw text and parsed.
  std::string ListText(const std::vector<std::uint8_t>& d64) const;
  std::vector<CpmListedFile> List(const std::vector<std::uint8_t>& d64) const;
  // `cpmls -f c64cpm -l` on the D64, parsed: every file with its size.
  std::vector<CpmSizedFile> ListSizes(const std::vector<std::uint8_t>& d64) const;
  // Copies `user:name` out of the D64 with cpmcp (with -t in text mode) and returns its
  // bytes (as cpmtools sees the file: cut to the byte count in entry byte 13). Throws
  // when it is not there.
  std::vector<std::uint8_t> ReadFile(const std::vector<std::uint8_t>& d64, const std::string& name, int user = 0,
                                     bool text = false) const;
  // What `cpmls -F` shows of every file, by "U:NAME.TYP" ("U:NAME" without
  // a type): the attributes ("R", "S", "A", in that order, "" for none),
  // the protection ("None", "Read", ...) and the update and the create (or
  // access) stamps as "YYYY-MM-DDTHH:MM" ("" for none). cpmls 2.23 says "No
  // files found" with -F and -D on a disk of one file.
  std::map<std::string, CpmFullEntry> ListFull(const std::vector<std::uint8_t>& d64) const;
  // The attributes of ListFull alone.
  std::map<std::string, std::string> ListAttributes(const std::vector<std::uint8_t>& d64) const;
  // Runs `program -f FORMAT FLAT args...` (cpmrm, cpmcp, cpmchattr) on the
  // image's flat image and returns the image with the changed CP/M sectors
  // and every other byte as it was. Throws unless the exit status is 0.
  std::vector<std::uint8_t> ChangeD64(const std::vector<std::uint8_t>& d64, const std::string& program,
                                      const std::vector<std::string>& args) const;

  // The same for a D64 file on disk.
  FsckResult FsckFile(const std::string& d64Path) const;
  std::vector<CpmListedFile> ListFile(const std::string& d64Path) const;
  std::vector<std::uint8_t> ReadFileFrom(const std::string& d64Path, const std::string& name, int user = 0) const;

 private:
  std::string WriteFlat(const std::vector<std::uint8_t>& d64) const;
  CommandResult RunWith(const std::vector<std::string>& args, bool split) const;

  ScratchDir scratch_;
  const TestLayout* layout_;
  std::vector<std::string> mkfsOptions_;
};

// The judge of the layout that --format names ("c64", "c128", "c128-ds"),
// or nothing for a layout it has no disk definition for: a test over every
// layout the program knows then fails, until the layout has its judge.
std::unique_ptr<CpmOracle> OracleForFormat(const std::string& format);

// Parses the text of `cpmls -D`.
std::vector<CpmListedFile> ParseCpmListing(const std::string& text);
// Parses the text of `cpmls -l`.
std::vector<CpmSizedFile> ParseCpmLongListing(const std::string& text);

}  // namespace testing_support
