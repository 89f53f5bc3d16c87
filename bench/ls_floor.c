/* The floor of listing a collection of images: for each image named on the
 * command line, open it, read the 2,304 bytes a listing needs, and close
 * it. Those are the image's first sector (track 1, sector 0: the boot mark
 * lies at bytes 10 to 13) and its eight directory sectors (track 3,
 * sectors 0 to 7: 64 entries of 32 bytes). Nothing is parsed and nothing
 * is printed; an image that cannot be read ends the run with status 1. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum {
  kSectorSize = 256,
  kDirectoryOffset = 2 * 21 * kSectorSize, /* tracks 1 and 2, 21 sectors each */
  kDirectoryBytes = 8 * kSectorSize,
};

int main(int argc, char** argv) {
  unsigned char bytes[kSectorSize + kDirectoryBytes];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0 || pread(fd, bytes, kSectorSize, 0) != kSectorSize ||
        pread(fd, bytes + kSectorSize, kDirectoryBytes, kDirectoryOffset) != kDirectoryBytes || close(fd) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
