// dump: a unit (UnitSize bytes, in CP/M's order of its sectors) or one
// sector of the image (256 bytes) as a hex dump: 16 bytes a line, the
// offset from the start of the unit or sector in four hex digits, the bytes
// in two groups of eight, and the printable ones between bars ("." for the
// others), as `hexdump -C` shows them. A sector of an image with error
// bytes is followed by a line with its error byte and what it means.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "image/ErrorBytes.h"
#include "text/Text.h"

namespace cli {

namespace {

// Each number stays -1 until its option is given. The checks in DefineDump let no negative number
// in, so RunDump takes a Unit of 0 or more to mean that --unit was used, and otherwise goes by
// Track and Sector.
struct DumpOptions {
  std::string Image;
  int Unit = -1;
  int Track = -1;
  int Sector = -1;
};

constexpr int kBytesPerLine = 16;

// Appends exactly `digits` digits, highest first, with leading zeros; higher bits of `value` are
// dropped. For 0x1A and 2 digits the shifts are 4 and 0, which gives "1a".
void Hex(std::string& out, unsigned value, int digits) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void PrintDump(std::ostream& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    // The last line may be short: of 20 bytes, the second line starts at 16 and holds 4. Without
    // the minimum, subspan would reach past the end.
    const auto line = bytes.subspan(start, std::min<std::size_t>(kBytesPerLine, bytes.size() - start));
    std::string text;
    Hex(text, static_cast<unsigned>(start), 4);
    text += ' ';
    // Runs over all 16 columns even on a short line, padding with blanks, so that the bar stays in
    // the same column.
    for (std::size_t i = 0; i < kBytesPerLine; ++i) {
      text += i == kBytesPerLine / 2 ? "  " : " ";
      if (i < line.size()) {
        Hex(text, line[i], 2);
      } else {
        text += "  ";
      }
    }
    text += "  |";
    for (const std::uint8_t byte : line) text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    out << text << "|\n";
  }
}

int RunDump(Context& context, const DumpOptions& options) {
  const std::optional<cpm::Disk> disk = LoadDisk(context, options.Image);
  if (!disk) return kExitFailed;
  if (options.Unit >= 0) {
    const int units = disk->Parameters().UnitCount;
    if (options.Unit >= units) {
      Report(context, options.Image,
             "there is no unit " + std::to_string(options.Unit) + ": units are 0 to " + std::to_string(units - 1));
      return kExitFailed;
    }
    PrintDump(context.Out, disk->Unit(options.Unit));
    return kExitOk;
  }
  const auto sector = disk->Sector(options.Track, options.Sector);
  if (!sector) {
    const int tracks = disk->ImageTracks();
    const bool trackThere = options.Track >= 1 && options.Track <= tracks;
    Report(context, options.Image,
           trackThere ? "track " + std::to_string(options.Track) + " has sectors 0 to " +
                            std::to_string(disk->SectorsOnTrack(options.Track) - 1)
                      : "there is no track " + std::to_string(options.Track) + ": this image has tracks 1 to " +
                            std::to_string(tracks));
    return kExitFailed;
  }
  PrintDump(context.Out, *sector);
  // An image with error bytes says how the drive fared with this sector.
  if (disk->HasErrorBytes()) {
    const std::uint8_t code = disk->ErrorCodeOf(options.Track, options.Sector);
    context.Out << "error byte " << text::Hex(code)
                << (image::IsReadCode(code) ? ": the drive read this sector"
                                            : ": the drive could not read this sector (" + image::DriveErrorText(code) + ")")
                << '\n';
  }
  return kExitOk;
}

}  // namespace

Runner DefineDump(CLI::App& command) {
  // Shared because the options write into it during parsing and the returned runner reads it after
  // this function has ended.
  auto options = std::make_shared<DumpOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  // These are counts: units and sectors start at 0, so their last number is one less, while tracks
  // start at 1.
  const Largest largest = LargestOfAnyLayout();
  CLI::Option* unit = command.add_option("--unit", options->Unit, "An allocation unit, 0 being the directory's first")
                          ->check(WholeNumberIn(0, largest.Units - 1, "units of any layout"));
  CLI::Option* track = command.add_option("--track", options->Track, "A track of the image, from 1")
                           ->check(WholeNumberIn(1, largest.Tracks, "tracks of any image"));
  CLI::Option* sector = command.add_option("--sector", options->Sector, "A sector of that track, from 0")
                            ->check(WholeNumberIn(0, largest.Sectors - 1, "sectors of a track of any image"));
  track->needs(sector);
  sector->needs(track);
  unit->excludes(track);
  unit->excludes(sector);
  // Testing --track covers the pair, since neither --track nor --sector is accepted without the
  // other.
  command.parse_complete_callback([unit, track] {
    if (unit->count() == 0 && track->count() == 0) throw CLI::RequiredError("--unit N or --track T --sector S");
  });
  return [options](Context& context) { return RunDump(context, *options); };
}

}  // namespace cli
