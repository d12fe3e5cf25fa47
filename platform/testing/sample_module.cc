// A module library for the dynamic-loading tests: one export, one known value.
extern "C" __attribute__((visibility("default"))) int SampleExport() { return 42; }
