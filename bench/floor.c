/* The floor of a launcher run, in plain C (the C library and the dynamic
 * loader only): load the module library named by FLOOR_LIBRARY, call its
 * five-argument entry FLOOR_ENTRY (default "VDovra4EXE") with the command
 * line as UTF-16, exit with the entry's result. No settings, no setup file,
 * no log. Every launch figure in BENCHMARKS.md is a ratio against it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define NOT_LOADED 250
#define DISPLAY_MODE 0x1201u
#define LINE_UNITS 32768

typedef uint16_t Unit; /* a UTF-16 code unit, as the entry takes it */
typedef int32_t (*Entry5)(void*, uint32_t, const Unit*, const Unit*, const Unit*);

static const Unit kEmpty[1] = {0};

#if defined(_WIN32)
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  (void)instance, (void)previous, (void)show;
  static WCHAR library[32768];
  char entryName[256] = "VDovra4EXE";
  if (GetEnvironmentVariableW(L"FLOOR_LIBRARY", library, 32768) == 0) return NOT_LOADED;
  GetEnvironmentVariableA("FLOOR_ENTRY", entryName, sizeof entryName);
  HMODULE module = LoadLibraryW(library);
  if (module == NULL) return NOT_LOADED;
  Entry5 entry = (Entry5)(void (*)(void))GetProcAddress(module, entryName);
  if (entry == NULL) return NOT_LOADED;
  int32_t result = entry(NULL, DISPLAY_MODE, kEmpty, (const Unit*)(commandLine ? commandLine : L""), kEmpty);
  FreeLibrary(module);
  return result;
}
#else
#include <dlfcn.h>

/* The arguments joined by single blanks, as the launcher's own entry does;
 * the benchmarks pass ASCII, which widens unit by unit. */
static void JoinArguments(int argc, char** argv, Unit* line) {
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1 && used + 1 < LINE_UNITS) line[used++] = ' ';
    for (const char* c = argv[i]; *c && used + 1 < LINE_UNITS; ++c) line[used++] = (unsigned char)*c;
  }
  line[used] = 0;
}

int main(int argc, char** argv) {
  static Unit line[LINE_UNITS];
  const char* library = getenv("FLOOR_LIBRARY");
  const char* entryName = getenv("FLOOR_ENTRY");
  if (library == NULL || *library == 0) return NOT_LOADED;
  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return NOT_LOADED;
  Entry5 entry = (Entry5)dlsym(module, entryName ? entryName : "VDovra4EXE");
  if (entry == NULL) return NOT_LOADED;
  JoinArguments(argc, argv, line);
  int32_t result = entry(NULL, DISPLAY_MODE, kEmpty, line, kEmpty);
  dlclose(module);
  return result;
}
#endif
