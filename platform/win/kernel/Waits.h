// Waits on one or several objects.
//
// A single-object wait sleeps on the object's sequence word; it looks again
// at every change, at its time-out, and every kOwnerWatchNs while the object
// is a mutex owned in another process (whose death wakes nobody).
//
// A multi-object wait sleeps on the sequence words of its own objects at
// once (futex_waitv) and counts itself in each object's `sleepers` hint for
// the wait's length, so it wakes only when one of its objects changes, for
// its time-out and to watch owners of mutexes in other processes; changes of
// other objects never reach it. On a kernel without futex_waitv (before
// Linux 5.16) it registers in `multiSleepers` of each object instead and
// sleeps on one change word: the namespace's when one of the objects is
// named, else this process's; every change of an object with such waiters
// moves that word on, so such a wait also wakes for other objects that some
// multi-object waiter waits for.
// A wait for all objects that finds one of them locked looks again after
// 50 µs. Results follow Windows (WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i,
// WAIT_TIMEOUT, WAIT_FAILED); PulseEvent is seen by single-object waits only.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/WinTypes.h"
#include "platform/win/kernel/SyncObjects.h"

namespace qmwin::internal {

DWORD WaitOne(const std::shared_ptr<SyncObject>& object, DWORD milliseconds);
DWORD WaitMany(std::vector<std::shared_ptr<SyncObject>>& objects, bool waitAll, DWORD milliseconds);

}  // namespace qmwin::internal
