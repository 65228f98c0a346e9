// Waiting for one of the transport-stream engine's own threads to end after
// it was told to stop (each looks at its stop flag at least every 500 ms).
#pragma once

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

// Waits in rounds of a second until the thread has ended, then closes its
// handle and clears it; nothing for a null handle.
inline void WaitThreadEnd(HANDLE* phThread) {
  if (!*phThread) return;
  while (WaitForSingleObject(*phThread, 1000) != WAIT_OBJECT_0) {
  }
  CloseHandle(*phThread);
  *phThread = nullptr;
}
