#include "cli/Json.h"

#include <algorithm>

namespace cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The piece of UTF-8 at the start of a text: one character, or the bytes
// of an ill-formed piece.
struct Piece {
  std::size_t Length;
  bool WellFormed;
};

// Unicode's table of well-formed byte sequences: a lead byte tells the
// length and the range of the second byte; every further byte is 0x80 to
// 0xBF. Leads C0, C1 and F5 to FF, and a byte 0x80 to 0xBF, begin none.
Piece NextPiece(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == text.size()) return {i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

}  // namespace

std::string_view WellFormedUtf8(std::string_view text, std::string& scratch) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Piece piece = NextPiece(text.substr(at));
    if (!piece.WellFormed) break;
    at += piece.Length;
  }
  if (at == text.size()) return text;
  scratch.assign(text.substr(0, at));
  while (at < text.size()) {
    const Piece piece = NextPiece(text.substr(at));
    scratch.append(piece.WellFormed ? text.substr(at, piece.Length) : kReplacement);
    at += piece.Length;
  }
  return scratch;
}

void JsonText::Grow(std::size_t count) {
  const auto size = static_cast<std::size_t>(end_ - bytes_.get());
  const std::size_t room =
      std::max<std::size_t>({256, 2 * static_cast<std::size_t>(limit_ - bytes_.get()), size + count});
  auto bytes = std::make_unique_for_overwrite<char8_t[]>(room);
  std::copy_n(bytes_.get(), size, bytes.get());
  bytes_ = std::move(bytes);
  end_ = bytes_.get() + size;
  limit_ = bytes_.get() + room;
}

void JsonWriter::Clear() {
  buffer_.Clear();
  writer_.Reset(buffer_);
}

void JsonWriter::Key(std::string_view key) { writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }

void JsonWriter::String(std::string_view text) {
  const std::string_view utf8 = WellFormedUtf8(text, scratch_);
  writer_.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
}

}  // namespace cli
