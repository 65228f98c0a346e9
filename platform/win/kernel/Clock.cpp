// Counters, clocks and sleeps.
#include "platform/win/kernel/Clock.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/win/Kernel.h"

namespace qmwin::internal {

namespace {
// Milliseconds added to the tick count by GetTickCount64, and so by GetTickCount and timeGetTime.
// Deadline, Sleep and QueryPerformanceCounter do not read it, so waits keep real time when a test
// moves the ticks.
std::atomic<int64_t> g_tickOffset{0};
}

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The end is an absolute time. The cast comes before the multiplication because 5000 ms is already
// 5,000,000,000 ns, more than 32 bits hold.
Deadline::Deadline(DWORD milliseconds)
    : end_(milliseconds == INFINITE ? kForeverNs : MonotonicNs() + static_cast<uint64_t>(milliseconds) * 1000000ull) {}

uint64_t Deadline::Left(uint64_t cap) const {
  if (forever()) return cap;
  // The clock is read once, so the value compared with end_ is the one subtracted and the unsigned
  // difference cannot wrap.
  uint64_t now = MonotonicNs();
  return now >= end_ ? 0 : std::min(cap, end_ - now);
}

void SleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  // nanosleep writes the time left back into ts, so a retry after a signal sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace qmwin::internal

using qmwin::internal::MonotonicNs;

ULONGLONG GetTickCount64() {
  // A negative offset becomes a huge unsigned value, but the sum wraps modulo 2^64 and so still
  // subtracts.
  return MonotonicNs() / 1000000ull +
         static_cast<uint64_t>(qmwin::internal::g_tickOffset.load(std::memory_order_relaxed));
}
// Keeps the low 32 bits, which wrap to 0 after about 49.7 days; intervals must be taken as
// unsigned differences.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }
MMRESULT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT) { return TIMERR_NOERROR; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(MonotonicNs());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

static void FillSystemTime(LPSYSTEMTIME out, bool local) {
  if (!out) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  // tm counts years from 1900 and months from 0: a tm_year of 124 gives 2024.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

void GetLocalTime(LPSYSTEMTIME time) { FillSystemTime(time, true); }
void GetSystemTime(LPSYSTEMTIME time) { FillSystemTime(time, false); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  qmwin::internal::SleepNs(static_cast<uint64_t>(milliseconds) * 1000000ull);
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

namespace qmwin {
void SetTickOffsetForTesting(LONGLONG milliseconds) { internal::g_tickOffset.store(milliseconds); }
}  // namespace qmwin
