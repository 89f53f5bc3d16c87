/* Runs a program and writes its peak resident size, in KiB, into a file.
 *
 *   morvak_peak_rss REPORT PROGRAM [ARGUMENT...]
 *
 * The system counts a started program's peak from the memory of the
 * process that started it: a program started from the benchmark would be
 * charged the benchmark's own size. Started from this small process, it is
 * charged at most this one's. Ends with the program's exit status, or 127
 * when it could not be started or did not end normally. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REPORT PROGRAM [ARGUMENT...]\n", argv[0]);
    return 127;
  }
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) return 127;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return 127;
  FILE* report = fopen(argv[1], "w");
  if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) return 127;
  return WEXITSTATUS(status);
}
