/* The sample module of "vlogtool selftest": a VDovra module library whose
 * entry needs a library of its own, SelftestDependency.dll, which lies
 * beside it as a real module's libraries do. The entry returns what that
 * library gives, so a run's exit code shows that both were found. */
#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
#define SELFTEST_EXPORT __declspec(dllexport)
#define SELFTEST_IMPORT __declspec(dllimport)
typedef wchar_t ModuleChar;
#else
#define SELFTEST_EXPORT __attribute__((visibility("default")))
#define SELFTEST_IMPORT
typedef uint16_t ModuleChar;
#endif

SELFTEST_IMPORT int32_t SelftestDependencyResult(void);

SELFTEST_EXPORT int32_t VDovra4EXE(void* nothing, uint32_t displayMode, const ModuleChar* empty,
                                   const ModuleChar* commandLine, const ModuleChar* errorLogPath) {
  (void)nothing;
  (void)displayMode;
  (void)empty;
  (void)commandLine;
  (void)errorLogPath;
  return SelftestDependencyResult();
}
