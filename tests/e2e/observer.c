/* Loaded into a native program by LD_PRELOAD, it shows the end-to-end tests
 * what a run does between its start and its exit code:
 *
 *   E2E_CLOCK=<seconds>.<millis>  the wall clock reads this fixed time;
 *   E2E_EVENTS=<file>             each wait is appended as "sleep <ms>";
 *   E2E_LOCK=<file>               and, with E2E_EVENTS, each copy of a file
 *                                 across file systems (its last-write time is
 *                                 set) and each deletion of a file whose path
 *                                 starts with E2E_WATCH is appended as
 *                                 "copy held" / "delete free" ..., telling
 *                                 whether another open of E2E_LOCK could take
 *                                 its lock at that moment.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void Append(const char* what, const char* detail) {
  const char* events = getenv("E2E_EVENTS");
  if (!events) return;
  FILE* file = fopen(events, "a");
  if (!file) return;
  fprintf(file, "%s %s\n", what, detail);
  fclose(file);
}

/* "held" when the lock file is locked through another open of it. */
static const char* LockState(void) {
  const char* lock = getenv("E2E_LOCK");
  if (!lock) return "unknown";
  int fd = open(lock, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "free";
  const char* state = "held";
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    state = "free";
    flock(fd, LOCK_UN);
  }
  close(fd);
  return state;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*next)(clockid_t, struct timespec*);
  const char* fixed = getenv("E2E_CLOCK");
  if (fixed && clock == CLOCK_REALTIME) {
    char* millis = NULL;
    now->tv_sec = (time_t)strtoll(fixed, &millis, 10);
    now->tv_nsec = (*millis == '.' ? strtol(millis + 1, NULL, 10) : 0) * 1000000L;
    return 0;
  }
  if (!next) next = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return next(clock, now);
}

int nanosleep(const struct timespec* wait, struct timespec* left) {
  static int (*next)(const struct timespec*, struct timespec*);
  char millis[32];
  snprintf(millis, sizeof millis, "%ld", (long)(wait->tv_sec * 1000 + wait->tv_nsec / 1000000));
  Append("sleep", millis);
  if (!next) next = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  return next(wait, left);
}

int futimens(int fd, const struct timespec times[2]) {
  static int (*next)(int, const struct timespec*);
  if (getenv("E2E_LOCK")) Append("copy", LockState());
  if (!next) next = (int (*)(int, const struct timespec*))dlsym(RTLD_NEXT, "futimens");
  return next(fd, times);
}

int unlink(const char* path) {
  static int (*next)(const char*);
  const char* watch = getenv("E2E_WATCH");
  if (watch && strncmp(path, watch, strlen(watch)) == 0) Append("delete", LockState());
  if (!next) next = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  return next(path);
}
