#pragma once
// What the commands share: reading an image, reporting a failure, showing
// names, and the patterns on the command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Context.h"
#include "cpm/Check.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "volume/EitherDisk.h"
#include "volume/Loading.h"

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
// The same for a command that needs only the image's directory and boot
// mark, read through `reader` (volume::ListingReader).
std::optional<cpm::Disk> LoadListing(Context& context, volume::ListingReader& reader, const std::string& path);

// The same for the commands that read a CBM DOS disk as what it is too
// (volume/EitherDisk.h).
std::optional<volume::EitherDisk> LoadEither(Context& context, const std::string& path);
std::optional<volume::EitherDisk> LoadEitherListing(Context& context, volume::ListingReader& reader,
                                                    const std::string& path);

// "D64, D71 or D81": the kinds of image file of the layouts, as help texts
// name them.
std::string ImageKindsText();

// A line of check: the finding's text, and for one that is no damage
// (cpm::Finding::Damage) what that means for a change.
std::string ShownFinding(const cpm::Finding& finding);

// "0:NAME.TYP" as a terminal shows it.
std::string Shown(const cpm::File& file);

// Reports the units of `file` that lie outside the data area and were read
// as zeros, if there are any; returns whether there were.
bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file, const std::vector<int>& units);

// The most units, tracks and sectors on a track that any layout's images have.
struct Largest {
  int Units = 0;
  int Tracks = 0;
  int Sectors = 0;
};
Largest LargestOfAnyLayout();

// Takes a whole number from `first` on; below it, beyond any number a
// command counts with, or for no whole number, a usage error that names the
// range any image may have, `first` to `last`, in whole numbers, and what it
// is the range of (`what`: "units of any layout"). A number above `last`
// that a command can count with is left to the command, which says what the
// image at hand has once it is read.
CLI::Validator WholeNumberIn(int first, int last, const std::string& what);

// Takes a command-line argument that must be a pattern: of a CP/M disk's
// names, or of a CBM DOS disk's (up to 21 printable characters without
// ":", volume/CbmFiles.h), which the command tells apart once it has read
// the image; a bad one is a usage error with the reason.
const CLI::Validator& PatternArgument();
// The same for a command that takes CP/M disks only.
const CLI::Validator& CpmPatternArgument();
// The same for a name a file is to be given, NAME.TYP, and for one file
// named with its user area, [U:]NAME.TYP.
const CLI::Validator& NameArgument();
const CLI::Validator& QualifiedNameArgument();
// [U:]NAME.TYP that a file is to be given: volume::NewNameProblem finds nothing in NAME.TYP.
const CLI::Validator& NewQualifiedNameArgument();

// The files any of `patterns` selects, in file order, each once; a
// pattern that selects nothing is reported, and then nothing is returned.
// A pattern that only a CBM DOS disk's names take is reported as the
// usage error it is on a CP/M disk (SelectFailureStatus).
std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns);

// Whether Select refused a pattern as no CP/M pattern at all: the
// command's exit status is then that of a usage error.
int SelectFailureStatus(const std::vector<std::string>& patterns);

}  // namespace cli
