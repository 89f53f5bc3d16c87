#pragma once
// CP/M text and host text. A CP/M text file ends its lines with CR LF and
// its text with 0x1A (the bytes after it only fill the last record); the
// host's lines end with LF.

#include <cstdint>
#include <span>
#include <vector>

#include "cpm/Files.h"

namespace cpm {

inline constexpr std::uint8_t kEndOfText = 0x1A;

// CP/M text to host text, fed piece by piece: stops at the first 0x1A and
// turns each CR LF into LF, as cpmtools' text mode does. A CR that no LF
// follows stays as it is (cpmtools 2.23 drops the byte after it).
class TextDecoder {
 public:
  // Appends the host text of `bytes` to `out`; nothing after the end mark.
  void Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  // Appends what is held back: a CR that ended the input.
  void Finish(std::vector<std::uint8_t>& out);

 private:
  bool heldCr_ = false;
  bool ended_ = false;
};

// Host text to CP/M text, as cpmtools' text mode writes it: each LF that
// no CR comes before becomes CR LF, and one 0x1A ends the text. (cpmtools
// 2.23 turns a CR LF into CR CR LF; here a CR LF stays as it is.)
std::vector<std::uint8_t> EncodeText(std::span<const std::uint8_t> text);

// ReadFile, the bytes turned into host text by a TextDecoder on the way.
std::vector<int> ReadTextFile(const Disk& disk, const File& file, const ByteSink& sink);

}  // namespace cpm
