/*
 * Joins what is wrong with a file into one line and reports it under the file's name, staying
 * silent for a file without trouble.
 */
#include "cli/Trouble.h"

#include "cli/Common.h"

namespace cli {

std::string TroubleText(const cpm::FileTrouble& trouble) {
  std::string text;
  // The prefix goes before the first damage only: damages A and B give "damage: A; B".
  for (const std::string& damage : trouble.Damage) text += (text.empty() ? "damage: " : "; ") + damage;
  if (!trouble.Unreadable.empty()) {
    text += (text.empty() ? "" : "; ") + std::string("the drive could not read ") +
            cpm::UnreadableText(trouble.Unreadable);
  }
  return text;
}

bool ReportTrouble(Context& context, std::string_view image, const cpm::File& file, const cpm::FileTrouble& trouble,
                   std::string_view what) {
  if (!trouble.Any()) return false;
  Report(context, image, Shown(file) + ": " + std::string(what) + ": " + TroubleText(trouble));
  return true;
}

}  // namespace cli
