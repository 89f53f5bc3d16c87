#pragma once
// What the commands share: reading an image, reporting a failure, showing
// names, and the patterns on the command line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"

namespace CLI {
class Validator;
}

namespace cli {

// "morvak-cli: IMAGE: what" on standard error.
void Report(Context& context, std::string_view image, std::string_view what);

// The image at `path` in the layout --format asks for or the image shows,
// or nothing once Report has said why not: the system's text when it
// cannot be read, or why no layout takes it.
std::optional<cpm::Disk> LoadDisk(Context& context, const std::string& path);
// The same without a report: the disk, or nothing and in `problem` what
// Report would have said.
std::optional<cpm::Disk> ReadDisk(Context& context, const std::string& path, std::string& problem);
// The disk in the bytes of the image at `path`, or nothing once Report has
// said what is wrong with them.
std::optional<cpm::Disk> DiskFromBytes(Context& context, const std::string& path, std::vector<std::uint8_t> bytes);

// The host's local time now as CP/M 3 stamps it.
image::Stamp NowStamp();
// The host's local time at `time` (seconds since 1970) as CP/M 3 stamps
// it, to the minute; and the time a stamp's local time stands for.
image::Stamp StampOfTime(std::int64_t time);
std::int64_t TimeOfStamp(image::Stamp stamp);

// As LoadDisk, for a command that needs only the directory and the boot mark:
// only the image's first bytes are read, which over a folder of thousands
// of images is most of the time a listing takes.
std::optional<cpm::Disk> LoadDirectory(Context& context, const std::string& path);

// "0:NAME.TYP" as a terminal shows it.
std::string Shown(const cpm::File& file);

// Reports the units of `file` that lie outside the data area and were read
// as zeros, if there are any; returns whether there were.
bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file, const std::vector<int>& units);

// Takes a command-line argument that must be a pattern; a bad one is a
// usage error with the reason.
const CLI::Validator& PatternArgument();
// The same for a name a file is to be given, NAME.TYP, and for one file
// named with its user area, [U:]NAME.TYP.
const CLI::Validator& NameArgument();
const CLI::Validator& QualifiedNameArgument();

// The files any of `patterns` selects, in file order, each once; a
// pattern that selects nothing is reported, and then nothing is returned.
std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns);

}  // namespace cli
