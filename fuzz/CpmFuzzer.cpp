// Arbitrary directories and data through the CP/M file system and the
// commands of morvak-cli: the files, their sizes and bytes, the check, the
// patterns, and `ls --json`, `check` and `get` run in-process into a fresh
// folder; `ls`, which reads only pieces of the image, lists what the whole
// image holds. Nothing may crash, hang, or touch memory it does not own; every
// file read gives exactly its size; a check without damage means units
// that are in range and claimed once; `get` writes nothing but into DIR and DIR/N/,
// every file whose name the host takes and no other, each of its size (at
// most that in text mode), leaves no new file behind and closes what it
// opens; the image is never changed. The same directories are changed in
// memory too, as --force-damaged would: a file put, removed, renamed and
// brought back. A refused change changes no byte; a done one changes no
// byte outside the CP/M area, gives a new file only units no entry named
// and its bytes back exactly, and leaves a directory in which check found
// no damage without damage.
//
// Input: byte 0 holds switches, the rest is the image.
//   bit 0   the boot mark "2063"
//   bits 1-2 the image size: 35 tracks, with error bytes, 40, 40 with error
//           bytes; a D71 image, with error bytes
//   bit 3   the rest is the whole image file as it stands (of any size);
//           otherwise it is the CP/M area in CP/M's sector order, directory
//           first, laid into an image of 0xE5 bytes (cut or padded)
//   bit 4   `get -t` (text) in place of `get`
//   bits 5-7 the layout, by its place in the registry (image/Layouts.h),
//           with what it writes outside its CP/M area (its marks); the
//           values past the last layout are the layouts from the first on
//           again, without their marks, read with --format
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "cli/Cli.h"
#include "cpm/Check.h"
#include "cpm/Cpm3.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/FileName.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Files are read in full up to this size; a bigger one (a high extent
// number makes files of up to 32 MB) only has its size checked, and an
// image whose files are bigger than this together is not extracted, so
// that one run stays short.
constexpr std::int64_t kReadLimit = 256 * 1024;

// The layout bits 5-7 choose, and whether it is given with --format.
const image::DiskFormat& Layout(std::uint8_t flags) {
  const std::span<const image::DiskFormat* const> layouts = image::Layouts();
  return *layouts[static_cast<std::size_t>(flags >> 5) % layouts.size()];
}
bool Forced(std::uint8_t flags) { return static_cast<std::size_t>(flags >> 5) >= image::Layouts().size(); }

Bytes MakeImage(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = data[0];
  if ((flags & 0x08) != 0) return Bytes(data + 1, data + size);
  const image::DiskFormat& format = Layout(flags);
  const std::vector<std::size_t> sizes = format.ImageSizes();
  Bytes bytes(sizes[((flags >> 1) & 3) % sizes.size()], 0xE5);
  const int sectorSize = format.Parameters.SectorSize;
  for (std::size_t n = 0; n < format.SectorOffset.size(); ++n) {
    const std::size_t from = 1 + n * static_cast<std::size_t>(sectorSize);
    if (from >= size) break;
    const std::size_t count = std::min<std::size_t>(sectorSize, size - from);
    std::copy_n(data + from, count, bytes.begin() + format.SectorOffset[n]);
  }
  if (format.WriteOutside != nullptr && !Forced(flags)) format.WriteOutside(bytes);
  if ((flags & 0x01) != 0) {
    std::copy(format.BootMark.begin(), format.BootMark.end(), bytes.begin() + format.BootMarkOffset);
  }
  return bytes;
}

// "image.d81" for an image of a D81 image's size: the kind of the first
// layout of that size, "image.d64" for a size no layout has.
std::string ImageName(std::size_t size) {
  for (const image::DiskFormat* format : image::Layouts()) {
    if (!format->AcceptsSize(size)) continue;
    std::string kind(format->ImageKind);
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "image." + kind;
  }
  return "image.d64";
}

std::int64_t ReadCount(const cpm::Disk& disk, const cpm::File& file) {
  std::int64_t count = 0;
  const cpm::ByteSink sink = [&count](std::span<const std::uint8_t> piece) {
    count += static_cast<std::int64_t>(piece.size());
  };
  const std::vector<int> outside = cpm::ReadFile(disk, file, sink);
  for (const int unit : outside) FUZZ_CHECK(!disk.IsDataUnit(unit) && unit != 0, std::to_string(unit));
  return count;
}

void CheckFiles(const cpm::Disk& disk, const std::vector<cpm::File>& files) {
  std::set<int> slots;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cpm::File& file = files[i];
    const std::string name = file.Name.Qualified();
    FUZZ_CHECK(i == 0 || files[i - 1].Name < file.Name, name + " out of order");
    FUZZ_CHECK(!file.Slots.empty() && file.Name.User <= cpm::kMaxUser, name);
    int highest = -1;
    for (const int slot : file.Slots) {
      FUZZ_CHECK(slots.insert(slot).second, "slot " + std::to_string(slot) + " in two files");
      FUZZ_CHECK(cpm::FileName::Of(disk.Entry(slot)) == file.Name, name);
      FUZZ_CHECK(disk.Entry(slot).CpmExtentNumber() >= highest, name + " slots out of extent order");
      highest = disk.Entry(slot).CpmExtentNumber();
    }
    FUZZ_CHECK(file.Records >= highest * 128 && file.Records <= highest * 128 + 255, name);
    FUZZ_CHECK(file.Size >= 0 && file.Size <= std::int64_t{file.Records} * 128 + 127, name);
    // Text mode is read by `get -t`.
    if (file.Size <= kReadLimit) FUZZ_CHECK(ReadCount(disk, file) == file.Size, name + " reads other than its size");
    // The name as `ls` shows it, as a pattern, selects the file.
    try {
      const cpm::Pattern pattern =
          cpm::Pattern::Parse(std::to_string(file.Name.User) + ":" + cpm::Printable(file.Name.Name()));
      FUZZ_CHECK(pattern.Matches(file.Name), name + " does not answer to its own name");
    } catch (const cpm::PatternError&) {
      FUZZ_CHECK(file.Name.Name().find(':') != std::string::npos, name + " is no pattern");
    }
  }
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    FUZZ_CHECK(slots.count(slot) == (disk.Entry(slot).User() <= cpm::kMaxUser ? 1u : 0u), std::to_string(slot));
  }
}

void CheckFindings(const cpm::Disk& disk, const std::vector<cpm::Finding>& findings, const cpm::UnitUsage& usage) {
  FUZZ_CHECK(usage.Used >= 0 && usage.Used + usage.Free == disk.Parameters().DataUnits(), std::to_string(usage.Used));
  for (const cpm::Finding& finding : findings) {
    FUZZ_CHECK(!finding.Text.empty() && finding.Text.find('\n') == std::string::npos, finding.Text);
  }
  // Without damage, every entry is one CP/M knows and every unit is in
  // the data area, named once, whatever unusual names it holds.
  if (cpm::AnyDamage(findings)) return;
  std::set<int> claimed;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    const cpm::EntryKind kind = cpm::KindOf(disk.Parameters(), entry);
    FUZZ_CHECK(kind != cpm::EntryKind::Bad, "a clean check with user " + std::to_string(entry.User()));
    if (kind != cpm::EntryKind::File) continue;
    for (const int unit : entry.UnitsOf(disk.Parameters().UnitNumberBytes())) {
      if (unit == 0) continue;
      FUZZ_CHECK(disk.IsDataUnit(unit) && claimed.insert(unit).second,
                 "a clean check with unit " + std::to_string(unit));
    }
  }
  FUZZ_CHECK(static_cast<int>(claimed.size()) == usage.Used, std::to_string(claimed.size()));
}

Bytes ImageBytes(const cpm::Disk& disk) { return {disk.Bytes().begin(), disk.Bytes().end()}; }

// Whether two disks of one layout differ outside its sectors: a copy of
// each with the sectors blanked compares the rest.
bool SameOutside(const cpm::Disk& a, const cpm::Disk& b) {
  Bytes left = ImageBytes(a);
  Bytes right = ImageBytes(b);
  // The error bytes of the CP/M area's sectors belong with them: a sector
  // written anew is a sector read.
  const image::ImagePiece codes = a.ErrorBytesPiece();
  const int perSector = a.Parameters().SectorSize / image::kSectorSize;
  for (const std::int64_t offset : a.Format().SectorOffset) {
    std::fill_n(left.begin() + offset, a.Parameters().SectorSize, 0);
    std::fill_n(right.begin() + offset, a.Parameters().SectorSize, 0);
    if (codes.Size == 0) continue;
    std::fill_n(left.begin() + codes.Offset + offset / image::kSectorSize, perSector, 0);
    std::fill_n(right.begin() + codes.Offset + offset / image::kSectorSize, perSector, 0);
  }
  return left == right;
}

// Runs `change` on a copy of the disk: refused, it must leave every byte;
// done, every byte outside the CP/M area, and a directory without damage
// without damage.
template <typename Change>
void CheckChange(const cpm::Disk& disk, bool clean, const std::string& what, Change change) {
  cpm::Disk changed = disk;
  try {
    change(changed);
  } catch (const cpm::WriteError& error) {
    FUZZ_CHECK(ImageBytes(changed) == ImageBytes(disk), what + " refused, yet changed the disk: " + error.what());
    return;
  }
  FUZZ_CHECK(SameOutside(changed, disk), what + " changed bytes outside the CP/M area");
  if (clean) {
    const std::vector<cpm::Finding> findings = cpm::Check(changed);
    const auto damage = std::find_if(findings.begin(), findings.end(), [](const cpm::Finding& f) { return f.Damage; });
    FUZZ_CHECK(damage == findings.end(), what + " damaged a directory without damage: " + damage->Text);
  }
}

void CheckWrites(const cpm::Disk& disk, const std::vector<cpm::File>& files, bool clean, std::uint8_t seed) {
  // A new file of up to about 20 units, its name taken by no file.
  const Bytes bytes = [seed] {
    Bytes made(static_cast<std::size_t>(seed) * 80 + seed % 7);
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return made;
  }();
  const cpm::FileName name = cpm::MakeFileName(seed % 16, "ZZFUZZ.NEW");
  CheckChange(disk, clean, "put", [&](cpm::Disk& changed) {
    std::vector<bool> taken(static_cast<std::size_t>(disk.Parameters().UnitCount), false);
    // Units of a file of the name go free first and may be taken again;
    // CP/M 3's label, password and time-stamp entries name no units.
    for (int slot = 0; slot < disk.Slots(); ++slot) {
      const cpm::EntryKind kind = cpm::KindOf(disk.Parameters(), disk.Entry(slot));
      if (kind != cpm::EntryKind::File && kind != cpm::EntryKind::Bad) continue;
      if (cpm::FileName::Of(disk.Entry(slot)) == name) continue;
      for (const int unit : disk.Entry(slot).UnitsOf(disk.Parameters().UnitNumberBytes())) {
        if (static_cast<std::size_t>(unit) < taken.size()) taken[static_cast<std::size_t>(unit)] = true;
      }
    }
    cpm::Put(changed, {{name, bytes}}, true);
    const std::vector<cpm::File> now = cpm::Files(changed);
    const auto file = std::find_if(now.begin(), now.end(), [&](const cpm::File& f) { return f.Name == name; });
    FUZZ_CHECK(file != now.end(), "the file put is not there");
    for (const int unit : file->Units) {
      FUZZ_CHECK(!taken[static_cast<std::size_t>(unit)], "put took unit " + std::to_string(unit));
    }
    Bytes read;
    cpm::ReadFile(changed, *file, [&read](std::span<const std::uint8_t> piece) {
      read.insert(read.end(), piece.begin(), piece.end());
    });
    FUZZ_CHECK(read == bytes, "the file put reads back otherwise");
  });
  if (files.empty()) return;
  const cpm::File& first = files.front();
  CheckChange(disk, clean, "rm", [&](cpm::Disk& changed) { cpm::Remove(changed, {&first}); });
  CheckChange(disk, clean, "ren", [&](cpm::Disk& changed) { cpm::Rename(changed, first, name); });
  CheckChange(disk, clean, "attr", [&](cpm::Disk& changed) {
    cpm::SetAttributes(changed, first, {{image::Attribute::ReadOnly, true}, {image::Attribute::Archived, false}});
  });
  // The first few removed names that could be names, brought back into user 0.
  constexpr std::size_t kMostUndeletes = 4;
  std::set<cpm::FileName> removed;
  for (int slot = 0; slot < disk.Slots() && removed.size() < kMostUndeletes; ++slot) {
    if (!disk.Entry(slot).IsFree()) continue;
    cpm::FileName candidate = cpm::FileName::Of(disk.Entry(slot));
    candidate.User = 0;
    if (!cpm::NameProblem(candidate.Name())) removed.insert(candidate);
  }
  for (const cpm::FileName& back : removed) {
    CheckChange(disk, clean, "undelete " + back.Name(), [&](cpm::Disk& changed) { cpm::Undelete(changed, back); });
  }
}

bool Accepted(const Bytes& bytes, const image::DiskFormat* forced) {
  try {
    if (forced != nullptr) return forced->AcceptsSize(bytes.size());
    image::DetectFormat(bytes);
    return true;
  } catch (const image::ImageError&) {
    return false;
  }
}

struct Run {
  int Status;
  std::string Out;
  std::string Err;
};

Run Cli(platform::FileSystem& files, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  cli::Context context{files, out, err};
  std::vector<const char*> argv = {"morvak-cli"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int status = cli::Main(static_cast<int>(argv.size()), argv.data(), context);
  return {status, out.str(), err.str()};
}

// The host files `get` should have written with their sizes (binary) and
// the number of files it should have refused.
std::map<std::string, std::int64_t> Expected(const std::vector<cpm::File>& files, int& refused) {
  std::map<std::string, std::int64_t> expected;
  refused = 0;
  for (const cpm::File& file : files) {
    const std::string name = file.Name.Name();
    const std::string folder = file.Name.User == 0 ? "" : std::to_string(file.Name.User) + "/";
    if (platform::PlainFileNameProblem(name) || expected.count(folder + name) != 0) {
      ++refused;
      continue;
    }
    expected[folder + name] = file.Size;
  }
  return expected;
}

void CheckGet(const std::vector<std::string>& image, const std::string& target, const std::vector<cpm::File>& files,
              bool text) {
  std::int64_t total = 0;
  for (const cpm::File& file : files) total += file.Size;
  if (total > kReadLimit) return;

  fuzzing::GuardedFileSystem guarded({target}, {});
  std::vector<std::string> args = {"get", "-d", target};
  args.insert(args.end(), image.begin(), image.end());
  if (text) args.push_back("-t");
  const Run run = Cli(guarded, args);
  FUZZ_CHECK(guarded.OpenFiles() == 0, std::to_string(guarded.OpenFiles()) + " files left open");
  FUZZ_CHECK(run.Out.empty(), "get printed data: " + run.Out);

  int refused = 0;
  const std::map<std::string, std::int64_t> expected = Expected(files, refused);
  std::map<std::string, std::int64_t> found;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (entry.is_directory()) continue;
    found[fs::relative(entry.path(), target).string()] = static_cast<std::int64_t>(entry.file_size());
  }
  FUZZ_CHECK(found.size() == expected.size(), std::to_string(found.size()) + " files written, " +
                                                  std::to_string(expected.size()) + " expected; " + run.Err);
  for (const auto& [name, size] : expected) {
    const auto written = found.find(name);
    FUZZ_CHECK(written != found.end(), "\"" + name + "\" not written: " + run.Err);
    FUZZ_CHECK(text ? written->second <= size : written->second == size,
               "\"" + name + "\" has " + std::to_string(written->second) + " bytes, not " + std::to_string(size));
  }
  FUZZ_CHECK(refused == 0 || run.Status == cli::kExitFailed,
             "refused files, yet exit status " + std::to_string(run.Status));
  FUZZ_CHECK(run.Status == cli::kExitOk || run.Status == cli::kExitFailed, std::to_string(run.Status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzzing::RunFolder& folder = fuzzing::RunFolder::Fresh();
  const Bytes bytes = MakeImage(data, size);
  // Named as an image of its size is, so that its name's kind takes it.
  const std::string imageName = ImageName(bytes.size());
  const std::string imagePath = folder.File(imageName);
  fuzzing::WriteWholeFile(imagePath, bytes);

  // The image, and the layout it is to be read in when that is forced.
  const image::DiskFormat* forced = Forced(data[0]) && (data[0] & 0x08) == 0 ? &Layout(data[0]) : nullptr;
  std::vector<std::string> image = {imagePath};
  if (forced != nullptr) image = {"--format", std::string(forced->Parameters.Name), imagePath};
  const auto with = [&image](std::vector<std::string> args) {
    args.insert(args.end(), image.begin(), image.end());
    return args;
  };

  // No folder may be written while listing and checking.
  fuzzing::GuardedFileSystem readOnly({}, {});
  const Run ls = Cli(readOnly, with({"ls", "--json"}));
  const Run check = Cli(readOnly, with({"check"}));
  const Run deleted = Cli(readOnly, with({"ls", "--deleted", "--json"}));
  FUZZ_CHECK(readOnly.OpenFiles() == 0, "files left open");
  if (!Accepted(bytes, forced)) {
    FUZZ_CHECK(ls.Status == cli::kExitFailed && ls.Out.empty() && ls.Err.starts_with("morvak-cli: " + imagePath + ": "),
               ls.Err);
    FUZZ_CHECK(check.Status == cli::kExitFailed && check.Out.empty(), check.Err);
    return 0;
  }

  const cpm::Disk disk = cpm::Disk::Load(bytes, forced);
  const std::vector<cpm::File> files = cpm::Files(disk);
  CheckFiles(disk, files);
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  const cpm::UnitUsage usage = cpm::CountUnits(disk);
  CheckFindings(disk, findings, usage);

  FUZZ_CHECK(ls.Status == cli::kExitOk && ls.Err.empty(), ls.Err);
  FUZZ_CHECK(std::count(ls.Out.begin(), ls.Out.end(), '\n') == 1, ls.Out);
  const nlohmann::json listing = nlohmann::json::parse(ls.Out);
  // What removed files left, each said to come back or not, never a crash.
  FUZZ_CHECK(deleted.Status == cli::kExitOk && deleted.Err.empty(), deleted.Err);
  const nlohmann::json removedListing = nlohmann::json::parse(deleted.Out);
  for (const nlohmann::json& removed : removedListing.at("deleted")) {
    FUZZ_CHECK(removed.at("canUndelete").get<bool>() != removed.contains("why"), deleted.Out);
  }
  FUZZ_CHECK(listing.at("files").size() == files.size(), ls.Out);
  FUZZ_CHECK(listing.at("usedUnits") == usage.Used && listing.at("freeUnits") == usage.Free, ls.Out);
  // The listing reads only pieces of the image; they say what the whole does.
  FUZZ_CHECK(listing.at("format") == disk.Parameters().Name && listing.at("bootMark") == disk.HasBootMark(), ls.Out);
  // A line a finding, and the summary where nothing is damage or lost
  // data (sectors of a file the drive could not read).
  const bool damaged = cpm::AnyDamage(findings);
  const bool failed = cpm::AnyFailure(findings);
  FUZZ_CHECK(check.Status == (failed ? cli::kExitFailed : cli::kExitOk), check.Out);
  FUZZ_CHECK(std::count(check.Out.begin(), check.Out.end(), '\n') ==
                 static_cast<std::ptrdiff_t>(findings.size() + (failed ? 0 : 1)),
             check.Out);

  CheckWrites(disk, files, !damaged, size > 1 ? data[1] : 0);

  const std::string target = folder.File("out");
  fs::create_directory(target);
  CheckGet(image, target, files, (data[0] & 0x10) != 0);

  const Bytes after = fuzzing::ReadWholeFile(imagePath);
  FUZZ_CHECK(after == bytes, "the image was changed");
  const std::vector<std::string> inRoot = fuzzing::FolderEntries(folder.Root());
  FUZZ_CHECK(inRoot == (std::vector<std::string>{imageName, "out/", "tmp/"}), fuzzing::Describe(inRoot));
  return 0;
}
