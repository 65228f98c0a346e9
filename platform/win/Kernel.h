// Windows-style kernel services on Linux: threads, synchronisation objects
// (named ones are shared between processes), waits, file mappings, critical
// sections, interlocked operations, counters, virtual memory, module paths,
// files and devices.
//
// Calls that Windows offers in an ANSI and a wide variant come as C++
// overloads: the wide one takes const wchar_t*, the narrow one (UTF-8) takes
// const char*. Where the only text argument may be NULL, the narrow overload is
// a template so that a plain NULL picks the wide one.
#pragma once

#include <pthread.h>

#include <concepts>
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

namespace qmwin::detail {
template <class C>
concept Narrow = std::same_as<C, char>;
}  // namespace qmwin::detail

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);
typedef DWORD (*PTHREAD_START_ROUTINE)(LPVOID);

// ---- last error (per thread) ----
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- handles ----
BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();  // pseudo handle
HANDLE GetCurrentThread();   // pseudo handle
// Duplicates a handle within this process (both process handles must be
// GetCurrentProcess()).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                     BOOL inherit, DWORD options);

// ---- threads ----
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);  // accepted, no effect
int GetThreadPriority(HANDLE thread);
void Sleep(DWORD milliseconds);
BOOL SwitchToThread();

// ---- events ----
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEvent(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// ---- mutexes ----
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// ---- semaphores ----
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// ---- waits ----
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- file mappings ----
// file is INVALID_HANDLE_VALUE for memory backed by the paging file, or a
// handle from CreateFile.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);
BOOL FlushViewOfFile(LPCVOID address, SIZE_T bytes);

// ---- security descriptors (accepted; objects are always same-user only) ----
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, void* dacl, BOOL daclDefaulted);

// ---- critical sections (recursive) ----
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  LONG initialized;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- interlocked operations (full barriers; return values as Windows) ----
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- counters and time ----
ULONGLONG GetTickCount64();      // milliseconds of the monotonic clock
DWORD GetTickCount();            // low 32 bits of GetTickCount64 (wraps after 49.7 days)
DWORD timeGetTime();             // same reading as GetTickCount
MMRESULT timeBeginPeriod(UINT);  // accepted, no effect
MMRESULT timeEndPeriod(UINT);    // accepted, no effect
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);     // nanoseconds of the monotonic clock
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 1,000,000,000
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);

// ---- virtual memory (committed, zeroed, read-write, page-aligned) ----
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// ---- modules ----
// module NULL: the host program (/proc/self/exe); otherwise a LoadLibrary handle.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size);
HMODULE GetModuleHandle(LPCWSTR name);  // NULL: the host program
// Creates every folder of the path up to its last '/' (a path ending in '/' is all folders).
BOOL MakeSureDirectoryPathExists(const char* path);
BOOL MakeSureDirectoryPathExists(const wchar_t* path);

// ---- files and devices ----
// A path starting with \\.\ opens a device through the device provider (Device.h).
HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                  DWORD flags, HANDLE templateFile);
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                  HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceLow, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFile(LPCWSTR path);
BOOL DeleteFile(LPCSTR path);
BOOL CreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectory(LPCWSTR path);
BOOL RemoveDirectory(LPCSTR path);
DWORD GetFileAttributes(LPCWSTR path);
DWORD GetFileAttributes(LPCSTR path);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped);

// ---- debugger output and message boxes (see Sinks.h) ----
void OutputDebugString(LPCWSTR text);
void OutputDebugString(LPCSTR text);
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- narrow (UTF-8) variants whose only text may be NULL ----
namespace qmwin::detail {
HANDLE CreateEventU8(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, const char* name);
HANDLE OpenEventU8(DWORD access, BOOL inherit, const char* name);
HANDLE CreateMutexU8(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, const char* name);
HANDLE OpenMutexU8(DWORD access, BOOL inherit, const char* name);
HANDLE CreateSemaphoreU8(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, const char* name);
HANDLE OpenSemaphoreU8(DWORD access, BOOL inherit, const char* name);
HANDLE CreateFileMappingU8(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                           const char* name);
HANDLE OpenFileMappingU8(DWORD access, BOOL inherit, const char* name);
HMODULE GetModuleHandleU8(const char* name);
}  // namespace qmwin::detail

template <qmwin::detail::Narrow C>
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, const C* name) {
  return qmwin::detail::CreateEventU8(sa, manualReset, initialState, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE OpenEvent(DWORD access, BOOL inherit, const C* name) {
  return qmwin::detail::OpenEventU8(access, inherit, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, const C* name) {
  return qmwin::detail::CreateMutexU8(sa, initialOwner, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE OpenMutex(DWORD access, BOOL inherit, const C* name) {
  return qmwin::detail::OpenMutexU8(access, inherit, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, const C* name) {
  return qmwin::detail::CreateSemaphoreU8(sa, initialCount, maximumCount, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE OpenSemaphore(DWORD access, BOOL inherit, const C* name) {
  return qmwin::detail::OpenSemaphoreU8(access, inherit, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                                const C* name) {
  return qmwin::detail::CreateFileMappingU8(file, sa, protect, sizeHigh, sizeLow, name);
}
template <qmwin::detail::Narrow C>
inline HANDLE OpenFileMapping(DWORD access, BOOL inherit, const C* name) {
  return qmwin::detail::OpenFileMappingU8(access, inherit, name);
}
template <qmwin::detail::Narrow C>
inline HMODULE GetModuleHandle(const C* name) {
  return qmwin::detail::GetModuleHandleU8(name);
}

// ---- helpers of this layer ----
namespace qmwin {
// Text conversions between UTF-8 and wide strings (invalid input becomes U+FFFD).
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text);
std::wstring FromUtf8(const std::string& text);
// Text conversions between code page 936 (GBK) bytes and wide strings. A
// byte sequence that is not GBK (a lead byte without its trail byte
// included) becomes U+FFFD; a character GBK cannot hold becomes '?'.
std::wstring FromGbk(const char* text, size_t length);
std::wstring FromGbk(const std::string& text);
std::string ToGbk(const std::wstring& text);

// The host program: full path, folder (ending in '/') and title (file name
// without extension).
std::string HostProgramPath();
std::string HostProgramFolder();
std::string HostProgramTitle();

// Who a process is for other processes: its id (GetCurrentProcessId) with its
// start time, the pair that the named objects record for their holders and
// mutex owners, so that a recycled process id is never taken for a process
// that ended. ProcessAlive is false for an ended process and for a zombie;
// a start time of 0 stands for any process of that id.
uint64_t CurrentProcessStartTime();
bool ProcessAlive(DWORD processId, uint64_t startTime);

// Number of open handles of this process and of mapped views (for leak checks).
size_t OpenHandleCount();
size_t MappedViewCount();

// Tests: an offset added to the tick counters (to exercise the 32-bit wrap).
void SetTickOffsetForTesting(LONGLONG milliseconds);

// Number of regions that VirtualAlloc holds (for leak checks).
size_t VirtualRegionCount();
// Tests: VirtualAlloc makes at most `regions` more regions, then fails with
// ERROR_NOT_ENOUGH_MEMORY until a negative limit lifts it.
void SetVirtualAllocLimitForTesting(long regions);

// The file descriptor behind a file handle from CreateFile, or -1.
int FileDescriptorOf(HANDLE file);

// Holds a critical section for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};
}  // namespace qmwin
