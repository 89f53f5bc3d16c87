#pragma once
// The reader's listing text split back into its lines. Every line must end
// in CR LF; text after the last CR LF comes back as a line of its own,
// marked, so that a missing line end fails the comparison.

#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> ListingLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  if (from < text.size()) lines.push_back("<no CR LF after> " + text.substr(from));
  return lines;
}

}  // namespace testing_support
