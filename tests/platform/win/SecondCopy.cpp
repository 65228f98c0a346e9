// A shared library with its own copy of the kernel layer (linked whole and
// hidden, as the card library carries one), for the tests of two copies in
// one process. Loaded with dlopen(RTLD_LOCAL).
#include "platform/win/Kernel.h"

#define QMWIN_COPY_API extern "C" __attribute__((visibility("default")))

QMWIN_COPY_API HANDLE qmwin_copy_CreateMutex(const char* name) { return CreateMutex(nullptr, FALSE, name); }
QMWIN_COPY_API DWORD qmwin_copy_Wait(HANDLE h, DWORD ms) { return WaitForSingleObject(h, ms); }
QMWIN_COPY_API BOOL qmwin_copy_ReleaseMutex(HANDLE h) { return ReleaseMutex(h); }
QMWIN_COPY_API BOOL qmwin_copy_CloseHandle(HANDLE h) { return CloseHandle(h); }
QMWIN_COPY_API DWORD qmwin_copy_GetCurrentThreadId() { return GetCurrentThreadId(); }
QMWIN_COPY_API size_t qmwin_copy_OpenHandleCount() { return qmwin::OpenHandleCount(); }
