#pragma once
// Small text helpers the command-line tests share.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

inline std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The lines of `text` without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "2026-12-22T09:21" (as ls --json writes a stamp) of the host's local
// time, in seconds since 1970.
inline std::time_t LocalSeconds(const std::string& iso) {
  std::tm local{};
  std::istringstream in(iso);
  in >> std::get_time(&local, "%Y-%m-%dT%H:%M");
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace testing_support
