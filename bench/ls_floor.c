/* The floor of listing a collection of images: for each image named on the
 * command line, open it, read the bytes a listing needs with the positioned
 * reads `morvak-cli ls` makes, and close it. Nothing is parsed and nothing
 * is printed; an image that cannot be read ends the run with status 1.
 *
 * Of a C64 CP/M disk (D64) those are 2,304 bytes: the image's first sector
 * (track 1, sector 0: the boot mark lies at bytes 10 to 13) and its eight
 * directory sectors (track 3, sectors 0 to 7: 64 entries of 32 bytes).
 * With --d81 first, of a C128 CP/M disk of a 1581 (D81) 4,616 bytes: the
 * first sector, read before the size tells the layout; the directory, the
 * image's first 4 KB (128 entries); and the CBM DOS header on track 40,
 * sector 0, which tells the layout, with the auto-boot flag at byte 7 of
 * sector 1 beside it.
 *
 * With -j N, N threads share the images, each taking every Nth: what the
 * host's files give to several threads of one process at once. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
  kSectorSize = 256,
  kMostThreads = 64,
  kMostReads = 3,
  kMostBytes = 256 + 4096 + 264,
};

struct Read {
  off_t Offset;
  size_t Count;
};

/* The first sector, then track 3 (after tracks 1 and 2 of 21 sectors). */
static const struct Read kD64Reads[] = {{0, kSectorSize}, {2 * 21 * kSectorSize, 8 * kSectorSize}};
/* The first sector, the directory, then the header on track 40 (after 39
 * tracks of 40 sectors) as far as the auto-boot flag. */
static const struct Read kD81Reads[] = {
    {0, kSectorSize}, {0, 16 * kSectorSize}, {39 * 40 * kSectorSize, kSectorSize + 8}};

static const struct Read* reads = kD64Reads;
static int readCount = 2;
static char** images;
static int imageCount;
static int threadCount = 1;

static void* ReadImages(void* first) {
  unsigned char bytes[kMostBytes];
  for (int i = (int)(long)first; i < imageCount; i += threadCount) {
    const int fd = open(images[i], O_RDONLY);
    int failed = fd < 0;
    size_t at = 0;
    for (int r = 0; r < readCount && !failed; ++r) {
      failed = pread(fd, bytes + at, reads[r].Count, reads[r].Offset) != (ssize_t)reads[r].Count;
      at += reads[r].Count;
    }
    if (failed || close(fd) != 0) {
      perror(images[i]);
      exit(1);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  images = argv + 1;
  imageCount = argc - 1;
  for (;;) {
    if (imageCount >= 1 && strcmp(images[0], "--d81") == 0) {
      reads = kD81Reads;
      readCount = kMostReads;
      images += 1;
      imageCount -= 1;
    } else if (imageCount >= 2 && strcmp(images[0], "-j") == 0) {
      threadCount = atoi(images[1]);
      if (threadCount < 1 || threadCount > kMostThreads) return 2;
      images += 2;
      imageCount -= 2;
    } else {
      break;
    }
  }
  pthread_t threads[kMostThreads];
  for (long t = 1; t < threadCount; ++t) {
    if (pthread_create(&threads[t], NULL, ReadImages, (void*)t) != 0) return 1;
  }
  ReadImages(NULL);
  for (long t = 1; t < threadCount; ++t) pthread_join(threads[t], NULL);
  return 0;
}
