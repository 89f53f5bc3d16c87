#pragma once
// The name a file takes when it goes from a CBM DOS disk to a CP/M disk,
// and back.
//
// CBM to CP/M, "NAME.TYP":
//   1. The type: where the CBM name ends in a dot and one to three letters
//      or digits after something else ("README.TXT"), those, in capitals;
//      otherwise the CBM file type: PRG, SEQ, USR, REL, DEL.
//   2. The name: of the rest, letters (either case, in either character
//      set's codes) as capitals and digits, in their order; every other
//      character (spaces, punctuation, graphics, the dot) dropped. Cut to
//      8; "FILE" where nothing is left.
// CP/M to CBM: "NAME.TYP" as it stands, in PETSCII: capitals as 0x41-0x5A
// (capitals in the upper-case/graphics set, in which directories are
// listed), digits and punctuation as the same codes; a character PETSCII
// lacks, or one CBM DOS reads as a pattern or separator (* ? , : = "),
// becomes "-". A name without a type has no dot.

#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

// `cbmName` in PETSCII, `typeCode` the entry's type (cbm::FileType's codes).
std::string CpmNameFor(std::string_view cbmName, std::uint8_t typeCode);
// The PETSCII name, at most 12 bytes.
std::string CbmNameFor(std::string_view cpmName);

}  // namespace exchange
