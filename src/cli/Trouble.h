#pragma once
// What the commands that give files out say of a file that the image does
// not hold whole: damage that check finds in its entries, sectors of its
// data that the drive could not read.

#include <string>
#include <string_view>

#include "cli/Context.h"
#include "cpm/Check.h"
#include "cpm/Files.h"

namespace cli {

// "damage: extents 0 to 7 are missing; the drive could not read track 3,
// sector 4 (unit 12: 23 data checksum)": the trouble as one message says it.
std::string TroubleText(const cpm::FileTrouble& trouble);

// Reports the trouble of `file`, if it has any, as "NAME: `what`: the
// trouble"; returns whether it had any.
bool ReportTrouble(Context& context, std::string_view image, const cpm::File& file, const cpm::FileTrouble& trouble,
                   std::string_view what);

}  // namespace cli
