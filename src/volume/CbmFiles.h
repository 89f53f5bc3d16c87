#pragma once
// A CBM DOS disk's files on the host's side: the patterns a command takes
// for them, the host files get writes them to, and what keeps a file from
// being given out whole.
//
// A pattern is matched, case-insensitively, against the name as a listing
// shows it (cbm::ShownName), or that name, a dot and the file's type
// ("HELLO.SEQ"); "*" stands for any run of characters, "?" for one.
//
// A host file is named "NAME.TYPE": the shown name with "/" and every
// character that has no shown counterpart (shown as "?") replaced by "_",
// "_" for an empty name, then the type ("SEQ", "PRG", ...). Where two files
// would get one host name, the second becomes "NAME_2.TYPE", the next
// "NAME_3.TYPE", in the directory's order.

#include <string>
#include <string_view>
#include <vector>

#include "cbm/Files.h"

namespace volume {

bool CbmPatternMatches(std::string_view pattern, const cbm::File& file);

// The host names of `files`, in their order.
std::vector<std::string> CbmHostNames(const std::vector<const cbm::File*>& files);

// What check finds that keeps `file` from being read whole, one line each:
// its chain breaks off (a link outside the disk or back into the chain)
// before a last block, or it holds a block another chain holds too.
// Empty where the file is whole.
std::vector<std::string> CbmTroubleOf(const cbm::Disk& disk, const std::vector<cbm::Finding>& findings,
                                      const cbm::File& file);

}  // namespace volume
