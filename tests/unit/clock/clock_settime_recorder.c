/* Stands in for clock_settime in the JVM tests, preloaded into a child JVM:
 * appends the clock id and the instant it is asked to set to the file named
 * by VOSTREL_CLOCK_RECORD and reports success. It never calls the real
 * function, so a test run with it cannot change the machine's clock. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

__attribute__((visibility("default"))) int clock_settime(clockid_t clock, const struct timespec* ts) {
  const char* path = getenv("VOSTREL_CLOCK_RECORD");
  FILE* record = path != NULL ? fopen(path, "a") : NULL;
  if (record == NULL) {
    errno = EPERM;
    return -1;
  }
  fprintf(record, "%d %lld %ld\n", (int)clock, (long long)ts->tv_sec, (long)ts->tv_nsec);
  fclose(record);
  return 0;
}
