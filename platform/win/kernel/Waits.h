// Waits on one or several objects.
//
// A single-object wait sleeps on the object's sequence word; it looks again
// at every change, at its time-out, and every kOwnerWatchNs while the object
// is a mutex owned in another process (whose death wakes nobody).
//
// A multi-object wait registers on each of its objects (`multiSleepers`) and
// sleeps on one change word: the namespace's when one of the objects is
// named, else this process's. Every change of an object with such waiters
// moves that word on, so the wait sleeps until one of its objects (or another
// object some multi-object waiter waits for) changes; it wakes on its own
// only for its time-out and to watch owners of mutexes in other processes.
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
