/* The floor of listing a collection of images: for each image named on the
 * command line, open it, read the 2,304 bytes a listing needs, and close
 * it. Those are the image's first sector (track 1, sector 0: the boot mark
 * lies at bytes 10 to 13) and its eight directory sectors (track 3,
 * sectors 0 to 7: 64 entries of 32 bytes). Nothing is parsed and nothing
 * is printed; an image that cannot be read ends the run with status 1.
 *
 * With -j N first, N threads share the images, each taking every Nth: what
 * the host's files give to several threads of one process at once. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
  kSectorSize = 256,
  kDirectoryOffset = 2 * 21 * kSectorSize, /* tracks 1 and 2, 21 sectors each */
  kDirectoryBytes = 8 * kSectorSize,
  kMostThreads = 64,
};

static char** images;
static int imageCount;
static int threadCount = 1;

static void* ReadImages(void* first) {
  unsigned char bytes[kSectorSize + kDirectoryBytes];
  for (int i = (int)(long)first; i < imageCount; i += threadCount) {
    const int fd = open(images[i], O_RDONLY);
    if (fd < 0 || pread(fd, bytes, kSectorSize, 0) != kSectorSize ||
        pread(fd, bytes + kSectorSize, kDirectoryBytes, kDirectoryOffset) != kDirectoryBytes || close(fd) != 0) {
      perror(images[i]);
      exit(1);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  images = argv + 1;
  imageCount = argc - 1;
  if (imageCount >= 2 && strcmp(images[0], "-j") == 0) {
    threadCount = atoi(images[1]);
    if (threadCount < 1 || threadCount > kMostThreads) return 2;
    images += 2;
    imageCount -= 2;
  }
  pthread_t threads[kMostThreads];
  for (long t = 1; t < threadCount; ++t) {
    if (pthread_create(&threads[t], NULL, ReadImages, (void*)t) != 0) return 1;
  }
  ReadImages(NULL);
  for (long t = 1; t < threadCount; ++t) pthread_join(threads[t], NULL);
  return 0;
}
