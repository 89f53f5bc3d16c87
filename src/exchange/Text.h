#pragma once
// Text between a CBM DOS disk and a CP/M disk, each in its own form:
//   PETSCII text  its characters in one of the C64's two sets
//                 (cbm/Petscii.h), a CR at the end of each line, no end
//                 mark: the file ends with its last block;
//   CP/M text     ASCII, CR LF at the end of each line, a ^Z (0x1A) after
//                 the last, and the rest of the last 128-byte record
//                 filled with ^Z, as CP/M's own programs end a text file.
// From CP/M text, a lone LF or CR ends a line too, and the ^Z and whatever
// follows it are dropped. A character without a counterpart in the other
// code becomes "?" (an ASCII lower-case letter, written for the
// upper-case/graphics set, becomes its capital), and is reported: never
// dropped without a word. Plain text (letters, digits, the punctuation
// both codes share, line ends) goes across and back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cbm/Petscii.h"

namespace exchange {

inline constexpr std::size_t kCpmRecord = 128;

// Characters without a counterpart: how many, and the first few with
// their places in the input.
struct Unmatched {
  static constexpr std::size_t kFirstKept = 5;
  struct Character {
    std::size_t Offset;
    std::uint8_t Byte;
    bool operator==(const Character&) const = default;
  };
  std::size_t Count = 0;
  std::vector<Character> First;  // at most kFirstKept

  void Add(std::size_t offset, std::uint8_t byte);
};

struct Converted {
  std::vector<std::uint8_t> Bytes;
  Unmatched Missing;
};

Converted PetsciiToCpmText(std::span<const std::uint8_t> petscii, cbm::Charset charset);
// PETSCII text as the host's text: LF at the end of each line, no end mark.
Converted PetsciiToHostText(std::span<const std::uint8_t> petscii, cbm::Charset charset);
Converted CpmTextToPetscii(std::span<const std::uint8_t> cpmText, cbm::Charset charset);

}  // namespace exchange
