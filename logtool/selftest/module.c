/* The sample module of "vlogtool selftest": a VDovra module library whose
 * entry needs a library of its own, SelftestDependency.dll, which lies
 * beside it as a real module's libraries do. The entry returns what that
 * library gives (7), so a run's exit code shows that both were found.
 *
 * With "later" in its command line the module also loads SelftestLater.dll
 * while it runs, as a plug-in or a delayed import is loaded (on Windows by
 * name, through the search the launcher set; natively from its own folder),
 * and returns 9 when it found it and got 7 from it, 4 when it did not find it.
 *
 * When the variable SELFTEST_FACTS names a file, the module writes into it
 * what the process it runs in (the launcher's) is on Windows: its session and
 * its window station, and whether that station is visible
 * ("session=1", "station=WinSta0", "visible=1", a line each). */
#if !defined(_WIN32)
#define _GNU_SOURCE /* dladdr */
#endif
#include <stdint.h>

#if defined(_WIN32)
#include <stdio.h>
#include <windows.h>
#define SELFTEST_EXPORT __declspec(dllexport)
#define SELFTEST_IMPORT __declspec(dllimport)
typedef wchar_t ModuleChar;
#else
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#define SELFTEST_EXPORT __attribute__((visibility("default")))
#define SELFTEST_IMPORT
typedef uint16_t ModuleChar;
#endif

SELFTEST_IMPORT int32_t SelftestDependencyResult(void);

typedef int32_t (*DependencyResult)(void);

enum { kFoundBoth = 9, kLaterNotFound = 4, kLaterWithoutExport = 5 };

static int HasWord(const ModuleChar* text, const char* word) {
  for (; text != NULL && *text != 0; ++text) {
    int i = 0;
    while (word[i] != 0 && text[i] == (ModuleChar)word[i]) ++i;
    if (word[i] == 0) return 1;
  }
  return 0;
}

/* The DLL loaded by name at run time: the module's own search finds it. */
static int32_t LoadLater(void) {
#if defined(_WIN32)
  HMODULE later = LoadLibraryW(L"SelftestLater.dll");
  if (later == NULL) return kLaterNotFound;
  DependencyResult result = (DependencyResult)(void (*)(void))GetProcAddress(later, "SelftestDependencyResult");
#else
  /* Beside this library, as a plug-in host finds its plug-ins: a bare name
   * would depend on which object the dynamic loader takes for the caller
   * (an interposed dlopen, as the sanitizers' is, hides the module's RUNPATH). */
  Dl_info self;
  char path[4096];
  if (dladdr((void*)&LoadLater, &self) == 0 || self.dli_fname == NULL) return kLaterNotFound;
  const char* slash = strrchr(self.dli_fname, '/');
  size_t folder = slash == NULL ? 0 : (size_t)(slash - self.dli_fname) + 1;
  if (folder + sizeof "SelftestLater.dll" > sizeof path) return kLaterNotFound;
  memcpy(path, self.dli_fname, folder);
  memcpy(path + folder, "SelftestLater.dll", sizeof "SelftestLater.dll");
  void* later = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (later == NULL) return kLaterNotFound;
  DependencyResult result = (DependencyResult)dlsym(later, "SelftestDependencyResult");
#endif
  if (result == NULL) return kLaterWithoutExport;
  return result() == 7 ? kFoundBoth : kLaterWithoutExport;
}

#if defined(_WIN32)
static void WriteFacts(void) {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"SELFTEST_FACTS", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  DWORD session = 0;
  int sessionKnown = ProcessIdToSessionId(GetCurrentProcessId(), &session) != 0;
  char station[256] = "";
  int visible = -1;
  /* user32 only here: a module run without the report loads no window system. */
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 != NULL) {
    typedef HWINSTA(WINAPI * GetStation)(void);
    typedef BOOL(WINAPI * GetInformation)(HANDLE, int, PVOID, DWORD, LPDWORD);
    GetStation getStation = (GetStation)(void (*)(void))GetProcAddress(user32, "GetProcessWindowStation");
    GetInformation getInformation =
        (GetInformation)(void (*)(void))GetProcAddress(user32, "GetUserObjectInformationW");
    HWINSTA current = getStation != NULL ? getStation() : NULL;
    if (current != NULL && getInformation != NULL) {
      wchar_t name[128];
      DWORD needed = 0;
      if (getInformation(current, UOI_NAME, name, sizeof name, &needed)) {
        WideCharToMultiByte(CP_UTF8, 0, name, -1, station, sizeof station, NULL, NULL);
      }
      USEROBJECTFLAGS flags;
      if (getInformation(current, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        visible = (flags.dwFlags & WSF_VISIBLE) != 0;
      }
    }
  }
  char text[512];
  int size = snprintf(text, sizeof text, "session=%s%lu\r\nstation=%s\r\nvisible=%d\r\n", sessionKnown ? "" : "-",
                      (unsigned long)session, station, visible);
  if (size < 0 || size >= (int)sizeof text) return;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, (DWORD)size, &written, NULL);
  CloseHandle(file);
}
#endif

SELFTEST_EXPORT int32_t VDovra4EXE(void* nothing, uint32_t displayMode, const ModuleChar* empty,
                                   const ModuleChar* commandLine, const ModuleChar* errorLogPath) {
  (void)nothing;
  (void)displayMode;
  (void)empty;
  (void)errorLogPath;
#if defined(_WIN32)
  WriteFacts();
#endif
  int32_t result = SelftestDependencyResult();
  if (HasWord(commandLine, "later")) result = LoadLater();
  return result;
}
