// The area-move work of the caption demonstration program: a picture held in
// one 720 x 576 frame scrolls through the card's overlay without end, wrapping
// at the frame's edges, while a worker thread keeps writing shifted frames and
// handing them over. The area-move dialog holds one CAreaMove and only calls
// it: its radio buttons set the direction, its scroll bar the speed (through
// NextAreaMoveSpeed), Open File calls OpenPicture, the dialog's start calls
// Start and its end calls End. No window code lives here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "demo/OverlayFrame.h"
#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"

namespace cgdemo {

// The requested motion, as the dialog's radio buttons set it.
enum AreaMoveDirection : int32_t {
  kMoveStop = 0,
  kMoveUp = 1,
  kMoveDown = 2,
  kMoveRight = 3,
  kMoveLeft = 4,
};

inline constexpr int32_t kMinAreaMoveSpeed = 1;
inline constexpr int32_t kMaxAreaMoveSpeed = 20;
inline constexpr int32_t kAreaMovePageStep = 4;

// Horizontal scroll codes as the scroll bar reports them (the values of the
// Windows SB_* codes).
inline constexpr UINT kScrollLineLeft = 0;
inline constexpr UINT kScrollLineRight = 1;
inline constexpr UINT kScrollPageLeft = 2;
inline constexpr UINT kScrollPageRight = 3;
inline constexpr UINT kScrollThumbPosition = 4;
inline constexpr UINT kScrollThumbTrack = 5;

// The speed after a scroll message: from the scroll bar's position, line
// codes move it by 1, page codes by 4, any other code (thumb moves) keeps it;
// the result is clamped to 1..20. The dialog sets the scroll bar and the
// speed to it.
int32_t NextAreaMoveSpeed(int32_t position, UINT scrollCode);

// One offset step at speed s in a direction: up grows the line offset, down
// shrinks it, left grows the column offset, right shrinks it, each wrapping
// at the frame's edges; stop changes nothing. Offsets must be in range.
void StepAreaMoveOffsets(int32_t direction, int32_t speed, int32_t frameWidth, int32_t frameHeight,
                         int32_t& columnOffset, int32_t& lineOffset);

// The label text next to the speed scroll bar: "Speed Sel  %d  ".
std::string AreaMoveSpeedText(int32_t speed);

class CAreaMove {
 public:
  CAreaMove();
  ~CAreaMove();  // runs End if Start ran and End did not
  CAreaMove(const CAreaMove&) = delete;
  CAreaMove& operator=(const CAreaMove&) = delete;

  // The dialog's start: direction, previous direction and offsets 0, speed 1,
  // a 720 x 576 frame buffer cleared to 0, the stop event, the named event of
  // eventName opened if it exists (never created), the worker at normal
  // priority. False when the stop event cannot be made: nothing moves then.
  bool Start(int32_t cardIndex, const std::string& eventName);

  // The dialog's end: direction stop, stop event set, worker joined, both
  // events closed, one final MoveStep, exactly one hand-over, buffer freed.
  // Does nothing the second time.
  void End();

  // Set by the user-interface thread; the worker sees a change at its next
  // step. The speed is clamped to 1..20.
  void SetDirection(int32_t direction);
  void SetSpeed(int32_t speed);

  // One motion step under the lock: a moving direction writes the even output
  // lines after one offset step and the odd lines after a second; stop after a
  // motion steps once more in the last direction and writes all lines at that
  // one offset; stop after stop writes nothing. No buffer: nothing.
  void MoveStep();

  // Open File: loads a TGA picture, places it centred in the frame buffer and
  // writes the frame unshifted, all under the lock; then hands it over,
  // retrying for a bounded time. The offsets and the direction stay. Returns
  // the reader's result (1 loaded; 0 or 255 refused: the frame buffer and
  // the overlay are left as they were). *pHandedOver, when given, tells
  // whether the hand-over succeeded.
  int OpenPicture(const CString& path, bool* pHandedOver = nullptr);

  // The worker: while the stop event is not set, MoveStep and a hand-over; a
  // failed hand-over is followed by a 5 ms sleep so that a card whose owner
  // has gone does not make the loop spin.
  static DWORD AreaMoveThreadProc(LPVOID pParameter);

  static constexpr int kFailedHandOverSleepMs = 5;
  static constexpr int kOpenFileSettleMs = 100;

  // Fields in the dialog's order.
  int32_t m_nFrameHeight;
  int32_t m_nFrameWidth;
  std::atomic<int32_t> m_nDirection;
  int32_t m_nPreviousDirection;
  int32_t m_nColumnOffset;
  int32_t m_nLineOffset;
  uint32_t* m_pFrameBuffer;
  std::atomic<int32_t> m_nSpeed;
  HANDLE m_hNamedEvent;
  HANDLE m_hStopEvent;
  HANDLE m_hWorker;
  int32_t m_nCardIndex;
  std::string m_strEventName;
  // Guards the frame buffer, the offsets and the previous direction.
  CRITICAL_SECTION m_Lock;
  // The clock and sleep of Open File and of the worker after a failed
  // hand-over (tests put in one that does not wait).
  DemoTiming* m_pTiming;

 private:
  // Writes the 576 output lines of the given parity (0 even, 1 odd, -1 all)
  // read at the current offsets; lines the card refuses are skipped.
  void WriteShiftedLines(int parity);

  bool m_bStarted;
};

}  // namespace cgdemo
