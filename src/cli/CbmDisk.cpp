/*
 * Chooses files from a CBM DOS directory and words the messages about them. SelectCbm gives out
 * pointers into the caller's file list, and the reporting functions then take one such file, or
 * its shown name, and print through Report. Whether a file was troubled comes back as a bool, so
 * the command can still give out its bytes and exit with a failure.
 */
#include "cli/CbmDisk.h"

#include "cbm/Petscii.h"
#include "cli/Common.h"
#include "text/Text.h"
#include "volume/CbmFiles.h"

namespace cli {

std::string ShownCbm(const cbm::File& file) {
  std::string shown = text::Quoted(cbm::ShownName(file.Name));
  shown += ' ';
  shown += file.Type();
  return shown;
}

std::optional<std::vector<const cbm::File*>> SelectCbm(Context& context, std::string_view image,
                                                       const std::vector<cbm::File>& files,
                                                       const std::vector<std::string>& patterns) {
  std::vector<bool> selected(files.size(), patterns.empty());
  bool allMatched = true;
  for (const std::string& pattern : patterns) {
    bool matched = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!volume::CbmPatternMatches(pattern, files[i])) continue;
      // Flags instead of a list: a file that two patterns match is still chosen once, and the
      // directory's order holds.
      selected[i] = true;
      matched = true;
    }
    if (!matched) {
      Report(context, image, "no file matches \"" + pattern + "\"");
      allMatched = false;
    }
  }
  // Decided only after the loop, so each pattern without a match gets its own line.
  if (!allMatched) return std::nullopt;
  std::vector<const cbm::File*> chosen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The pointers lead into `files`, which must outlive them and not be resized.
    if (selected[i]) chosen.push_back(&files[i]);
  }
  return chosen;
}

bool ReportCbmTrouble(Context& context, std::string_view image, const cbm::Disk& disk,
                      const std::vector<cbm::Finding>& findings, const cbm::File& file, std::string_view what) {
  const std::vector<std::string> trouble = volume::CbmTroubleOf(disk, findings, file);
  for (const std::string& line : trouble) Report(context, image, ShownCbm(file) + ": " + std::string(what) + ": " + line);
  return !trouble.empty();
}

void ReportUnmatched(Context& context, std::string_view image, const std::string& whose,
                     const exchange::Unmatched& missing, std::string_view became) {
  if (missing.Count == 0) return;
  std::vector<std::string> first;
  for (const exchange::Unmatched::Character& c : missing.First) {
    first.push_back(text::Hex(c.Byte) + " at byte " + std::to_string(c.Offset));
  }
  // With a Count of 5 and three characters in First, three are listed and " and more" follows.
  const bool one = missing.Count == 1;
  Report(context, image,
         whose + ": " + std::to_string(missing.Count) + (one ? " character has" : " characters have") +
             " no counterpart and became " + std::string(became) + ": " + text::ListedWithAnd(first) +
             (missing.Count > first.size() ? " and more" : ""));
}

std::string ShownCbmFinding(const cbm::Finding& finding) {
  return finding.Damage ? finding.Text : finding.Text + " (no damage: the drive's validate puts it right)";
}

}  // namespace cli
