// Exports looked up by name and by ordinal.
extern "C" __attribute__((visibility("default"))) int QmTestAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) int qm_ordinal_3() { return 3; }
