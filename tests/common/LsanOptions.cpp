// The leak checker's options of a test program, compiled in: the test
// runner's environment can carry only one variable for programs whose tests
// are discovered, and the program's named-object namespace takes that place.
// Without the leak checker nothing calls this.
#ifndef QM_LSAN_OPTIONS
#error "QM_LSAN_OPTIONS holds the options"
#endif

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return QM_LSAN_OPTIONS;
}
