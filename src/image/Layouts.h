#pragma once
// The registry of layouts: every layout of a CP/M file system on a
// Commodore disk image that the file system knows, one DiskFormat each,
// side by side in Layouts.cpp. Everything that differs between them is in
// their values; the file system, the commands and the fuzz target take
// them from here and ask none of them for its name. Beside the registry,
// the questions asked of it: a layout by its name, the layout of an
// image's bytes, the longest image any layout takes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/Format.h"

namespace image {

// Every layout, in the order an image's layout is looked for: the first
// whose sizes and Tell take an image is its layout.
std::span<const DiskFormat* const> Layouts();

// C64 CP/M 2.2 on a 1541 disk (D64), the window's layout.
const DiskFormat& C64Format();

// An image that no layout takes: the message says what was found and
// what would have been taken.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The layout of `image`, told from its bytes by the registry's layouts
// in their order: the first that has the image's size and whose Tell
// takes the bytes of its TellPiece (and TellHeader those of its
// HeaderPiece, where it has one). Throws ImageError for a size no layout
// has, and for an image that the layouts of its size refuse: the message
// says what was found and how --format reads it anyway.
const DiskFormat& DetectFormat(std::span<const std::uint8_t> image);

// Where DetectFormat finds the TellPiece (or the HeaderPiece) of a layout
// that has the image's size, for an image read piece by piece: its bytes,
// fewer where the image ends within it. Asked only of the layouts
// detection tries, in their order; `piece` is the layout's TellPiece or
// its HeaderPiece.
using TellPieceSource =
    std::function<std::span<const std::uint8_t>(const DiskFormat& layout, const ImagePiece& piece)>;
// The pieces as `start`, an image's first bytes, holds them: fewer
// bytes where it ends within one. Valid while `start` is.
TellPieceSource TellPiecesIn(std::span<const std::uint8_t> start);
// The same as DetectFormat above for an image of `size` bytes.
const DiskFormat& DetectFormat(std::uint64_t size, const TellPieceSource& tellPiece);
// The layout of an image of `size` bytes: `forced` where it is not null,
// else the one DetectFormat finds. Throws ImageError, also when the layout
// does not take the size.
const DiskFormat& FormatOf(std::uint64_t size, const TellPieceSource& tellPiece, const DiskFormat* forced);
// Throws ImageError when `format` has no image of `size` bytes.
void RequireSize(const DiskFormat& format, std::uint64_t size);
// The refusal of an image of `size` bytes, a size no layout has: it names
// the sizes of every kind of image.
ImageError NoLayoutOfSize(std::uint64_t size);

// Why an image file whose name says it is of `kind` ("D81") cannot be one
// of `size` bytes: a size none of that kind's layouts has, though another
// layout's (a D81 image being written can be as long as a D64 image for a
// moment). Nothing where one of them has it, where no layout's images are
// of that kind, or where no layout at all has the size.
std::optional<std::string> KindSizeProblem(std::string_view kind, std::uint64_t size);

// The layout of that name ("c64", "c128", ...), or nothing.
const DiskFormat* FindFormat(std::string_view name);
// The names of every layout, in the order detection tries them.
std::vector<std::string> FormatNames();
// The kinds of image files of the layouts ("D64", ...), each once, in the
// same order.
std::vector<std::string> ImageKinds();

// The longest image any layout takes: a reader need read no further to
// know that a file is too long.
std::size_t LongestImage();

}  // namespace image
