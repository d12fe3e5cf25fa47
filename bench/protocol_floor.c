/* The protocol floor: in plain C, exactly the file operations the lock
 * protocol asks of one run with records on and rotation not due (the list
 * "rotation not due" in docs/operations.md), then the module call of
 * floor.c, and nothing else: no settings are parsed, no names are checked.
 * A launcher cannot cost less than this and still keep the protocol that
 * other launchers in the same folder rely on.
 *
 * The files come from the environment: PROTOCOL_SETTINGS (the settings
 * file), PROTOCOL_SETUP (the setup file), PROTOCOL_LOG (the log),
 * PROTOCOL_LOCK ("rotation.lock" of the output folder) and PROTOCOL_JOB_FILE
 * (the per-job file); FLOOR_LIBRARY and FLOOR_ENTRY as for floor.c. Exits
 * with the entry's result, 250 when something is missing, 251 when a record
 * could not be written. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define NOT_LOADED 250
#define NOT_WRITTEN 251
#define DISPLAY_MODE 0x1201u
#define LINE_UNITS 32768
#define RECORD_BYTES 4096

typedef uint16_t Unit;
typedef int32_t (*Entry5)(void*, uint32_t, const Unit*, const Unit*, const Unit*);

static const Unit kEmpty[1] = {0};

/* One record as UTF-16LE bytes: local time, JobId, code, command line. */
static size_t FormatRecord(char* bytes, int code, const char* commandLine) {
  char text[RECORD_BYTES / 2];
  time_t now = time(NULL);
  struct tm local;
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  int length = snprintf(text, sizeof text, "%04d/%02d/%02d,%02d:%02d:%02d.000,BENCH01,Information:DV-00-01-%04d,,,,,,%s\r\n",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, code, commandLine);
  if (length < 0 || (size_t)length >= sizeof text) length = (int)sizeof text - 1;
  for (int i = 0; i < length; ++i) {
    bytes[2 * i] = text[i];
    bytes[2 * i + 1] = 0;
  }
  return 2 * (size_t)length;
}

#if defined(_WIN32)
#include <windows.h>

static WCHAR* Variable(const WCHAR* name) {
  static WCHAR values[6][MAX_PATH * 4];
  static int used = 0;
  WCHAR* value = values[used++ % 6];
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
  return length == 0 || length >= MAX_PATH * 4 ? NULL : value;
}

/* read F: the whole file, then closed. */
static void ReadWhole(const WCHAR* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
  }
  CloseHandle(file);
}

/* read F for the rotation's decision: size and last-write time. */
static void ReadStatus(const WCHAR* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  GetFileInformationByHandle(file, &information);
  CloseHandle(file);
}

static HANDLE OpenWriting(const WCHAR* path, DWORD disposition) {
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* probe log, look at the lock, hold log, write, release. */
static int WriteRecord(const WCHAR* log, const WCHAR* lock, int code, const char* commandLine) {
  HANDLE probe = OpenWriting(log, OPEN_ALWAYS);
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  HANDLE look = OpenWriting(lock, OPEN_EXISTING);
  if (look != INVALID_HANDLE_VALUE) CloseHandle(look);
  HANDLE held = OpenWriting(log, OPEN_ALWAYS);
  if (held == INVALID_HANDLE_VALUE) return 0;
  char bytes[RECORD_BYTES + 2];
  size_t size = 0;
  LARGE_INTEGER before;
  if (GetFileSizeEx(held, &before) && before.QuadPart == 0) {
    bytes[size++] = (char)0xFF;
    bytes[size++] = (char)0xFE;
  }
  size += FormatRecord(bytes + size, code, commandLine);
  OVERLAPPED atEnd = {0};
  atEnd.Offset = 0xFFFFFFFF;
  atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  BOOL ok = WriteFile(held, bytes, (DWORD)size, &written, &atEnd);
  CloseHandle(held);
  return ok && written == size;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  (void)instance, (void)previous, (void)show;
  const WCHAR* settings = Variable(L"PROTOCOL_SETTINGS");
  const WCHAR* setup = Variable(L"PROTOCOL_SETUP");
  const WCHAR* log = Variable(L"PROTOCOL_LOG");
  const WCHAR* lock = Variable(L"PROTOCOL_LOCK");
  const WCHAR* jobFile = Variable(L"PROTOCOL_JOB_FILE");
  const WCHAR* library = Variable(L"FLOOR_LIBRARY");
  char entryName[256] = "VDovra4EXE";
  GetEnvironmentVariableA("FLOOR_ENTRY", entryName, sizeof entryName);
  if (!settings || !setup || !log || !lock || !jobFile || !library) return NOT_LOADED;
  char line[1024];
  WideCharToMultiByte(CP_ACP, 0, commandLine ? commandLine : L"", -1, line, sizeof line, NULL, NULL);

  ReadWhole(settings);
  ReadWhole(setup);
  ReadStatus(log);
  if (!WriteRecord(log, lock, 101, line)) return NOT_WRITTEN;
  HMODULE module = LoadLibraryW(library);
  if (module == NULL) return NOT_LOADED;
  Entry5 entry = (Entry5)(void (*)(void))GetProcAddress(module, entryName);
  if (entry == NULL) return NOT_LOADED;
  int32_t result = entry(NULL, DISPLAY_MODE, kEmpty, (const Unit*)(commandLine ? commandLine : L""), kEmpty);
  if (!WriteRecord(log, lock, 102, line)) return NOT_WRITTEN;
  ReadWhole(settings);
  DeleteFileW(jobFile);
  FreeLibrary(module);
  return result;
}
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* read F: the whole file, then closed. */
static void ReadWhole(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

/* read F for the rotation's decision: size and last-write time. */
static void ReadStatus(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  fstat(fd, &status);
  close(fd);
}

/* probe F and look F: open (creating or not), lock, close. */
static void Probe(const char* path, int flags) {
  int fd = open(path, O_WRONLY | O_CLOEXEC | flags, 0666);
  if (fd < 0) return;
  flock(fd, LOCK_EX | LOCK_NB);
  close(fd);
}

/* hold F: open, lock, and the path must still name the locked file. */
static int Hold(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat held, named;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(path, &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev || lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int WriteRecord(const char* log, const char* lock, int code, const char* commandLine) {
  Probe(log, O_CREAT);
  Probe(lock, 0);
  int fd = Hold(log);
  if (fd < 0) return 0;
  char bytes[RECORD_BYTES + 2];
  size_t size = 0;
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_size == 0) {
    bytes[size++] = (char)0xFF;
    bytes[size++] = (char)0xFE;
  }
  size += FormatRecord(bytes + size, code, commandLine);
  int ok = write(fd, bytes, size) == (ssize_t)size;
  close(fd);
  return ok;
}

static void JoinArguments(int argc, char** argv, char* line, size_t capacity) {
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1 && used + 1 < capacity) line[used++] = ' ';
    for (const char* c = argv[i]; *c && used + 1 < capacity; ++c) line[used++] = *c;
  }
  line[used] = 0;
}

int main(int argc, char** argv) {
  static Unit wide[LINE_UNITS];
  char line[1024];
  const char* settings = getenv("PROTOCOL_SETTINGS");
  const char* setup = getenv("PROTOCOL_SETUP");
  const char* log = getenv("PROTOCOL_LOG");
  const char* lock = getenv("PROTOCOL_LOCK");
  const char* jobFile = getenv("PROTOCOL_JOB_FILE");
  const char* library = getenv("FLOOR_LIBRARY");
  const char* entryName = getenv("FLOOR_ENTRY");
  if (!settings || !setup || !log || !lock || !jobFile || !library || !*library) return NOT_LOADED;
  JoinArguments(argc, argv, line, sizeof line);

  ReadWhole(settings);
  ReadWhole(setup);
  ReadStatus(log);
  if (!WriteRecord(log, lock, 101, line)) return NOT_WRITTEN;
  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return NOT_LOADED;
  Entry5 entry = (Entry5)dlsym(module, entryName ? entryName : "VDovra4EXE");
  if (entry == NULL) return NOT_LOADED;
  size_t units = 0;
  for (const char* c = line; *c; ++c) wide[units++] = (unsigned char)*c;
  wide[units] = 0;
  int32_t result = entry(NULL, DISPLAY_MODE, kEmpty, wide, kEmpty);
  if (!WriteRecord(log, lock, 102, line)) return NOT_WRITTEN;
  ReadWhole(settings);
  unlink(jobFile); /* the per-job file's deletion: absent in the measured run */
  dlclose(module);
  return result;
}
#endif
