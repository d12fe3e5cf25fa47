/* winrun: runs one Windows program and reports its full 32-bit exit code.
 *
 * Under wine the Linux exit status keeps only the low 8 bits of a program's
 * exit code (-2001 reads 47), so tests start programs through this runner:
 *
 *   wine winrun.exe [--timeout=MS] [--code-file=PATH] [--] PROGRAM [ARGUMENTS...]
 *   wine winrun.exe --version        (prints "winrun 1"; starts nothing)
 *
 * The child's command line is the rest of the runner's own command line from
 * PROGRAM on, verbatim. When the environment variable WINRUN_COMMAND_LINE is
 * set, the child's command line is instead the quoted PROGRAM, a blank and
 * that variable's value, exactly as given (wine would re-quote arguments
 * handed over on the Linux side); the variable is not passed on to the child.
 *
 * When WINRUN_WINDOW_STATION is set, the child runs on a new window station
 * of that name (and its desktop "Default"), which nobody sees, as a service
 * or a task run whether the user is logged on or not does; the variable is
 * not passed on either.
 *
 * Result: the last line on standard output is "exit=<signed code>", or
 * "exit=timeout" when --timeout elapsed first (the child is then ended). With
 * --code-file that line goes into the file instead, and standard output stays
 * the child's alone; the file says "started" from the moment the child runs
 * until its code replaces that, so a caller whose file is still empty knows
 * that the child never ran (wine itself failed to start the runner) and may
 * start it again without running the program twice. The runner's own exit code is the child's, 124 after a
 * timeout and 127 when the child could not be started (reason on stderr).
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define WINRUN_TIMEOUT_EXIT 124
#define WINRUN_START_EXIT 127
#define WINRUN_START_ATTEMPTS 5

static const wchar_t* SkipBlanks(const wchar_t* text) {
  while (*text == L' ' || *text == L'\t') ++text;
  return text;
}

/* End of the token at text: blanks end it outside double quotes. */
static const wchar_t* TokenEnd(const wchar_t* text) {
  int quoted = 0;
  for (; *text; ++text) {
    if (*text == L'"') quoted = !quoted;
    else if (!quoted && (*text == L' ' || *text == L'\t')) break;
  }
  return text;
}

/* The program name as the system reads it: up to the closing quote when it
 * starts with one, else up to the first blank. */
static const wchar_t* ProgramNameEnd(const wchar_t* text) {
  if (*text == L'"') {
    const wchar_t* close = wcschr(text + 1, L'"');
    return close ? close + 1 : text + wcslen(text);
  }
  while (*text && *text != L' ' && *text != L'\t') ++text;
  return text;
}

/* A copy of [begin, end) without its double quotes. */
static wchar_t* Unquoted(const wchar_t* begin, const wchar_t* end) {
  wchar_t* copy = calloc((size_t)(end - begin) + 1, sizeof(wchar_t));
  wchar_t* out = copy;
  if (!copy) return NULL;
  for (; begin < end; ++begin) {
    if (*begin != L'"') *out++ = *begin;
  }
  return copy;
}

struct Options {
  DWORD timeoutMillis;   /* INFINITE unless --timeout */
  wchar_t* codeFile;     /* NULL: report on standard output */
  const wchar_t* child;  /* the rest of the command line, from the program on */
  int version;           /* --version: report and start nothing */
};

/* Reads the runner's options; false when no program follows them. */
static int ParseOptions(const wchar_t* commandLine, struct Options* options) {
  const wchar_t* at = SkipBlanks(ProgramNameEnd(commandLine));
  options->timeoutMillis = INFINITE;
  options->codeFile = NULL;
  options->version = 0;
  for (;;) {
    const wchar_t* end = TokenEnd(at);
    /* Wine quotes a whole argument that holds a blank, so compare unquoted. */
    wchar_t* token = Unquoted(at, end);
    int isOption = 1;
    if (!token) return 0;
    if (wcsncmp(token, L"--timeout=", 10) == 0) {
      options->timeoutMillis = (DWORD)wcstoul(token + 10, NULL, 10);
    } else if (wcsncmp(token, L"--code-file=", 12) == 0) {
      free(options->codeFile);
      options->codeFile = _wcsdup(token + 12);
    } else if (wcscmp(token, L"--version") == 0) {
      options->version = 1;
    } else {
      isOption = 0;
    }
    if (isOption || wcscmp(token, L"--") == 0) at = SkipBlanks(end);
    free(token);
    if (!isOption) break;
  }
  options->child = at;
  return *at != L'\0';
}

/* The child's command line; the caller frees it. */
static wchar_t* ChildCommandLine(const wchar_t* rest) {
  SetLastError(0);
  DWORD size = GetEnvironmentVariableW(L"WINRUN_COMMAND_LINE", NULL, 0);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return _wcsdup(rest);

  wchar_t* program = Unquoted(rest, TokenEnd(rest));
  wchar_t* value = calloc(size + 1, sizeof(wchar_t));
  wchar_t* line = NULL;
  if (program && value) {
    DWORD length = size ? GetEnvironmentVariableW(L"WINRUN_COMMAND_LINE", value, size + 1) : 0;
    size_t total = wcslen(program) + length + 4;
    line = calloc(total, sizeof(wchar_t));
    if (line) {
      if (length) swprintf(line, total, L"\"%ls\" %ls", program, value);
      else swprintf(line, total, L"\"%ls\"", program);
    }
  }
  free(program);
  free(value);
  SetEnvironmentVariableW(L"WINRUN_COMMAND_LINE", NULL);
  return line;
}

/* Replaces the code file's content with one line. */
static void WriteCodeFile(const wchar_t* path, const char* line) {
  FILE* file = _wfopen(path, L"wb");
  if (file) {
    fprintf(file, "%s\n", line);
    fclose(file);
  } else {
    fprintf(stderr, "winrun: cannot write %ls\n", path);
  }
}

static void Report(const struct Options* options, const char* text) {
  char line[32];
  snprintf(line, sizeof line, "exit=%s", text);
  if (options->codeFile) {
    WriteCodeFile(options->codeFile, line);
  } else {
    printf("%s\n", line);
    fflush(stdout);
  }
}

/* A window station of that name with its desktop "Default", for the child;
 * the caller frees the returned "<station>\\Default". NULL when the variable
 * is not set or the station cannot be made. */
static wchar_t* HiddenDesktop(void) {
  wchar_t name[64];
  DWORD length = GetEnvironmentVariableW(L"WINRUN_WINDOW_STATION", name, 64);
  if (length == 0 || length >= 64) return NULL;
  SetEnvironmentVariableW(L"WINRUN_WINDOW_STATION", NULL);
  HWINSTA own = GetProcessWindowStation();
  HWINSTA station = CreateWindowStationW(name, 0, WINSTA_ALL_ACCESS, NULL);
  if (!station || !SetProcessWindowStation(station)) return NULL;
  HDESK desktop = CreateDesktopW(L"Default", NULL, NULL, 0, GENERIC_ALL, NULL);
  SetProcessWindowStation(own);
  if (!desktop) return NULL;
  size_t size = length + 9;
  wchar_t* full = calloc(size, sizeof(wchar_t));
  if (full) swprintf(full, size, L"%ls\\Default", name);
  return full;
}

int wmain(void) {
  struct Options options;
  int started = ParseOptions(GetCommandLineW(), &options);
  if (options.version) {
    puts("winrun 1");
    return 0;
  }
  if (!started) {
    fputs("usage: winrun.exe [--timeout=MS] [--code-file=PATH] [--] PROGRAM [ARGUMENTS...]\n", stderr);
    return WINRUN_START_EXIT;
  }
  wchar_t* line = ChildCommandLine(options.child);
  STARTUPINFOW startup = {0};
  PROCESS_INFORMATION process = {0};
  startup.cb = sizeof startup;
  int hidden = GetEnvironmentVariableW(L"WINRUN_WINDOW_STATION", NULL, 0) > 0;
  wchar_t* desktop = HiddenDesktop();
  if (hidden && !desktop) {
    fprintf(stderr, "winrun: cannot make the window station (error %lu)\n", (unsigned long)GetLastError());
    return WINRUN_START_EXIT;
  }
  startup.lpDesktop = desktop;
  fflush(stdout);
  /* Wine's own start of a process fails now and then with an internal error
   * when many start at once (error 1359, before the program runs): that
   * start is tried again, a few times; any other failure is reported. */
  BOOL launched = FALSE;
  for (int attempt = 0; line && attempt < WINRUN_START_ATTEMPTS; ++attempt) {
    launched = CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    if (launched || GetLastError() != ERROR_INTERNAL_ERROR) break;
    Sleep(50);
  }
  if (!launched) {
    fprintf(stderr, "winrun: cannot start %ls (error %lu)\n", options.child, (unsigned long)GetLastError());
    free(line);
    return WINRUN_START_EXIT;
  }
  free(line);
  free(desktop);
  CloseHandle(process.hThread);
  if (options.codeFile) WriteCodeFile(options.codeFile, "started");

  /* Only a code the system gave is reported: a wait or a query that
   * fails says "none" (with the reason on stderr), never a code. */
  int result;
  DWORD waited = WaitForSingleObject(process.hProcess, options.timeoutMillis);
  DWORD code = 0;
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, WINRUN_TIMEOUT_EXIT);
    WaitForSingleObject(process.hProcess, INFINITE);
    Report(&options, "timeout");
    result = WINRUN_TIMEOUT_EXIT;
  } else if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code)) {
    fprintf(stderr, "winrun: no exit code (wait %lu, code %lu, error %lu)\n", (unsigned long)waited,
            (unsigned long)code, (unsigned long)GetLastError());
    Report(&options, "none");
    result = WINRUN_START_EXIT;
  } else {
    char text[16];
    snprintf(text, sizeof text, "%ld", (long)(INT32)code);
    Report(&options, text);
    result = (int)code;
  }
  CloseHandle(process.hProcess);
  free(options.codeFile);
  return result;
}
