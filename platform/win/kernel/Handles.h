// The handle table of a process and the last error of a thread.
//
// A handle names a shared_ptr to a kernel object; the object lives while a
// handle, a view or a running call holds it. Handle values are never reused
// in one process. Closing a handle drops the table's reference outside the
// table lock (closing a named object may take the namespace lock).
#pragma once

#include <memory>

#include "platform/win/WinTypes.h"

namespace qmwin::internal {

// Anything a handle can refer to.
struct KObject {
  virtual ~KObject() = default;
};

// Adds a handle for the object; never fails.
HANDLE AddHandle(std::shared_ptr<KObject> object);
// The object of a handle, or null.
std::shared_ptr<KObject> LookupHandle(HANDLE handle);
// Removes a handle from the table and gives its object (null: no such handle).
std::shared_ptr<KObject> TakeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Windows error code of an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace qmwin::internal
