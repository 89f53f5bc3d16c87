/*
 * Lets cpmtools build, check, list and change CP/M disks for the tests. An image given to the
 * oracle is flattened into a scratch file, a cpmtools program runs on it, and either its printed
 * text is parsed with regular expressions or the file it left is read back and, after a change,
 * merged into the original image. The layout supplies the conversions and the disk definition's
 * name. The scratch files have fixed names that later calls reuse, so calls on one oracle must
 * follow one another and never overlap.
 */
#include "CpmOracle.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "c64reader/Geometry.h"

namespace testing_support {

const char* const kC64CpmDiskdef =
    "diskdef c64cpm\n"
    "  seclen 256\n"
    "  tracks 34\n"
    "  sectrk 17\n"
    "  blocksize 1024\n"
    "  maxdir 64\n"
    "  skew 0\n"
    "  boottrk 2\n"
    "  os 2.2\n"
    "end\n";

namespace {

constexpr std::size_t kSector = 256;
constexpr std::size_t kFlatTrackBytes = kFlatSectorsPerTrack * kSector;
constexpr std::uint8_t kFiller = 0xE5;

// The D64 track that holds flat track `flatTrack`: track 18 belongs to the drive.
int D64TrackOf(int flatTrack) { return flatTrack < 17 ? flatTrack + 1 : flatTrack + 2; }

// The table is filled anew on each call and counts from 0, so track 1 is its entry 0.
std::size_t D64TrackStart(int d64Track) {
  c64reader::TrackOffsetTable offsets{};
  c64reader::FillTrackOffsets(offsets);
  return static_cast<std::size_t>(offsets[static_cast<std::size_t>(d64Track - 1)]);
}

// Quotes each argument, so that blanks inside one and empty ones stay visible in an error text.
// The result is for reading: a quote inside an argument is not escaped.
std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    text += '\'' + arg + '\'';
  }
  return text;
}

std::string RunError(const std::vector<std::string>& args, const CommandResult& result) {
  return "command " + Describe(args) + " ended with status " + std::to_string(result.ExitStatus) + ":\n" +
         result.Output;
}

std::string UserPrefix(int user) { return std::to_string(user) + ":"; }

}  // namespace

std::vector<std::uint8_t> FlatToD64(const std::vector<std::uint8_t>& flat) {
  std::vector<std::uint8_t> d64 = FlatIntoD64(flat, std::vector<std::uint8_t>(kD64Size35, kFiller));
  // The mark goes in after the copy, because it lies in the first sector, which flat track 0 would
  // otherwise overwrite.
  std::copy(image::kBootMark.begin(), image::kBootMark.end(), d64.begin() + image::kBootMarkOffset);
  return d64;
}

// Works on its own copy of `d64` and returns it. Bytes that a short flat image does not reach keep
// the value they had in `d64`, so the caller's choice of base image decides the padding.
std::vector<std::uint8_t> FlatIntoD64(const std::vector<std::uint8_t>& flat, std::vector<std::uint8_t> d64) {
  if (flat.size() > kFlatSize) throw std::invalid_argument("flat image larger than 34 tracks");
  if (d64.size() < kD64Size35) throw std::invalid_argument("D64 image shorter than 35 tracks");
  for (int f = 0; f < kFlatTracks; ++f) {
    const std::size_t from = static_cast<std::size_t>(f) * kFlatTrackBytes;
    if (from >= flat.size()) break;
    // The last track may be partial: of 5000 flat bytes, track 0 takes 4352 and track 1 the
    // remaining 648, and the loop stops at track 2, which would start at 8704.
    const std::size_t count = std::min(kFlatTrackBytes, flat.size() - from);
    std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(from), count,
                d64.begin() + static_cast<std::ptrdiff_t>(D64TrackStart(D64TrackOf(f))));
  }
  return d64;
}

std::vector<std::uint8_t> D64ToFlat(const std::vector<std::uint8_t>& d64) {
  std::vector<std::uint8_t> flat(kFlatSize, kFiller);
  for (int f = 0; f < kFlatTracks; ++f) {
    const std::size_t from = D64TrackStart(D64TrackOf(f));
    // Track starts rise with the track number, so the first one past the end means that no later
    // track has data either. What was not copied keeps the filler.
    if (from >= d64.size()) break;
    const std::size_t count = std::min(kFlatTrackBytes, d64.size() - from);
    std::copy_n(d64.begin() + static_cast<std::ptrdiff_t>(from), count,
                flat.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(f) * kFlatTrackBytes));
  }
  return flat;
}

CpmOracle::CpmOracle() : CpmOracle(TestLayoutNamed("c64")) {}

// Only the layout's address is kept, so the layout must outlive the oracle. The definitions of all
// layouts go into the scratch folder; Format() picks one of them by name for each command.
CpmOracle::CpmOracle(const TestLayout& layout) : layout_(&layout) {
  const std::string text = AllDiskdefs();
  WriteWholeFile(scratch_.File("diskdefs"), std::vector<std::uint8_t>(text.begin(), text.end()));
  // SetMkfsOptions replaces these options as a whole; it does not add to them.
  if (layout.Cpm3) mkfsOptions_ = {"-L", "TESTDISK", "-t"};
}

std::string CpmOracle::Format() const { return layout_->DiskdefName; }

std::vector<std::uint8_t> CpmOracle::ToImage(const std::vector<std::uint8_t>& flat) const {
  return layout_->ToImage(flat);
}

std::vector<std::uint8_t> CpmOracle::ToFlat(const std::vector<std::uint8_t>& image) const {
  return layout_->ToFlat(image);
}

CommandResult CpmOracle::Run(const std::vector<std::string>& args) const { return RunWith(args, false); }

CommandResult CpmOracle::RunSplit(const std::vector<std::string>& args) const { return RunWith(args, true); }

// Every cpmtools run passes through here, which ties it to the scratch folder and its `diskdefs`.
// A split run overwrites the errors file of the one before, whose text is already in its result.
CommandResult CpmOracle::RunWith(const std::vector<std::string>& args, bool split) const {
  return RunCommand(args, Folder(), split ? scratch_.File("stderr.txt") : std::string());
}

// Uses the unsplit Run, so that standard error is part of Output and thereby of the exception's
// text.
CommandResult CpmOracle::RunChecked(const std::vector<std::string>& args) const {
  CommandResult result = Run(args);
  if (result.ExitStatus != 0) throw CpmOracleError(RunError(args, result));
  return result;
}

std::vector<std::uint8_t> CpmOracle::MakeFlat(const std::vector<HostFileSpec>& files) const {
  const std::string flat = scratch_.File("flat.img");
  // An image left by an earlier call must not be there when mkfs.cpm starts.
  std::filesystem::remove(flat);
  std::vector<std::string> mkfs = {"mkfs.cpm", "-f", Format()};
  mkfs.insert(mkfs.end(), mkfsOptions_.begin(), mkfsOptions_.end());
  mkfs.push_back(flat);
  RunChecked(mkfs);
  if (files.empty()) return ReadWholeFile(flat);

  // One cpmcp for each run of files of one user area, so that the files
  // go onto the disk in the given order. Each run has a folder of its own:
  // host names may repeat in other user areas.
  const std::string in = scratch_.File("in");
  // Clears the host files of an earlier call, since the folders are numbered from 0 again each
  // time.
  std::filesystem::remove_all(in);
  std::size_t first = 0;
  // Files for users 0, 0, 3, 0 make three runs in folders 0, 1 and 2. The last file is not joined
  // to the first two, as that would put it on the disk ahead of user 3's file.
  for (int run = 0; first < files.size(); ++run) {
    const std::string folder = in + "/" + std::to_string(run);
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {"cpmcp", "-f", Format(), flat};
    // The file at `first` always matches its own user, so a run holds at least one file and the
    // outer loop moves on.
    std::size_t end = first;
    for (; end < files.size() && files[end].User == files[first].User; ++end) {
      const auto& file = files[end];
      // The name is appended to the run's folder, so a slash would lead to another folder. The
      // check comes as each file is reached, after mkfs.cpm and earlier runs have already worked
      // on the scratch image.
      if (file.Name.empty() || file.Name.find('/') != std::string::npos) {
        throw std::invalid_argument("host file name must be a bare name: \"" + file.Name + "\"");
      }
      const std::string path = folder + "/" + file.Name;
      WriteWholeFile(path, file.Bytes);
      args.push_back(path);
    }
    // The last argument is the target, such as "3:" for user 3.
    args.push_back(UserPrefix(files[first].User));
    RunChecked(args);
    first = end;
  }
  return ReadWholeFile(flat);
}

std::vector<std::uint8_t> CpmOracle::MakeImage(const std::vector<HostFileSpec>& files) const {
  return ToImage(MakeFlat(files));
}

// Returns the path of the flattened image. The next call overwrites the same file, so a caller has
// to be done with it by then.
std::string CpmOracle::WriteFlat(const std::vector<std::uint8_t>& d64) const {
  const std::string flat = scratch_.File("check.img");
  WriteWholeFile(flat, ToFlat(d64));
  return flat;
}

FsckResult CpmOracle::Fsck(const std::vector<std::uint8_t>& d64) const {
  // Run instead of RunChecked, because a non-zero status is a finding about the disk here, to be
  // returned with the text. With -n fsck.cpm repairs nothing.
  const CommandResult run = Run({"fsck.cpm", "-f", Format(), "-n", WriteFlat(d64)});
  FsckResult result;
  result.ExitStatus = run.ExitStatus;
  result.Output = run.Output;
  // The word "blocks" is part of the pattern so that the file count before it is passed over:
  // "3/64 files (...), 5/136 blocks" gives 5 and 136.
  static const std::regex summary(R"((\d+)/(\d+) blocks)");
  std::smatch match;
  if (std::regex_search(result.Output, match, summary)) {
    result.UsedBlocks = std::stoi(match[1].str());
    result.TotalBlocks = std::stoi(match[2].str());
  }
  // RunCommand's child ends with 127 and prints this text when exec fails. Both are required,
  // since a program could end with 127 by itself.
  if (run.ExitStatus == 127 && run.Output.find("exec failed") != std::string::npos) {
    throw CpmOracleError("fsck.cpm cannot be run: is cpmtools installed?");
  }
  return result;
}

std::string CpmOracle::ListText(const std::vector<std::uint8_t>& d64) const {
  return RunChecked({"cpmls", "-f", Format(), "-D", WriteFlat(d64)}).Output;
}

std::vector<CpmListedFile> CpmOracle::List(const std::vector<std::uint8_t>& d64) const {
  return ParseCpmListing(ListText(d64));
}

std::vector<CpmSizedFile> CpmOracle::ListSizes(const std::vector<std::uint8_t>& d64) const {
  return ParseCpmLongListing(RunChecked({"cpmls", "-f", Format(), "-l", WriteFlat(d64)}).Output);
}

std::vector<std::uint8_t> CpmOracle::ReadFile(const std::vector<std::uint8_t>& d64, const std::string& name, int user,
                                              bool text) const {
  const std::string out = scratch_.File("out.bin");
  // Whether this file exists after the run is the only sign that cpmcp found the name, so an old
  // one must go first.
  std::filesystem::remove(out);
  std::vector<std::string> args = {"cpmcp", "-f", Format(), WriteFlat(d64), UserPrefix(user) + name, out};
  // Position 1 is right behind the program's name, ahead of the other arguments.
  if (text) args.insert(args.begin() + 1, "-t");
  const CommandResult result = RunChecked(args);
  // cpmcp says nothing and ends with 0 for a name it does not find.
  if (!std::filesystem::exists(out)) {
    throw CpmOracleError("cpmtools finds no file " + UserPrefix(user) + name + ":\n" + result.Output);
  }
  return ReadWholeFile(out);
}

std::map<std::string, CpmFullEntry> CpmOracle::ListFull(const std::vector<std::uint8_t>& d64) const {
  // "Directory For Drive A:  User  3" starts the files of user 3; a file is
  // "F1       BIN     1k      1     R A      None", each attribute in a
  // column of its own, on a disk with time stamps followed by
  // "12/31/99 12:30  12/22/26 09:11": update, then create or access.
  static const std::regex userLine(R"(^Directory For Drive A: +User +(\d+))");
  // The attribute group is lazy and ends at the protection word. Both stamps are optional, and a
  // group that did not take part yields an empty string.
  static const std::regex fileLine(
      R"(^(.{8}) (.{3}) +\d+k +\d+ +(.*?) +(None|Read|Write|Delete)(?: +(\d\d/\d\d/\d\d \d\d:\d\d))?)"
      R"((?: +(\d\d/\d\d/\d\d \d\d:\d\d))?)");
  // Turns "12/31/99 12:30" into "1999-12-31T12:30", and a year of 26 into 2026.
  const auto iso = [](const std::string& shown) -> std::string {
    if (shown.empty()) return "";
    // Two-digit years from 78 are 19xx, as cpmtools prints the days from 1978 on.
    const int year = std::stoi(shown.substr(6, 2));
    return std::to_string(year >= 78 ? 1900 + year : 2000 + year) + "-" + shown.substr(0, 2) + "-" +
           shown.substr(3, 2) + "T" + shown.substr(9, 5);
  };
  const std::string text = RunChecked({"cpmls", "-f", Format(), "-F", WriteFlat(d64)}).Output;
  std::map<std::string, CpmFullEntry> files;
  int user = 0;
  std::istringstream lines(text);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, userLine)) {
      user = std::stoi(match[1].str());
    } else if (std::regex_search(line, match, fileLine)) {
      std::string name = match[1].str();
      // For an all-blank field find_last_not_of gives npos, and adding 1 wraps to 0, so the whole
      // field is erased.
      name.erase(name.find_last_not_of(' ') + 1);
      std::string type = match[2].str();
      type.erase(type.find_last_not_of(' ') + 1);
      std::string shown = match[3].str();
      // Closes up the attribute columns: "R A" becomes "RA".
      shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
      // For user 3 the sample line above is stored under "3:F1.BIN". The dot is left out when the
      // type is blank, unlike in ParseCpmListing.
      files[UserPrefix(user) + name + (type.empty() ? "" : "." + type)] = {shown, match[4].str(), iso(match[5].str()),
                                                                           iso(match[6].str())};
    }
  }
  return files;
}

std::map<std::string, std::string> CpmOracle::ListAttributes(const std::vector<std::uint8_t>& d64) const {
  std::map<std::string, std::string> attributes;
  for (const auto& [name, file] : ListFull(d64)) attributes[name] = file.Attributes;
  return attributes;
}

std::vector<std::uint8_t> CpmOracle::ChangeD64(const std::vector<std::uint8_t>& d64, const std::string& program,
                                               const std::vector<std::string>& args) const {
  // The program changes this scratch file in place; `d64` itself stays as it was and serves below
  // as the base for the merge.
  const std::string flat = WriteFlat(d64);
  std::vector<std::string> command = {program, "-f", Format(), flat};
  command.insert(command.end(), args.begin(), args.end());
  RunChecked(command);
  return layout_->FlatInto(ReadWholeFile(flat), d64);
}

FsckResult CpmOracle::FsckFile(const std::string& d64Path) const { return Fsck(ReadWholeFile(d64Path)); }

std::vector<CpmListedFile> CpmOracle::ListFile(const std::string& d64Path) const {
  return List(ReadWholeFile(d64Path));
}

std::vector<std::uint8_t> CpmOracle::ReadFileFrom(const std::string& d64Path, const std::string& name, int user) const {
  return ReadFile(ReadWholeFile(d64Path), name, user);
}

namespace {

// The files of a listing in which a line matching `userLine` starts the
// files of the user number it holds and each line matching `fileLine` is
// one file, made by `make` from the user and the match.
template <typename Listed, typename Make>
std::vector<Listed> ParseByUser(const std::string& text, const std::regex& userLine, const std::regex& fileLine,
                                Make make) {
  std::vector<Listed> files;
  // Stays in force until a heading names another user, so files listed before the first heading
  // count as user 0.
  int user = 0;
  std::istringstream lines(text);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    // Headings are tried first; lines that fit neither pattern, such as column titles or totals,
    // are skipped.
    if (std::regex_search(line, match, userLine)) {
      user = std::stoi(match[1].str());
    } else if (std::regex_search(line, match, fileLine)) {
      files.push_back(make(user, match));
    }
  }
  return files;
}

// Removes trailing blanks only; a field of nothing but blanks becomes empty.
std::string Trimmed(std::string part) {
  part.erase(part.find_last_not_of(' ') + 1);
  return part;
}

}  // namespace

std::vector<CpmListedFile> ParseCpmListing(const std::string& text) {
  // Lines look like "A       .BIN    20K    156    "; "User 3:" starts the files of user 3.
  static const std::regex userLine(R"(^User (\d+):\s*$)");
  static const std::regex fileLine(R"(^(.{8})\.(.{3}) +(\d+)K +(\d+))");
  return ParseByUser<CpmListedFile>(text, userLine, fileLine, [](int user, const std::smatch& match) {
    // The sample line becomes "A.BIN" with 20 KB and 156 records. The dot is always put in, so a
    // blank type leaves "A.".
    return CpmListedFile{user, Trimmed(match[1].str()) + "." + Trimmed(match[2].str()), std::stoi(match[3].str()),
                         std::stoi(match[4].str())};
  });
}

std::vector<CpmSizedFile> ParseCpmLongListing(const std::string& text) {
  // "0:" starts the files of user 0; a file is "-rw-rw-rw-     300 Jan 01 1970  a.bin".
  static const std::regex userLine(R"(^(\d+):\s*$)");
  // The date ends in a year and an extra blank or in a time of day, and both forms must leave the
  // name without a leading blank. The sample line gives 300 and "a.bin".
  static const std::regex fileLine(R"(^[-rwx]{10} +(\d+) \w{3} [ \d]\d (?:\d{4} |\d\d:\d\d) (.*)$)");
  return ParseByUser<CpmSizedFile>(text, userLine, fileLine, [](int user, const std::smatch& match) {
    return CpmSizedFile{user, match[2].str(), std::stoll(match[1].str())};
  });
}

// The name must match exactly. The oracle points at the table's own entry, not at a copy, so the
// table has to outlive it.
std::unique_ptr<CpmOracle> OracleForFormat(const std::string& format) {
  for (const TestLayout& layout : TestLayouts()) {
    if (layout.Name == format) return std::make_unique<CpmOracle>(layout);
  }
  return nullptr;
}

}  // namespace testing_support
