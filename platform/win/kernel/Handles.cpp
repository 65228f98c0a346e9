/*
 * Maps handle values to shared kernel objects in one table per process, guarded by a mutex, and
 * keeps the last error of each thread. AddHandle stores a reference, LookupHandle copies one out
 * and TakeHandle moves one out; CloseHandle and DuplicateHandle are built from these three.
 * Because a lookup returns its own reference, a call that is using an object is not disturbed when
 * another thread closes the handle.
 */
#include "platform/win/kernel/Handles.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/win/Kernel.h"

namespace qmwin::internal {
namespace {

thread_local DWORD t_lastError = 0;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KObject>> objects;
  // Values go 0x1000, 0x1004, 0x1008 and so on, so a handle does not look like null.
  uintptr_t next = 0x1000;
};

HandleTable& Handles() {
  // The table is not freed, so code that runs during static destruction at exit can still use
  // handles.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KObject> object) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

std::shared_ptr<KObject> TakeHandle(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  // The reference is moved out before the erase, so the object's destructor cannot run while the
  // table is locked. Of two threads that close the same handle, one gets the object and the other
  // null.
  std::shared_ptr<KObject> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EIO: return ERROR_GEN_FAILURE;
    // An unlisted errno still yields an error code, so a failure is not reported as ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace qmwin::internal

using namespace qmwin::internal;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KObject> object = TakeHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();  // outside the table lock: closing may take the namespace lock
  return TRUE;
}

// This value and the -2 below are not table entries: they are no multiples of 4, as the table's
// values are. LookupHandle gives null for them and CloseHandle fails with ERROR_INVALID_HANDLE.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto obj = LookupHandle(source);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = AddHandle(obj);
  // The new handle holds its own reference by now, so closing the source cannot destroy the
  // object.
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}

namespace qmwin {
size_t OpenHandleCount() {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.objects.size();
}
}  // namespace qmwin
