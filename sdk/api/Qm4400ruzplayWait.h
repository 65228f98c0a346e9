/* Waits on the handles the card library hands out.

   A handle the library hands out (the end-of-file event of
   InitialEndOfFilePlaybackEvent, *phEvent) is an entry of the library's own
   handle table: the kernel services of the platform are built into
   libQm4400ruzplay.so and hidden there, so a program's own wait functions do
   not know the handle. These functions are the library's waits and close,
   exported under the library's prefix so that they cannot clash with a
   program's own WaitForSingleObject and the like. They take only handles
   the library handed out; a handle of the program's own making (or of
   another library) is not one of them: it gives WAIT_FAILED, or at worst
   names another of the library's objects.

   The end-of-file event is an auto-reset event, created unsignalled. The
   library sets it at the end of each clip on the current channel (once per
   end, with the automatic switch on or off, after the switch when one is
   made), and MediaSwitch resets it. A wait that returns WAIT_OBJECT_0 for it
   has reset it: each end wakes one wait, and an end that came while nobody
   waited wakes the next wait at once, unless a MediaSwitch came between.
   The event is the application's: close it with CloseEndOfFilePlaybackEvent
   while the card is open, or with Norvane_Qm4400ruzplay_CloseHandle (also
   after CloseCard). Close it once, after the last wait on it has returned.

   Plain C99; link with libQm4400ruzplay.so. */
#ifndef QM4400RUZPLAY_WAIT_H
#define QM4400RUZPLAY_WAIT_H

#include <stdint.h>

#include "Qm4400ruzplay.h"

/* Results of the waits. OBJECT_0 + i: handle i of the list is signalled (and,
   for the end-of-file event, reset by the wait); with bWaitAll, all of them
   are. TIMEOUT: the time-out ran out first. FAILED: a handle that is not the
   library's, a null handle, a count outside 1 to MAXIMUM_WAIT_OBJECTS, a null
   list, or (with bWaitAll) one object twice in the list. */
#define QM4400RUZPLAY_WAIT_OBJECT_0 0u
#define QM4400RUZPLAY_WAIT_TIMEOUT 258u
#define QM4400RUZPLAY_WAIT_FAILED 0xFFFFFFFFu

/* A time-out that never runs out. */
#define QM4400RUZPLAY_INFINITE 0xFFFFFFFFu

/* The most handles one Norvane_Qm4400ruzplay_WaitForMultipleObjects takes. */
#define QM4400RUZPLAY_MAXIMUM_WAIT_OBJECTS 64u

#ifdef __cplusplus
extern "C" {
#endif

/* Norvane_Qm4400ruzplay_WaitForSingleObject
   Sleeps until the object of hHandle is signalled or the time-out has
   passed.
   hHandle: a handle the library handed out and that is not closed.
   dwMilliseconds: the time-out in milliseconds (0: looks and returns at
     once; QM4400RUZPLAY_INFINITE: no limit).
   Returns: QM4400RUZPLAY_WAIT_OBJECT_0, QM4400RUZPLAY_WAIT_TIMEOUT or
     QM4400RUZPLAY_WAIT_FAILED (with a line "WaitForSingleObject: ..." in the
     log).
   Needs: the handle from InitialEndOfFilePlaybackEvent; no card need be
     open (the event outlives CloseCard until it is closed).
   Modes: the same in every open mode. */
QM4400RUZPLAY_API uint32_t Norvane_Qm4400ruzplay_WaitForSingleObject(void* hHandle, uint32_t dwMilliseconds);

/* Norvane_Qm4400ruzplay_WaitForMultipleObjects
   Sleeps until one of the objects or all of them at once are signalled, or
   the time-out has passed. With several signalled, the first of the list is
   reported (and only it is reset). For instance the end-of-file events of
   several cards.
   nCount: 1 to QM4400RUZPLAY_MAXIMUM_WAIT_OBJECTS.
   phHandles: nCount handles the library handed out.
   bWaitAll: 0 to wake when any one is signalled, not 0 when all are.
   dwMilliseconds: the time-out in milliseconds (0: looks and returns at
     once; QM4400RUZPLAY_INFINITE: no limit).
   Returns: QM4400RUZPLAY_WAIT_OBJECT_0 + i (i the index in the list),
     QM4400RUZPLAY_WAIT_TIMEOUT or QM4400RUZPLAY_WAIT_FAILED (with a line
     "WaitForMultipleObjects: ..." in the log).
   Needs: the handles from InitialEndOfFilePlaybackEvent.
   Modes: the same in every open mode. */
QM4400RUZPLAY_API uint32_t Norvane_Qm4400ruzplay_WaitForMultipleObjects(uint32_t nCount, void* const* phHandles,
                                                                        int bWaitAll, uint32_t dwMilliseconds);

/* Norvane_Qm4400ruzplay_CloseHandle
   Closes a handle the library handed out to the application (the end-of-file
   event); the handle is not valid after it. A named object ends when its
   last handle in any process is closed.
   hObject: the handle.
   Returns: 1 when closed; 0 for a handle that is not the library's or is
     closed already (with a line "CloseHandle: ..." in the log).
   Needs: the handle from InitialEndOfFilePlaybackEvent, not closed by
     CloseEndOfFilePlaybackEvent; no wait on it still running.
   Modes: the same in every open mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseHandle(void* hObject);

#ifdef __cplusplus
}
#endif

#endif
