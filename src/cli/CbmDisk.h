#pragma once
// What the commands that read a CBM DOS disk share: its files chosen by
// patterns, shown in messages, and what is said of a file that is not
// whole or of text characters without a counterpart.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cli/Context.h"
#include "exchange/Text.h"

namespace cli {

// "\"NAME\" SEQ" as messages name a file.
std::string ShownCbm(const cbm::File& file);

// The files any of `patterns` selects (volume/CbmFiles.h), in the
// directory's order, each once; every file without patterns. A pattern
// that selects nothing is reported, and then nothing is returned.
std::optional<std::vector<const cbm::File*>> SelectCbm(Context& context, std::string_view image,
                                                       const std::vector<cbm::File>& files,
                                                       const std::vector<std::string>& patterns);

// Reports what keeps `file` from being read whole, if anything does, as
// "\"NAME\" SEQ: `what`: the finding"; returns whether anything did.
bool ReportCbmTrouble(Context& context, std::string_view image, const cbm::Disk& disk,
                      const std::vector<cbm::Finding>& findings, const cbm::File& file, std::string_view what);

// Reports the characters of `whose` text that have no counterpart, if
// there are any: how many, and the first few with their places and codes.
void ReportUnmatched(Context& context, std::string_view image, const std::string& whose,
                     const exchange::Unmatched& missing, std::string_view became);

// The line of check for a finding, as ShownFinding says a CP/M one.
std::string ShownCbmFinding(const cbm::Finding& finding);

}  // namespace cli
