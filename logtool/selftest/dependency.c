/* The library that the sample module of "vlogtool selftest" needs beside it. */
#include <stdint.h>

#if defined(_WIN32)
#define SELFTEST_EXPORT __declspec(dllexport)
#else
#define SELFTEST_EXPORT __attribute__((visibility("default")))
#endif

/* The module's result: a success that no launcher code of its own stands for. */
SELFTEST_EXPORT int32_t SelftestDependencyResult(void) { return 7; }
