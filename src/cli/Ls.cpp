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
//
// With several images each text listing is headed "IMAGE:" and followed by
// an empty line, as `ls` does with several folders.
#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Cpm3.h"
#include "text/Text.h"

namespace cli {

namespace {

struct LsOptions {
  std::vector<std::string> Images;
  bool Long = false;
  bool Json = false;
};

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

void PrintLong(std::ostream& out, const cpm::Disk& disk, const std::vector<cpm::File>& files) {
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
                    std::to_string(file.Records), std::to_string(file.Units.size()), Attributes(file), stamps)
        << '\n';
  }
  for (const cpm::Password& password : cpm::Passwords(disk)) {
    out << "Password entry " << password.Slot << " for " << cpm::Printable(password.Name.Qualified()) << ", protection "
        << password.Protection() << '\n';
  }
  const cpm::UnitUsage usage = cpm::CountUnits(disk);
  out << usage.Used << " units used, " << usage.Free << " free; "
      << (disk.HasBootMark() ? "boot mark present" : "no boot mark") << '\n';
}

// The protection of each file that has a password entry.
std::map<cpm::FileName, std::string> Protections(const std::vector<cpm::Password>& passwords) {
  std::map<cpm::FileName, std::string> protections;
  for (const cpm::Password& password : passwords) protections.emplace(password.Name, password.Protection());
  return protections;
}

// An object for `keys` keys, kept in the order they are put in, as a
// reader expects them. Its room is made at once: the ordered object is a
// vector of pairs with constant keys, which on growing copies every value
// it holds, the lists of files and units with them.
nlohmann::ordered_json Object(std::size_t keys) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json.get_ref<nlohmann::ordered_json::object_t&>().reserve(keys);
  return json;
}

// Each value is put in place, not built in an initializer list, which
// copies every value once more: over thousands of images, the JSON is most
// of what a listing costs beyond reading. `first` names the first stamp:
// "created" or "accessed", as the disk's label says.
nlohmann::ordered_json Json(const cpm::File& file, const char* first,
                            const std::map<cpm::FileName, std::string>& protections) {
  nlohmann::ordered_json json = Object(11);
  json["user"] = file.Name.User;
  json["name"] = file.Name.Name();
  json["size"] = file.Size;
  json["records"] = file.Records;
  json["units"] = file.Units;
  json["readOnly"] = file.ReadOnly;
  json["system"] = file.System;
  json["archived"] = file.Archived;
  if (file.FirstStamp) json[first] = cpm::Iso8601(*file.FirstStamp);
  if (file.UpdateStamp) json["updated"] = cpm::Iso8601(*file.UpdateStamp);
  if (const auto protection = protections.find(file.Name); protection != protections.end()) {
    json["password"] = protection->second;
  }
  return json;
}

nlohmann::ordered_json Json(const std::string& path, const cpm::Disk& disk, const std::vector<cpm::File>& files) {
  const image::CpmParameters& p = disk.Parameters();
  const std::optional<cpm::Label> label = cpm::FindLabel(disk);
  const std::vector<cpm::Password> passwords = cpm::Passwords(disk);
  const std::map<cpm::FileName, std::string> protections = Protections(passwords);
  const char* const first = label && label->AccessStamps() ? "accessed" : "created";

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.get_ref<nlohmann::ordered_json::array_t&>().reserve(files.size());
  for (const cpm::File& file : files) list.push_back(Json(file, first, protections));
  nlohmann::ordered_json json = Object(11);
  json["image"] = path;
  json["format"] = p.Name;
  json["unitSize"] = p.UnitSize;
  json["unitCount"] = p.DataUnits();
  if (label) json["label"] = label->Name;
  json["files"] = std::move(list);
  if (p.Cpm3) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const cpm::Password& password : passwords) {
      nlohmann::ordered_json entry = Object(4);
      entry["user"] = password.Name.User;
      entry["name"] = password.Name.Name();
      entry["protection"] = password.Protection();
      entry["slot"] = password.Slot;
      entries.push_back(std::move(entry));
    }
    json["passwords"] = std::move(entries);
  }
  const cpm::UnitUsage usage = cpm::CountUnits(disk);
  json["usedUnits"] = usage.Used;
  json["freeUnits"] = usage.Free;
  json["bootMark"] = disk.HasBootMark();
  return json;
}

int RunLs(Context& context, const LsOptions& options) {
  int status = kExitOk;
  const bool headed = options.Images.size() > 1 && !options.Json;
  bool first = true;
  for (const std::string& path : options.Images) {
    const std::optional<cpm::Disk> disk = LoadDirectory(context, path);
    if (!disk) {
      status = kExitFailed;
      continue;
    }
    const std::vector<cpm::File> files = cpm::Files(*disk);
    if (options.Json) {
      // A path that is not UTF-8 is shown with replacement characters
      // rather than failing the listing.
      context.Out << Json(path, *disk, files).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
      continue;
    }
    if (headed) context.Out << (first ? "" : "\n") << path << ":\n";
    first = false;
    if (options.Long) {
      PrintLong(context.Out, *disk, files);
    } else {
      PrintPlain(context.Out, files);
    }
  }
  return status;
}

}  // namespace

Runner DefineLs(CLI::App& command) {
  auto options = std::make_shared<LsOptions>();
  command.add_option("IMAGE", options->Images, ImageKindsText() + " images to list")->required();
  command.add_flag("-l,--long", options->Long,
                   "Add the format and label, user, records, units, attributes, time stamps and passwords, and the "
                   "units used and free");
  command.add_flag("--json", options->Json, "One JSON object per image, one line each");
  return [options](Context& context) { return RunLs(context, *options); };
}

}  // namespace cli
