/* Slow calls: an LD_PRELOAD library that widens the windows where races
 * between launchers hide. Each call named in SLOW_CALLS (a comma list of
 * open, flock, stat, fstat, rename, link, unlink, write, read, ftruncate)
 * sleeps, with probability SLOW_PERCENT in 100, for up to SLOW_MAX_US
 * microseconds before it goes on. "stat" slows the due-check's size and
 * time reads, "open" the gap between open and lock, "flock" the lock
 * itself, "rename" and "link" the move, "unlink" the delete, "read" and
 * "write" the copy of a move across file systems and the record's write.
 *
 * Only the calls a launcher makes by name are slowed; renameat2, which it
 * makes through syscall(), is slowed there. The draws are seeded from
 * SLOW_SEED and the process id, so two launchers of a wave differ.
 * Built by the scenario tester: cc -shared -fPIC -o slow_calls.so slow_calls.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { kOpen = 1, kFlock = 2, kStat = 4, kFstat = 8, kRename = 16, kLink = 32, kUnlink = 64, kWrite = 128,
       kRead = 256, kFtruncate = 512 };

static int slowed = -1;
static unsigned percent;
static unsigned max_us;
static unsigned long long state;

static void setup(void) {
  static const struct { const char* name; int bit; } names[] = {
      {"open", kOpen},     {"flock", kFlock}, {"stat", kStat},   {"fstat", kFstat}, {"rename", kRename},
      {"link", kLink},     {"unlink", kUnlink}, {"write", kWrite}, {"read", kRead}, {"ftruncate", kFtruncate}};
  const char* list = getenv("SLOW_CALLS");
  const char* p = getenv("SLOW_PERCENT");
  const char* m = getenv("SLOW_MAX_US");
  const char* s = getenv("SLOW_SEED");
  int bits = 0;
  if (list) {
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
      const char* at = strstr(list, names[i].name);
      size_t n = strlen(names[i].name);
      /* whole words of the comma list only ("stat" is not in "fstat") */
      while (at && !((at == list || at[-1] == ',') && (at[n] == ',' || at[n] == '\0'))) at = strstr(at + 1, names[i].name);
      if (at) bits |= names[i].bit;
    }
  }
  percent = p ? (unsigned)atoi(p) : 30;
  max_us = m ? (unsigned)atoi(m) : 20000;
  state = (s ? strtoull(s, NULL, 10) : 1) * 0x9E3779B97F4A7C15ull ^ (unsigned long long)getpid();
  slowed = bits;
}

static void maybe_sleep(int bit) {
  if (slowed < 0) setup();
  if (!(slowed & bit)) return;
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  unsigned draw = (unsigned)(state >> 33);
  if (draw % 100 >= percent) return;
  unsigned us = max_us ? (draw / 100) % max_us : 0;
  struct timespec wait = {us / 1000000, (long)(us % 1000000) * 1000};
  nanosleep(&wait, NULL);
}

#define NEXT(type, name, args) ((type(*) args)dlsym(RTLD_NEXT, name))

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, mode_t);
    va_end(list);
  }
  maybe_sleep(kOpen);
  return NEXT(int, "open", (const char*, int, ...))(path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int flock(int fd, int operation) {
  if (operation & LOCK_EX) maybe_sleep(kFlock);
  return NEXT(int, "flock", (int, int))(fd, operation);
}
int stat(const char* path, struct stat* status) {
  maybe_sleep(kStat);
  return NEXT(int, "stat", (const char*, struct stat*))(path, status);
}
int fstatat(int dir, const char* path, struct stat* status, int flags) {
  maybe_sleep(kStat);
  return NEXT(int, "fstatat", (int, const char*, struct stat*, int))(dir, path, status, flags);
}
int fstat(int fd, struct stat* status) {
  maybe_sleep(kFstat);
  return NEXT(int, "fstat", (int, struct stat*))(fd, status);
}
int rename(const char* from, const char* to) {
  maybe_sleep(kRename);
  return NEXT(int, "rename", (const char*, const char*))(from, to);
}
int link(const char* from, const char* to) {
  maybe_sleep(kLink);
  return NEXT(int, "link", (const char*, const char*))(from, to);
}
int unlink(const char* path) {
  maybe_sleep(kUnlink);
  return NEXT(int, "unlink", (const char*))(path);
}
ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) maybe_sleep(kWrite);
  return NEXT(ssize_t, "write", (int, const void*, size_t))(fd, data, size);
}
ssize_t read(int fd, void* data, size_t size) {
  if (fd > 2) maybe_sleep(kRead);
  return NEXT(ssize_t, "read", (int, void*, size_t))(fd, data, size);
}
int ftruncate(int fd, off_t length) {
  maybe_sleep(kFtruncate);
  return NEXT(int, "ftruncate", (int, off_t))(fd, length);
}
int ftruncate64(int fd, off_t length) __attribute__((alias("ftruncate")));

long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
  va_end(list);
#ifdef SYS_renameat2
  if (number == SYS_renameat2) maybe_sleep(kRename);
#endif
  return NEXT(long, "syscall", (long, ...))(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
