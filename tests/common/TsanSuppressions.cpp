// The race detector's suppression file of a test program, compiled in: the
// test runner's environment can carry only one sanitizer variable for
// programs whose tests are discovered, and LSAN_OPTIONS takes that place.
// Without the race detector nothing calls this.
#ifndef QM_TSAN_SUPPRESSIONS
#error "QM_TSAN_SUPPRESSIONS names the suppression file"
#endif

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "suppressions=" QM_TSAN_SUPPRESSIONS;
}
