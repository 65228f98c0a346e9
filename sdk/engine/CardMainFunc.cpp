/*
 * Reads and writes card memory through a mapped pointer and runs a poll thread that turns card
 * interrupts into Win32 events. Open takes the pointer from board support and allocates the event
 * table; until then the frame accessors that use it return 0. Memory is addressed in 32-bit words,
 * 720 to a line and 576 lines to a frame whatever the video standard. The first registration
 * starts the poll thread and removing the last event stops it. Handles live both in a map, used
 * for lookup by name, and in a table that the thread scans under a critical section.
 */
#include "sdk/engine/CardMainFunc.h"

#include <cstring>
#include <new>

#include "platform/win/ThreadName.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {
// Lines of card memory the accessors reach: frames 0 to 4.
constexpr int kMemoryLines = 5 * 576;
// 2304 lines of 720 words are 1658880 words, which is kFifthFrameWord, so this limit ends exactly
// where frame 4 begins.
constexpr int kTableLines = 2304;  // four frames
}  // namespace

CCardMainFunc::CCardMainFunc(CBoardSupport* boardSupport)
    : m_bNoHardware(0),
      m_pBoardSupport(boardSupport),
      m_pFrameBuffer(nullptr),
      m_hStopEvent(nullptr),
      m_nLastFieldStatus(0),
      m_phEvents(nullptr),
      m_bThreadRunning(0),
      m_hInterruptThread(nullptr),
      m_nOpenMode(0),
      m_nBoardId(0),
      m_nCardType(0),
      m_nHostChipsetClass(0) {
  InitializeCriticalSection(&m_csEvents);
}

CCardMainFunc::~CCardMainFunc() {
  // A table left behind by a missing Close: end the thread, close the events.
  if (m_bThreadRunning) UnregisterInterruptEvent(CString());
  // Freed only after the poll thread has ended, because the thread scans this table. After a
  // proper Close the pointer is null and the delete does nothing.
  delete[] m_phEvents;
  DeleteCriticalSection(&m_csEvents);
}

int CCardMainFunc::FrameLines() const {
  // The preset 1 makes 576 lines the answer when there is no board support. A mode of 0 gives 488,
  // any other value 576.
  DWORD mode = 1;
  if (m_pBoardSupport) m_pBoardSupport->GetVideoMode(&mode);
  return mode ? 576 : 488;
}

int CCardMainFunc::Open(int creator, int firstInProcess) {
  // Later opens in the same process succeed without touching anything, so the pointer and event
  // table of the first one stay in use.
  if (!firstInProcess) return 1;
  void* memory = m_pBoardSupport ? m_pBoardSupport->m_pCardMemory : nullptr;
  m_pFrameBuffer = static_cast<DWORD*>(memory);
  // Only a creator wipes the memory; other openers leave the pictures as they are. Clearing fails
  // without mapped memory, so a creator cannot open then, while a non-creator can, with accessors
  // that return 0.
  if (creator && !ClearCardFrameBuffers()) return 0;
  if (!m_phEvents) {
    m_phEvents = new (std::nothrow) HANDLE[kEventTableSize];
    if (!m_phEvents) return 0;
  }
  for (int i = 0; i < kEventTableSize; ++i) m_phEvents[i] = nullptr;
  m_nLastFieldStatus = 0;
  return 1;
}

int CCardMainFunc::Close(int /*lastInSystem*/, int lastInProcess) {
  if (!lastInProcess) return 1;
  // The empty name ends the poll thread and closes the events. This has to come before the table
  // is deleted, since the thread reads it.
  UnregisterInterruptEvent(CString());
  delete[] m_phEvents;
  m_phEvents = nullptr;
  m_pFrameBuffer = nullptr;
  m_nLastFieldStatus = 0;
  m_bThreadRunning = 0;
  m_hInterruptThread = nullptr;
  m_hStopEvent = nullptr;
  return 1;
}

int CCardMainFunc::SetNoHardwareMode() {
  // Just records the flag; the memory accessors and event methods of this class do not test it.
  m_bNoHardware = 1;
  return 1;
}

int CCardMainFunc::CgGetBufferAddress(void** address) {
  // A result of 1 does not promise memory: before Open, or with nothing mapped, the address handed
  // back is null.
  if (!address) return 0;
  *address = m_pFrameBuffer;
  return 1;
}

int CCardMainFunc::GetFrameBufferPixel(int x, int line, DWORD* value) {
  if (!m_pFrameBuffer || !value || x < 0 || x >= kLineWords || line < 0 || line >= kMemoryLines) return 0;
  *value = m_pFrameBuffer[line * kLineWords + x];
  return 1;
}

int CCardMainFunc::SetFrameBufferPixel(int x, int line, DWORD value) {
  if (!m_pFrameBuffer || x < 0 || x >= kLineWords || line < 0 || line >= kMemoryLines) return 0;
  m_pFrameBuffer[line * kLineWords + x] = value;
  return 1;
}

int CCardMainFunc::GetFrameBufferLine(int line, DWORD* dst) {
  if (!m_pFrameBuffer || !dst || line < 0 || line >= kMemoryLines) return 0;
  memcpy(dst, m_pFrameBuffer + line * kLineWords, kLineWords * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::SetFrameBufferLine(int line, const DWORD* src) {
  if (!m_pFrameBuffer || !src || line < 0 || line >= kMemoryLines) return 0;
  memcpy(m_pFrameBuffer + line * kLineWords, src, kLineWords * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::GetFrameBufferLineSegment(int x, int line, int count, DWORD* dst) {
  // A segment must stay within its line: x 700 with count 20 ends at 720 and passes, count 21 is
  // refused. A count of 0 succeeds and copies nothing.
  if (!m_pFrameBuffer || !dst || x < 0 || x >= kLineWords || count < 0 || x + count > kLineWords || line < 0 ||
      line >= kMemoryLines)
    return 0;
  memcpy(dst, m_pFrameBuffer + line * kLineWords + x, static_cast<size_t>(count) * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::SetFrameBufferLineSegment(int x, int line, int count, const DWORD* src) {
  if (!m_pFrameBuffer || !src || x < 0 || x >= kLineWords || count < 0 || x + count > kLineWords || line < 0 ||
      line >= kMemoryLines)
    return 0;
  memcpy(m_pFrameBuffer + line * kLineWords + x, src, static_cast<size_t>(count) * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::GetFrameBufferColumn(int x, DWORD* dst) {
  // Columns come from frame 0 only. The caller's array needs room for FrameLines() words, 576 or
  // 488 depending on the video mode.
  if (!m_pFrameBuffer || !dst || x < 0 || x > 719) return 0;
  int lines = FrameLines();
  for (int line = 0; line < lines; ++line) dst[line] = m_pFrameBuffer[line * kLineWords + x];
  return 1;
}

int CCardMainFunc::SetFrameBufferColumn(int x, const DWORD* src) {
  if (!m_pFrameBuffer || !src || x < 0 || x > 719) return 0;
  int lines = FrameLines();
  for (int line = 0; line < lines; ++line) m_pFrameBuffer[line * kLineWords + x] = src[line];
  return 1;
}

int CCardMainFunc::GetFrameBufferColumnSegment(int x, int line, int count, DWORD* dst) {
  if (!m_pFrameBuffer || !dst || x < 0 || x > 719 || line < 0 || count < 0 || line + count > 576) return 0;
  for (int i = 0; i < count; ++i) dst[i] = m_pFrameBuffer[(line + i) * kLineWords + x];
  return 1;
}

int CCardMainFunc::SetFrameBufferColumnSegment(int x, int line, int count, const DWORD* src) {
  if (!m_pFrameBuffer || !src || x < 0 || x > 719 || line < 0 || count < 0 || line + count > 576) return 0;
  for (int i = 0; i < count; ++i) m_pFrameBuffer[(line + i) * kLineWords + x] = src[i];
  return 1;
}

int CCardMainFunc::ReadFrameBuffer(DWORD* dst, int n) {
  if (!m_pFrameBuffer || !dst || n < 0 || n > 3) return 0;
  // Frames start 414720 words apart in both video modes, so n = 2 begins at word 829440. In the
  // 488-line mode only the length copied shrinks, leaving the last 88 lines of the slot alone.
  memcpy(dst, m_pFrameBuffer + static_cast<size_t>(n) * kFrameWords,
         static_cast<size_t>(FrameLines()) * kLineWords * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::WriteFrameBuffer(const DWORD* src, int n) {
  if (!m_pFrameBuffer || !src || n < 0 || n > 3) return 0;
  memcpy(m_pFrameBuffer + static_cast<size_t>(n) * kFrameWords, src,
         static_cast<size_t>(FrameLines()) * kLineWords * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::ClearCardFrameBuffers() {
  if (!m_pFrameBuffer) return 0;
  memset(m_pFrameBuffer, 0, static_cast<size_t>(kTableLines) * kLineWords * sizeof(DWORD));
  DWORD* fifth = m_pFrameBuffer + kFifthFrameWord;
  // Frame 4 gets a 32-bit pattern whose bytes differ, which memset cannot write, hence the word
  // loop.
  for (int i = 0; i < 576 * kLineWords; ++i) fifth[i] = 0x00808010;
  return 1;
}

int CCardMainFunc::CgGetRectangle(int x, int y, int width, int height, DWORD* dst) {
  if (!m_pFrameBuffer || !dst || x < 0 || y < 0 || width < 0 || height < 0 || x + width > kLineWords ||
      y + height > kTableLines)
    return 0;
  for (int row = 0; row < height; ++row)
    memcpy(dst + static_cast<size_t>(row) * width, m_pFrameBuffer + (y + row) * kLineWords + x,
           static_cast<size_t>(width) * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::CgSetRectangle(int x, int y, int width, int height, const DWORD* src) {
  if (!m_pFrameBuffer || !src || x < 0 || y < 0 || width < 0 || height < 0 || x + width > kLineWords ||
      y + height > 576)
    return 0;
  for (int row = 0; row < height; ++row)
    memcpy(m_pFrameBuffer + (y + row) * kLineWords + x, src + static_cast<size_t>(row) * width,
           static_cast<size_t>(width) * sizeof(DWORD));
  return 1;
}

int CCardMainFunc::CgSetRectangle2(int x, int y, int width, int height, const DWORD* src) {
  return CgSetRectangle(x, y, width, height, src);
}

int CCardMainFunc::PulseBoardControl() { return m_pBoardSupport ? m_pBoardSupport->PulseControlBit2() : 0; }

int CCardMainFunc::SetBoardControl(DWORD value) {
  return m_pBoardSupport ? m_pBoardSupport->GetStatusBit0(value) : 0;
}

int CCardMainFunc::ReadSecondaryFrame(DWORD* dst) {
  // Goes through the board support's own mapping, not m_pFrameBuffer, so it does not depend on
  // Open having run.
  if (!m_pBoardSupport || !m_pBoardSupport->m_pCardMemory || !dst) return 0;
  DWORD mode = 1;
  m_pBoardSupport->GetVideoMode(&mode);
  int lines = mode ? 576 : 488;
  const DWORD* memory = static_cast<const DWORD*>(m_pBoardSupport->m_pCardMemory);
  memcpy(dst, memory + kFifthFrameWord, static_cast<size_t>(lines) * kLineWords * sizeof(DWORD));
  return 1;
}

// CreateThread needs a plain function, so the object travels as the thread parameter and the
// virtual InterruptThread runs on it.
DWORD CCardMainFunc::InterruptThreadEntry(LPVOID self) {
  return static_cast<DWORD>(static_cast<CCardMainFunc*>(self)->InterruptThread());
}

int CCardMainFunc::RegisterInterruptEvent(CString name, HANDLE* event) {
  if (!m_phEvents || !m_pBoardSupport) return 0;
  if (m_mapEvents.count(name)) return 0;  // one handle per name
  if (!m_bThreadRunning) {
    if (!m_pBoardSupport->EnableInterruptNotification()) return 0;
    // Created before the thread, which waits on it from its first pass.
    m_hStopEvent = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
    if (!m_hStopEvent) return 0;
    m_hInterruptThread = CreateThread(nullptr, 0, InterruptThreadEntry, this, 0, nullptr);
    if (!m_hInterruptThread) {
      CloseHandle(m_hStopEvent);
      m_hStopEvent = nullptr;
      return 0;
    }
    m_bThreadRunning = 1;
  }
  // Auto-reset and initially unset: a signal releases one waiter, and several interrupts before a
  // wait count as one. An empty name makes an unnamed event, stored under the empty key; it can be
  // removed alone only by its handle, as the empty name removes all.
  HANDLE handle = CreateEvent(nullptr, FALSE, FALSE, name.IsEmpty() ? nullptr : name.GetString());
  if (!handle) return 0;
  int slot = -1;
  // The poll thread may already be scanning the table, so a slot is filled under the lock. The map
  // needs no lock against that thread, which never looks at it.
  EnterCriticalSection(&m_csEvents);
  for (int i = 0; i < kEventTableSize; ++i) {
    if (!m_phEvents[i]) {
      m_phEvents[i] = handle;
      slot = i;
      break;
    }
  }
  LeaveCriticalSection(&m_csEvents);
  // All 256 slots are taken, so the new handle is closed again and the map stays unchanged.
  if (slot < 0) {
    CloseHandle(handle);
    return 0;
  }
  m_mapEvents.emplace(name, handle);
  // The handle still belongs to this object, which closes it on unregistering; the caller must not
  // close it.
  if (event) *event = handle;
  return 1;
}

void CCardMainFunc::StopInterruptThread() {
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  if (m_hInterruptThread) {
    // Waits without limit for the thread to leave its loop. Never call this while holding
    // m_csEvents: the thread may need that lock to finish its pass, and both would wait forever.
    // The stop event is closed only afterwards, since the thread waits on it.
    WaitForSingleObject(m_hInterruptThread, INFINITE);
    CloseHandle(m_hInterruptThread);
  }
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hInterruptThread = nullptr;
  m_hStopEvent = nullptr;
  m_bThreadRunning = 0;
}

int CCardMainFunc::UnregisterInterruptEventByHandle(HANDLE event) {
  if (!m_bThreadRunning || !m_phEvents) return 0;
  // A null handle means every event, like an empty name.
  if (!event) return UnregisterInterruptEvent(CString());
  auto found = m_mapEvents.begin();
  while (found != m_mapEvents.end() && found->second != event) ++found;
  if (found == m_mapEvents.end()) return 0;  // not one of ours: nothing changes
  int left = 0;
  EnterCriticalSection(&m_csEvents);
  for (int i = 0; i < kEventTableSize; ++i) {
    if (m_phEvents[i] == event) m_phEvents[i] = nullptr;
    if (m_phEvents[i]) ++left;
  }
  LeaveCriticalSection(&m_csEvents);
  // The poll thread sets events only under the table lock, so the handle is
  // no longer in use once it has left the table.
  CloseHandle(event);
  m_mapEvents.erase(found);
  // With no events left there is nobody to notify; the next registration starts a new thread.
  if (!left || m_mapEvents.empty()) StopInterruptThread();
  return 1;
}

int CCardMainFunc::UnregisterInterruptEvent(CString name) {
  if (!m_bThreadRunning || !m_phEvents) return 0;
  if (name.IsEmpty()) {
    // Stop the thread first: afterwards nothing uses the handles.
    StopInterruptThread();
    for (int i = 0; i < kEventTableSize; ++i) {
      if (m_phEvents[i]) CloseHandle(m_phEvents[i]);
      m_phEvents[i] = nullptr;
    }
    // The map holds the same handles the table loop has just closed, so its entries are dropped
    // without closing them again.
    m_mapEvents.clear();
    return 1;
  }
  auto found = m_mapEvents.find(name);
  if (found == m_mapEvents.end()) return 0;  // unknown name: nothing changes
  HANDLE handle = found->second;
  // Taking the lock waits out a scan in progress, so the thread cannot signal the handle after it
  // is closed below.
  EnterCriticalSection(&m_csEvents);
  for (int i = 0; i < kEventTableSize; ++i)
    if (m_phEvents[i] == handle) m_phEvents[i] = nullptr;
  LeaveCriticalSection(&m_csEvents);
  CloseHandle(handle);
  m_mapEvents.erase(found);
  if (m_mapEvents.empty()) StopInterruptThread();
  return 1;
}

int CCardMainFunc::GetInterruptEvent(CString name, HANDLE* event) {
  if (!m_bThreadRunning) return 0;
  auto found = m_mapEvents.find(name);
  if (found == m_mapEvents.end() || !found->second) return 0;
  if (event) *event = found->second;
  return 1;
}

int CCardMainFunc::WaitForFieldToggle(DWORD* status) {
  if (!m_pBoardSupport) return 0;
  DWORD word = 0;
  m_pBoardSupport->ReadFieldStatus(&word);
  // Only bit 0 counts. If the last word had bit 0 clear, reading 2 keeps waiting and reading 3
  // returns. After Open the stored word is 0, so a first call that finds the bit set returns at
  // once.
  while ((word & 1) == (m_nLastFieldStatus & 1)) {
    Sleep(1);
    m_pBoardSupport->ReadFieldStatus(&word);
  }
  m_nLastFieldStatus = word;
  if (status) *status = word;
  return 1;
}

int CCardMainFunc::InterruptThread() {
  qmwin::NameCurrentThread("qm interrupt");
  m_pBoardSupport->EnableCardInterrupt();
  // A zero timeout only tests the stop event, so the pace comes from the 5 ms sleep at the end of
  // each pass.
  while (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0) {
    if (m_pBoardSupport->PollInterrupt()) {
      EnterCriticalSection(&m_csEvents);
      // One interrupt signals every registered event, whatever its name.
      for (int i = 0; i < kEventTableSize; ++i)
        if (m_phEvents[i]) SetEvent(m_phEvents[i]);
      LeaveCriticalSection(&m_csEvents);
    }
    Sleep(5);
  }
  return 0;
}
