// ls: the files of every user area, sorted by user and then name.
//
//   plain   one line a file: its name, "U:NAME.TYP" outside user 0, and its
//           size in bytes
//   -l      a line with the format, its data units and their size and the
//           disk label if there is one; a line of column titles, then user,
//           name, size, records, units (how many), attributes (R read-only,
//           S system, A archived, "-" where one is not set) and, on a disk
//           with time-stamp entries, the create (or access) and update
//           stamps; a line for each password entry; then the units used and
//           free and whether the boot mark is there
//   --json  one JSON object an image, one line each, whatever -l says; a
//           file's stamps only where it has them, the label only where
//           there is one, the password entries on CP/M 3 formats
//   --deleted  in place of the files, what removed files left in the
//           directory, as undelete sees it: a line each with the name,
//           the size, the entry it starts at (#N, undelete --entry N),
//           whether its units are free still, and whether
//           undelete brings it back or why not (with --json the same in
//           each image's object, -l adds nothing)
//
// The long listing and the JSON also say how many directory entries are
// free: a disk with free units and no free entry takes no file.
//
// A CBM DOS disk (the drive's own DOS, no CP/M file system) is listed as
// one, whatever -l says:
//   text    a line "CBM DOS disk "NAME" ID DOS (1541)"; a line a file: its
//           name as the drive lists it (padded to 16), its type as the
//           drive shows it ("*" before it for a file never closed, "<"
//           after it for a locked one), the blocks the entry gives and
//           the size in bytes its chain holds; then "N blocks free"
//   --json  "filesystem": "cbm", the drive, the disk's name, ID and DOS
//           type, the files (name, type, blocks, size, closed, locked,
//           the first block's track and sector) and the blocks free
// Names are shown as cbm::ShownName shows them, in printable ASCII.
// --deleted is for CP/M disks only.
//
// With several images each text listing is headed "IMAGE:" and followed by
// an empty line, as `ls` does with several folders.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cbm/Files.h"
#include "cbm/Petscii.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Jobs.h"
#include "cli/Json.h"
#include "cli/Trouble.h"
#include "cpm/Check.h"
#include "cpm/Cpm3.h"
#include "cpm/Write.h"
#include "image/ErrorBytes.h"
#include "text/Text.h"

namespace cli {

namespace {

struct LsOptions {
  std::vector<std::string> Images;
  bool Long = false;
  bool Json = false;
  bool Deleted = false;
  int Jobs = 0;
};

// The room a disk has left: its free units in KB, and its directory
// entries, free and in all.
struct FreeSpace {
  std::int64_t FreeKilobytes = 0;
  int Entries = 0;
  int FreeEntries = 0;
};

FreeSpace FreeSpaceOf(const cpm::Disk& disk, const cpm::UnitUsage& usage) {
  return {std::int64_t{usage.Free} * disk.Parameters().UnitSize / 1024, disk.Slots(), cpm::FreeRoom(disk).Entries};
}

// "15:NAMEXXXX.TYP" is the longest name.
constexpr int kNameWidth = 15;
constexpr int kSizeWidth = 8;

std::string Attributes(const cpm::File& file) {
  return std::string(file.ReadOnly ? "R" : "-") + (file.System ? "S" : "-") + (file.Archived ? "A" : "-");
}

void PrintPlain(std::ostream& out, const std::vector<cpm::File>& files) {
  for (const cpm::File& file : files) {
    std::string line;
    const std::string name = cpm::Printable(file.Name.Name());
    text::PadRight(line, file.Name.User == 0 ? name : std::to_string(file.Name.User) + ":" + name, kNameWidth);
    line += ' ';
    text::PadLeft(line, std::to_string(file.Size), kSizeWidth);
    out << line << '\n';
  }
}

// One line of the long listing, the column titles too; the stamps only
// where the disk keeps them.
std::string LongLine(std::string_view user, std::string_view name, std::string_view size, std::string_view records,
                     std::string_view units, std::string_view attributes,
                     const std::optional<std::pair<std::string, std::string>>& stamps) {
  std::string line;
  text::PadLeft(line, user, 4);
  line += "  ";
  text::PadRight(line, name, 12);
  text::PadLeft(line, size, 10);
  text::PadLeft(line, records, 8);
  text::PadLeft(line, units, 7);
  line += "  ";
  if (!stamps) return line + std::string(attributes);
  text::PadRight(line, attributes, 6);
  text::PadRight(line, stamps->first, 18);
  line += stamps->second;
  return line;
}

std::string Stamp(const std::optional<image::Stamp>& stamp) { return stamp ? cpm::Iso8601(*stamp) : "-"; }

// "c128-ds, 168 units of 2048 bytes, label "TESTDISK"".
std::string FormatLine(const cpm::Disk& disk, const std::optional<cpm::Label>& label) {
  const image::CpmParameters& p = disk.Parameters();
  std::string line = "Format " + std::string(p.Name) + ", " + std::to_string(p.DataUnits()) + " units of " +
                     std::to_string(p.UnitSize) + " bytes";
  if (label) line += ", label \"" + cpm::Printable(label->Name) + "\"";
  return line;
}

// "damage: ..." where the file has any, else "".
std::string DamageNote(const cpm::FileTrouble& trouble) {
  std::string note;
  for (const std::string& damage : trouble.Damage) note += (note.empty() ? "" : "; ") + damage;
  return note;
}

void PrintLong(std::ostream& out, const cpm::Disk& disk, const std::vector<cpm::File>& files) {
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  const std::optional<cpm::Label> label = cpm::FindLabel(disk);
  out << FormatLine(disk, label) << '\n';
  const bool stamped = cpm::HasTimeStamps(disk);
  const auto titles = stamped ? std::optional(std::pair<std::string, std::string>(
                                    label && label->AccessStamps() ? "Accessed" : "Created", "Updated"))
                              : std::nullopt;
  out << LongLine("User", "Name", "Size", "Recs", "Units", "Attr", titles) << '\n';
  for (const cpm::File& file : files) {
    const auto stamps =
        stamped ? std::optional(std::pair(Stamp(file.FirstStamp), Stamp(file.UpdateStamp))) : std::nullopt;
    out << LongLine(std::to_string(file.Name.User), cpm::Printable(file.Name.Name()), std::to_string(file.Size),
                    std::to_string(file.Records), std::to_string(file.Units.size()), Attributes(file), stamps);
    // What the file's bytes are not, after the columns: the listing still
    // shows the file as its entries describe it.
    const cpm::FileTrouble trouble = cpm::TroubleOf(disk, findings, file);
    if (trouble.Any()) out << "  (" << TroubleText(trouble) << ")";
    out << '\n';
  }
  for (const cpm::Password& password : cpm::Passwords(disk)) {
    out << "Password entry " << password.Slot << " for " << cpm::Printable(password.Name.Qualified()) << ", protection "
        << password.Protection() << '\n';
  }
  const cpm::UnitUsage usage = cpm::CountUnits(disk);
  const FreeSpace space = FreeSpaceOf(disk, usage);
  out << usage.Used << " units used, " << usage.Free << " free (" << space.FreeKilobytes << " KB), "
      << space.FreeEntries << " of " << space.Entries << " directory entries free; "
      << (disk.HasBootMark() ? "boot mark present" : "no boot mark") << '\n';
}

// "units free" or "units taken", then "can be brought back" or why not.
std::string RemovedState(const cpm::RemovedFile& file) {
  return std::string(file.UnitsFree ? "units free   " : "units taken  ") +
         (file.WhyNot ? "cannot be brought back: " + *file.WhyNot : "can be brought back");
}

void PrintDeleted(std::ostream& out, const std::vector<cpm::RemovedFile>& removed) {
  for (const cpm::RemovedFile& file : removed) {
    std::string line;
    text::PadRight(line, cpm::Printable(file.Remains.Name.Name()), kNameWidth);
    line += ' ';
    text::PadLeft(line, std::to_string(file.Remains.Size), kSizeWidth);
    line += "  #";
    text::PadRight(line, std::to_string(file.Entry), 4);
    out << line << RemovedState(file) << '\n';
  }
}

void WriteDeletedJson(JsonWriter& json, const std::string& path, const cpm::Disk& disk,
                      const std::vector<cpm::RemovedFile>& removed) {
  json.StartObject();
  json.String("image", path);
  json.String("format", disk.Parameters().Name);
  json.Key("deleted");
  json.StartArray();
  for (const cpm::RemovedFile& file : removed) {
    json.StartObject();
    json.String("name", file.Remains.Name.Name());
    json.Int("entry", file.Entry);
    json.Int("size", file.Remains.Size);
    json.Int("records", file.Remains.Records);
    json.Key("units");
    json.StartArray();
    for (const int unit : file.Remains.Units) json.Int(unit);
    json.EndArray();
    json.Bool("unitsFree", file.UnitsFree);
    json.Bool("canUndelete", !file.WhyNot);
    if (file.WhyNot) json.String("why", *file.WhyNot);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// The protection its password entry gives `file`, the first such entry's
// where there are more; nothing when none names it.
const cpm::Password* PasswordOf(const cpm::File& file, const std::vector<cpm::Password>& passwords) {
  const auto found = std::find_if(passwords.begin(), passwords.end(),
                                  [&file](const cpm::Password& password) { return password.Name == file.Name; });
  return found == passwords.end() ? nullptr : &*found;
}

// `first` names the first stamp: "created" or "accessed", as the disk's
// label says.
void WriteJson(JsonWriter& json, const cpm::File& file, const char* first,
               const std::vector<cpm::Password>& passwords, const cpm::FileTrouble& trouble) {
  json.StartObject();
  json.Int("user", file.Name.User);
  json.String("name", file.Name.Name());
  json.Int("size", file.Size);
  json.Int("records", file.Records);
  json.Key("units");
  json.StartArray();
  for (const int unit : file.Units) json.Int(unit);
  json.EndArray();
  json.Bool("readOnly", file.ReadOnly);
  json.Bool("system", file.System);
  json.Bool("archived", file.Archived);
  if (file.FirstStamp) json.String(first, cpm::Iso8601(*file.FirstStamp));
  if (file.UpdateStamp) json.String("updated", cpm::Iso8601(*file.UpdateStamp));
  if (const cpm::Password* password = PasswordOf(file, passwords)) json.String("password", password->Protection());
  if (!trouble.Damage.empty()) json.String("damage", DamageNote(trouble));
  if (!trouble.Unreadable.empty()) {
    json.Key("unreadable");
    json.StartArray();
    for (const cpm::UnreadableSector& sector : trouble.Unreadable) {
      json.StartObject();
      json.Int("unit", sector.Unit);
      json.Int("track", sector.Track);
      json.Int("sector", sector.Sector);
      // The drive's error number; a code that stands for none of them as it is.
      if (const auto number = image::DriveErrorNumber(sector.Code)) {
        json.Int("error", *number);
      } else {
        json.Int("code", sector.Code);
      }
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
}

// The image's object, its keys in the order the listing documents them.
void WriteJson(JsonWriter& json, const std::string& path, const cpm::Disk& disk, const std::vector<cpm::File>& files) {
  const image::CpmParameters& p = disk.Parameters();
  const std::optional<cpm::Label> label = cpm::FindLabel(disk);
  const std::vector<cpm::Password> passwords = cpm::Passwords(disk);
  const char* const first = label && label->AccessStamps() ? "accessed" : "created";

  json.StartObject();
  json.String("image", path);
  json.String("format", p.Name);
  json.Int("unitSize", p.UnitSize);
  json.Int("unitCount", p.DataUnits());
  if (label) json.String("label", label->Name);
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  json.Key("files");
  json.StartArray();
  for (const cpm::File& file : files) WriteJson(json, file, first, passwords, cpm::TroubleOf(disk, findings, file));
  json.EndArray();
  if (p.Cpm3) {
    json.Key("passwords");
    json.StartArray();
    for (const cpm::Password& password : passwords) {
      json.StartObject();
      json.Int("user", password.Name.User);
      json.String("name", password.Name.Name());
      json.String("protection", password.Protection());
      json.Int("slot", password.Slot);
      json.EndObject();
    }
    json.EndArray();
  }
  const cpm::UnitUsage usage = cpm::CountUnits(disk);
  const FreeSpace space = FreeSpaceOf(disk, usage);
  json.Int("usedUnits", usage.Used);
  json.Int("freeUnits", usage.Free);
  json.Int("freeKB", space.FreeKilobytes);
  json.Int("dirEntries", space.Entries);
  json.Int("freeDirEntries", space.FreeEntries);
  json.Bool("bootMark", disk.HasBootMark());
  json.EndObject();
}

// "*SEQ<": the type as the drive's listing shows it.
std::string CbmTypeShown(const cbm::File& file) {
  return (file.Closed ? " " : "*") + std::string(file.Type()) + (file.Locked ? "<" : " ");
}

void PrintCbm(std::ostream& out, const cbm::Disk& disk, const cbm::Directory& directory) {
  const cbm::Header header = disk.ReadHeader();
  out << "CBM DOS disk \"" << cbm::ShownName(header.Name) << "\" " << cbm::ShownName(header.Id) << ' '
      << cbm::ShownName(header.DosType) << " (" << disk.Drive().Name << ")\n";
  for (const cbm::File& file : directory.Files) {
    std::string line;
    text::PadRight(line, cbm::ShownName(file.Name), cbm::kNameLength);
    line += ' ' + CbmTypeShown(file);
    text::PadLeft(line, std::to_string(file.Blocks), 6);
    text::PadLeft(line, std::to_string(file.Size), 9);
    out << line << '\n';
  }
  out << disk.BlocksFree() << " blocks free\n";
}

void WriteCbmJson(JsonWriter& json, const std::string& path, const cbm::Disk& disk,
                  const cbm::Directory& directory) {
  const cbm::Header header = disk.ReadHeader();
  json.StartObject();
  json.String("image", path);
  json.String("filesystem", "cbm");
  json.String("drive", disk.Drive().Name);
  json.String("name", cbm::ShownName(header.Name));
  json.String("id", cbm::ShownName(header.Id));
  json.String("dosType", cbm::ShownName(header.DosType));
  json.Key("files");
  json.StartArray();
  for (const cbm::File& file : directory.Files) {
    json.StartObject();
    json.String("name", cbm::ShownName(file.Name));
    json.String("type", file.Type());
    json.Int("blocks", file.Blocks);
    json.Int("size", file.Size);
    json.Bool("closed", file.Closed);
    json.Bool("locked", file.Locked);
    json.Int("track", file.First.Track);
    json.Int("sector", file.First.Sector);
    json.EndObject();
  }
  json.EndArray();
  json.Int("blocksFree", disk.BlocksFree());
  json.EndObject();
}

// What lists one image after another on one thread, with its buffers.
class Lister {
 public:
  explicit Lister(const LsOptions& options) : options_(options) {}

  int List(Context& context, const std::string& path) {
    std::optional<volume::EitherDisk> either = LoadEitherListing(context, reader_, path);
    if (!either) return kExitFailed;
    if (const auto* cbmDisk = std::get_if<cbm::Disk>(&*either)) return ListCbm(context, path, *cbmDisk);
    const std::optional<cpm::Disk> disk = std::move(std::get<cpm::Disk>(*either));
    if (options_.Deleted) return ListDeleted(context, path, *disk);
    const std::vector<cpm::File> files = cpm::Files(*disk);
    if (options_.Json) {
      json_.Clear();
      WriteJson(json_, path, *disk, files);
      context.Out << json_.Text() << '\n';
      return kExitOk;
    }
    if (Headed()) context.Out << path << ":\n";
    if (options_.Long) {
      PrintLong(context.Out, *disk, files);
    } else {
      PrintPlain(context.Out, files);
    }
    return kExitOk;
  }

  // Whether each text listing is headed by its image's name.
  bool Headed() const { return options_.Images.size() > 1 && !options_.Json; }

 private:
  int ListCbm(Context& context, const std::string& path, const cbm::Disk& disk) {
    if (options_.Deleted) {
      Report(context, path, "a CBM DOS disk: --deleted lists what a CP/M disk's directory keeps of removed files");
      return kExitFailed;
    }
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    if (options_.Json) {
      json_.Clear();
      WriteCbmJson(json_, path, disk, directory);
      context.Out << json_.Text() << '\n';
      return kExitOk;
    }
    if (Headed()) context.Out << path << ":\n";
    PrintCbm(context.Out, disk, directory);
    return kExitOk;
  }

  int ListDeleted(Context& context, const std::string& path, const cpm::Disk& disk) {
    const std::vector<cpm::RemovedFile> removed = cpm::RemovedFiles(disk);
    if (options_.Json) {
      json_.Clear();
      WriteDeletedJson(json_, path, disk, removed);
      context.Out << json_.Text() << '\n';
      return kExitOk;
    }
    if (Headed()) context.Out << path << ":\n";
    PrintDeleted(context.Out, removed);
    return kExitOk;
  }

  const LsOptions& options_;
  volume::ListingReader reader_;
  JsonWriter json_;
};

// The listings of several images are set apart by an empty line.
int RunLs(Context& context, const LsOptions& options) {
  const auto makeWork = [&options]() -> ImageWork {
    auto lister = std::make_shared<Lister>(options);
    return [&options, lister](std::size_t index, Context& image) { return lister->List(image, options.Images[index]); };
  };
  return RunInOrder(context, options.Images.size(), options.Jobs, makeWork, Lister(options).Headed() ? "\n" : "");
}

}  // namespace

Runner DefineLs(CLI::App& command) {
  auto options = std::make_shared<LsOptions>();
  command.add_option("IMAGE", options->Images, ImageKindsText() + " images to list")->required();
  command.add_flag("-l,--long", options->Long,
                   "Add the format and label, user, records, units, attributes, time stamps and passwords, and the "
                   "units used and free");
  command.add_flag("--json", options->Json, "One JSON object per image, one line each");
  command.add_flag("--deleted", options->Deleted,
                   "In place of the files, the removed ones left in the directory: their sizes, whether their units "
                   "are free still, and whether undelete brings them back");
  AddJobsOption(command, options->Jobs);
  return [options](Context& context) { return RunLs(context, *options); };
}

}  // namespace cli
