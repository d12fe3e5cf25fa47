/* The module library of the launch benchmarks, in plain C: its entry
 * VDovra4EXE returns 1 at once. Neither the floor nor the launcher is then
 * charged for what a module itself loads. */
#include <stdint.h>

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

MODULE_EXPORT int32_t VDovra4EXE(void* nothing, uint32_t displayMode, const uint16_t* empty,
                                 const uint16_t* commandLine, const uint16_t* errorLogPath) {
  (void)nothing, (void)displayMode, (void)empty, (void)commandLine, (void)errorLogPath;
  return 1;
}
