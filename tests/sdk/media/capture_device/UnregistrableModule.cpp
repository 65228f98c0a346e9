// A loadable library that offers no registration entry point.
extern "C" int qm_unregistrable_marker() { return 1; }
