// Writes the sample image that the real-window test picks and shows:
// make_sample_image PATH
#include <cstdio>

#include "ImageBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_image PATH\n");
    return 2;
  }
  testing_support::ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  builder.SetEntry(1, {0, "BIG", "DAT", 0, 128, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  builder.SetEntry(2, {0, "BIG", "DAT", 1, 40, {20, 21, 22, 23, 24}});
  builder.SetEntry(3, {0, "README", "TXT", 0, 3, {25}});
  builder.WriteTo(argv[1]);
  return 0;
}
