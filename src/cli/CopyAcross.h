#pragma once
// copy between a CBM DOS disk and a CP/M disk, either way (Copy.cpp says
// what copy does).

#include <optional>
#include <string>
#include <vector>

#include "cbm/Disk.h"
#include "cbm/Petscii.h"
#include "cli/Context.h"
#include "cpm/Check.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"

namespace cli {

struct CopyOptions {
  std::string Source;
  std::vector<std::string> Patterns;
  std::string Destination;
  int User = -1;  // -1: each file's own user area
  bool Force = false;
  bool ForceDamaged = false;
  // Across the two file systems only:
  std::string As;    // the one file's name on the destination
  std::string Type;  // SEQ, PRG or USR: the type of the files a CBM DOS disk gets
  bool Text = false;
  std::string CharsetName;  // as --charset names it
  cbm::Charset Charset = cbm::Charset::UpperLower;
};

// The options only a copy across takes, as given; empty where none is.
std::string AcrossOptionsGiven(const CopyOptions& options);

// From a CBM DOS disk onto the CP/M disk at options.Destination.
int CopyFromCbm(Context& context, const CopyOptions& options, const cbm::Disk& source);
// From a CP/M disk onto the CBM DOS disk at options.Destination.
int CopyToCbm(Context& context, const CopyOptions& options, const cpm::Disk& source);

// The files the patterns choose on a CP/M disk (every file without
// patterns), or nothing once Select has said why not.
std::optional<std::vector<const cpm::File*>> ChosenCpm(Context& context, const std::string& image,
                                                       const std::vector<cpm::File>& files,
                                                       const std::vector<std::string>& patterns);

// A CP/M file's bytes at its exact size, or nothing once it is reported
// as not held whole (damage, units outside the data area).
std::optional<std::vector<std::uint8_t>> WholeBytes(Context& context, const std::string& image,
                                                    const cpm::Disk& disk, const std::vector<cpm::Finding>& findings,
                                                    const cpm::File& file);

}  // namespace cli
