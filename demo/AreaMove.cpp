/*
 * Scrolls a stored frame over a card's overlay by moving two read offsets while the stored pixels
 * stay in place. OpenPicture fills the buffer on the caller's thread; the worker made by Start
 * repeats MoveStep, which advances the offsets and sends lines to the card, and then hands the
 * frame over. Both sides take m_Lock around the buffer and offsets, while direction and speed are
 * atomics that their setters write without it. Start must come before a picture can be placed, and
 * End joins the worker before it frees the buffer.
 */
#include "demo/AreaMove.h"

#include <cstdio>
#include <new>
#include <vector>

#include "demo/CardOverlay.h"
#include "platform/win/Gdi.h"
#include "sdk/engine/TgaReader.h"

namespace cgdemo {

namespace {

// Holds a critical section for one scope.
class CAreaMoveLock {
 public:
  explicit CAreaMoveLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  ~CAreaMoveLock() { LeaveCriticalSection(&m_cs); }
  CAreaMoveLock(const CAreaMoveLock&) = delete;
  CAreaMoveLock& operator=(const CAreaMoveLock&) = delete;

 private:
  CRITICAL_SECTION& m_cs;
};

bool IsMoving(int32_t direction) { return direction >= kMoveUp && direction <= kMoveLeft; }

}  // namespace

// The clamp comes after the step, so a page step near an end stops at the limit: 18 page right
// gives 22, then 20; 3 page left gives -1, then 1.
int32_t NextAreaMoveSpeed(int32_t position, UINT scrollCode) {
  int32_t p = position;
  switch (scrollCode) {
    case kScrollLineLeft: p -= 1; break;
    case kScrollLineRight: p += 1; break;
    case kScrollPageLeft: p -= kAreaMovePageStep; break;
    case kScrollPageRight: p += kAreaMovePageStep; break;
    default: break;  // thumb moves and the rest keep the position
  }
  if (p < kMinAreaMoveSpeed) p = kMinAreaMoveSpeed;
  if (p > kMaxAreaMoveSpeed) p = kMaxAreaMoveSpeed;
  return p;
}

// One wrap is enough because a speed of at most 20 is smaller than either frame side. With 576
// lines, up at speed 20 from 570 gives 590 % 576 = 14; down at speed 5 from 3 gives -2, then 574.
// In C++ the remainder of a negative number is not positive, hence the addition first.
void StepAreaMoveOffsets(int32_t direction, int32_t speed, int32_t frameWidth, int32_t frameHeight,
                         int32_t& columnOffset, int32_t& lineOffset) {
  switch (direction) {
    case kMoveUp:
      lineOffset = (lineOffset + speed) % frameHeight;
      break;
    case kMoveDown:
      lineOffset -= speed;
      if (lineOffset < 0) lineOffset += frameHeight;
      lineOffset %= frameHeight;
      break;
    case kMoveRight:
      columnOffset -= speed;
      if (columnOffset < 0) columnOffset += frameWidth;
      break;
    case kMoveLeft:
      columnOffset = (columnOffset + speed) % frameWidth;
      break;
    default:
      break;
  }
}

std::string AreaMoveSpeedText(int32_t speed) {
  char text[32];
  std::snprintf(text, sizeof text, "Speed Sel  %d  ", static_cast<int>(speed));
  return text;
}

CAreaMove::CAreaMove()
    : m_nFrameHeight(kFrameHeight),
      m_nFrameWidth(kFrameWidth),
      m_nDirection(kMoveStop),
      m_nPreviousDirection(kMoveStop),
      m_nColumnOffset(0),
      m_nLineOffset(0),
      m_pFrameBuffer(nullptr),
      m_nSpeed(kMinAreaMoveSpeed),
      m_hNamedEvent(nullptr),
      m_hStopEvent(nullptr),
      m_hWorker(nullptr),
      m_nCardIndex(0),
      m_pTiming(&SystemTiming()),
      m_bStarted(false) {
  InitializeCriticalSection(&m_Lock);
}

CAreaMove::~CAreaMove() {
  // End still takes the lock through MoveStep, so the section can only be deleted afterwards.
  End();
  DeleteCriticalSection(&m_Lock);
}

bool CAreaMove::Start(int32_t cardIndex, const std::string& eventName) {
  if (m_bStarted) return m_hWorker != nullptr;
  // Set before anything can fail, so that End also gives back what a failed Start had made. A
  // second call changes nothing and only tells whether the worker exists.
  m_bStarted = true;
  m_nCardIndex = cardIndex;
  m_strEventName = eventName;
  {
    CAreaMoveLock lock(m_Lock);
    m_nDirection = kMoveStop;
    m_nPreviousDirection = kMoveStop;
    m_nColumnOffset = 0;
    m_nLineOffset = 0;
    m_nSpeed = kMinAreaMoveSpeed;
    m_nFrameWidth = kFrameWidth;
    m_nFrameHeight = kFrameHeight;
    // Cleared, so that moving before the first picture shows nothing.
    m_pFrameBuffer = new (std::nothrow) uint32_t[kFramePixels]();
    // Start goes on without a buffer: MoveStep then writes nothing, though the worker still hands
    // frames over.
    if (!m_pFrameBuffer) OutputDebugString("CAreaMove::Start  the frame buffer cannot be allocated");
  }
  // The worker tests this event from its first loop on, so it must exist before the thread does.
  // Manual reset keeps it set once End has signalled it.
  m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, static_cast<LPCWSTR>(nullptr));
  if (!m_hStopEvent) {
    OutputDebugString("CAreaMove::Start  the stop event cannot be created: nothing moves");
    return false;
  }
  if (!m_strEventName.empty()) m_hNamedEvent = OpenEvent(EVENT_ALL_ACCESS, TRUE, m_strEventName.c_str());
  m_hWorker = CreateThread(nullptr, 0, &CAreaMove::AreaMoveThreadProc, this, 0, nullptr);
  if (!m_hWorker) {
    OutputDebugString("CAreaMove::Start  the worker cannot be started: nothing moves");
    return false;
  }
  SetThreadPriority(m_hWorker, THREAD_PRIORITY_NORMAL);
  return true;
}

void CAreaMove::End() {
  if (!m_bStarted) return;
  m_bStarted = false;
  // The stop event is set before the wait, and the final step runs only once
  // the worker has ended.
  m_nDirection = kMoveStop;
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  if (m_hWorker) {
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
  }
  if (m_hStopEvent) {
    CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
  }
  if (m_hNamedEvent) {
    CloseHandle(m_hNamedEvent);
    m_hNamedEvent = nullptr;
  }
  // After a motion this writes one frame with both fields on one offset.
  MoveStep();
  CardApi().CgUpdateOneFrame(static_cast<uint32_t>(m_nCardIndex));
  CAreaMoveLock lock(m_Lock);
  delete[] m_pFrameBuffer;
  m_pFrameBuffer = nullptr;
}

void CAreaMove::SetDirection(int32_t direction) {
  if (direction < kMoveStop || direction > kMoveLeft) {
    OutputDebugString("CAreaMove::SetDirection  unknown direction ignored");
    return;
  }
  m_nDirection = direction;
}

void CAreaMove::SetSpeed(int32_t speed) {
  if (speed < kMinAreaMoveSpeed) speed = kMinAreaMoveSpeed;
  if (speed > kMaxAreaMoveSpeed) speed = kMaxAreaMoveSpeed;
  m_nSpeed = speed;
}

void CAreaMove::WriteShiftedLines(int parity) {
  std::vector<uint32_t> line(static_cast<size_t>(m_nFrameWidth));
  const int first = parity < 0 ? 0 : parity;
  const int stride = parity < 0 ? 1 : 2;
  for (int i = first; i < m_nFrameHeight; i += stride) {
    int frameLine = m_nLineOffset + i;
    if (frameLine >= m_nFrameHeight) frameLine -= m_nFrameHeight;
    const uint32_t* source = m_pFrameBuffer + static_cast<size_t>(frameLine) * static_cast<size_t>(m_nFrameWidth);
    for (int c = 0; c < m_nFrameWidth; ++c)
      line[static_cast<size_t>(c)] = source[(m_nColumnOffset + c) % m_nFrameWidth];
    // A line beyond the card's current frame height is refused: skipped.
    CardApi().CgSetRectangle(0, static_cast<uint32_t>(i), static_cast<uint32_t>(m_nFrameWidth), 1, line.data(),
                             static_cast<uint32_t>(m_nCardIndex));
  }
}

void CAreaMove::MoveStep() {
  CAreaMoveLock lock(m_Lock);
  if (!m_pFrameBuffer) return;
  // Read once, so both fields of this step use the same direction and speed even if the dialog
  // changes them meanwhile.
  const int32_t direction = m_nDirection;
  const int32_t speed = m_nSpeed;
  if (IsMoving(direction)) {
    // Each field gets its own offset step, so one pass moves the picture by twice the speed:
    // upwards at speed 2 from offset 0, even lines are read at 2 and odd lines at 4.
    StepAreaMoveOffsets(direction, speed, m_nFrameWidth, m_nFrameHeight, m_nColumnOffset, m_nLineOffset);
    WriteShiftedLines(0);
    StepAreaMoveOffsets(direction, speed, m_nFrameWidth, m_nFrameHeight, m_nColumnOffset, m_nLineOffset);
    WriteShiftedLines(1);
    m_nPreviousDirection = direction;
  } else if (IsMoving(m_nPreviousDirection)) {
    // The fields were left one step apart. Continuing the example, this goes on to 6 and writes
    // all lines there; clearing the previous direction makes it happen once per stop.
    StepAreaMoveOffsets(m_nPreviousDirection, speed, m_nFrameWidth, m_nFrameHeight, m_nColumnOffset, m_nLineOffset);
    WriteShiftedLines(-1);
    m_nPreviousDirection = kMoveStop;
  } else {
    m_nPreviousDirection = kMoveStop;
  }
}

int CAreaMove::OpenPicture(const CString& path, bool* pHandedOver) {
  if (pHandedOver) *pHandedOver = false;
  CTgaReader reader;
  CBitmap bitmap;
  const int result = reader.LoadFile(path, bitmap);
  if (result != 1) {
    OutputDebugString("CAreaMove::OpenPicture  the picture cannot be read: the frame is left as it was");
    return result;
  }
  BITMAP info{};
  const DWORD bytes = bitmap.GetBitmap(&info) && info.bmWidth > 0 && info.bmHeight > 0
                          ? static_cast<DWORD>(info.bmWidth) * static_cast<DWORD>(info.bmHeight) * 4
                          : 0;
  std::vector<uint32_t> picture(bytes / 4);
  // The copy must yield exactly four bytes per pixel; a zero size or a short read is refused
  // before the frame buffer is touched.
  if (bytes == 0 || bitmap.GetBitmapBits(bytes, picture.data()) != bytes) {
    OutputDebugString("CAreaMove::OpenPicture  the picture's pixels cannot be read: the frame is left as it was");
    return 0;
  }
  // The pause before the lock and the hand-over after it both run unlocked, so neither keeps the
  // worker from stepping.
  m_pTiming->SleepMs(kOpenFileSettleMs);
  {
    CAreaMoveLock lock(m_Lock);
    if (!m_pFrameBuffer) {
      OutputDebugString("CAreaMove::OpenPicture  no frame buffer: the picture is not placed");
      return 0;
    }
    CenterPictureInFrame(picture.data(), static_cast<int>(info.bmWidth), static_cast<int>(info.bmHeight),
                         m_pFrameBuffer);
    WriteFrameLines(static_cast<uint32_t>(m_nCardIndex), m_pFrameBuffer);
  }
  const bool handedOver = HandOverWithRetry(static_cast<uint32_t>(m_nCardIndex), *m_pTiming);
  if (pHandedOver) *pHandedOver = handedOver;
  return result;
}

DWORD CAreaMove::AreaMoveThreadProc(LPVOID pParameter) {
  auto* self = static_cast<CAreaMove*>(pParameter);
  while (WaitForSingleObject(self->m_hStopEvent, 0) != WAIT_OBJECT_0) {
    self->MoveStep();
    if (!CardApi().CgUpdateOneFrame(static_cast<uint32_t>(self->m_nCardIndex)))
      self->m_pTiming->SleepMs(kFailedHandOverSleepMs);
  }
  return 0;
}

}  // namespace cgdemo
