/*
 * Translates a copier's error code into the number and wording of the drive's DOS, both through
 * one table searched in order.
 */
#include "image/ErrorBytes.h"

#include <array>
#include <string_view>

namespace image {

namespace {

struct DriveError {
  std::uint8_t Code;
  int Number;
  std::string_view Text;
};

// The codes copiers write and the errors of the 1541's DOS they stand for.
constexpr std::array<DriveError, 11> kDriveErrors{{
    {2, 20, "header not found"},
    {3, 21, "no sync"},
    {4, 22, "data not found"},
    {5, 23, "data checksum"},
    {6, 24, "write verify on format"},
    {7, 25, "write verify"},
    {8, 26, "write protect"},
    {9, 27, "header checksum"},
    {10, 28, "data too long"},
    {11, 29, "disk ID mismatch"},
    {15, 74, "drive not ready"},
}};

// The pointer leads into a constant table and stays valid for the whole run; null means the code
// is not listed.
const DriveError* Find(std::uint8_t code) {
  for (const DriveError& error : kDriveErrors) {
    if (error.Code == code) return &error;
  }
  return nullptr;
}

}  // namespace

std::optional<int> DriveErrorNumber(std::uint8_t code) {
  const DriveError* error = Find(code);
  return error != nullptr ? std::optional(error->Number) : std::nullopt;
}

// Code 5 gives "23 data checksum", while a code outside the table, such as 1, gives "error code
// 1".
std::string DriveErrorText(std::uint8_t code) {
  const DriveError* error = Find(code);
  if (error == nullptr) return "error code " + std::to_string(code);
  return std::to_string(error->Number) + " " + std::string(error->Text);
}

}  // namespace image
