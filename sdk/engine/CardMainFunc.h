// The root of the card engine: board support, the object-name prefix, direct
// access to card memory that board support may map, and a table of named
// events that a poll thread sets when the card raises its interrupt.
#pragma once

#include <map>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"

class CBoardSupport;

class CCardMainFunc {
 public:
  explicit CCardMainFunc(CBoardSupport* boardSupport);
  virtual ~CCardMainFunc();
  CCardMainFunc(const CCardMainFunc&) = delete;
  CCardMainFunc& operator=(const CCardMainFunc&) = delete;

  static constexpr int kLineWords = 720;
  static constexpr int kFrameWords = 414720;          // 576 lines of 720 words
  static constexpr int kFifthFrameWord = 1658880;     // word address of frame 4
  static constexpr int kEventTableSize = 256;

  virtual int Open(int creator, int firstInProcess);
  virtual int Close(int lastInSystem, int lastInProcess);
  virtual int SetNoHardwareMode();
  virtual int CgGetBufferAddress(void** address);
  virtual int GetFrameBufferPixel(int x, int line, DWORD* value);
  virtual int SetFrameBufferPixel(int x, int line, DWORD value);
  virtual int GetFrameBufferLine(int line, DWORD* dst);
  virtual int SetFrameBufferLine(int line, const DWORD* src);
  virtual int GetFrameBufferLineSegment(int x, int line, int count, DWORD* dst);
  virtual int SetFrameBufferLineSegment(int x, int line, int count, const DWORD* src);
  virtual int GetFrameBufferColumn(int x, DWORD* dst);
  virtual int SetFrameBufferColumn(int x, const DWORD* src);
  virtual int GetFrameBufferColumnSegment(int x, int line, int count, DWORD* dst);
  virtual int SetFrameBufferColumnSegment(int x, int line, int count, const DWORD* src);
  virtual int ReadFrameBuffer(DWORD* dst, int n);
  virtual int WriteFrameBuffer(const DWORD* src, int n);
  virtual int ClearCardFrameBuffers();
  virtual int CgGetRectangle(int x, int y, int width, int height, DWORD* dst);
  virtual int CgSetRectangle(int x, int y, int width, int height, const DWORD* src);
  virtual int CgSetRectangle2(int x, int y, int width, int height, const DWORD* src);
  virtual int PulseBoardControl();
  virtual int SetBoardControl(DWORD value);
  virtual int ReadSecondaryFrame(DWORD* dst);
  virtual int RegisterInterruptEvent(CString name, HANDLE* event);
  virtual int UnregisterInterruptEventByHandle(HANDLE event);
  // An empty name unregisters every event.
  virtual int UnregisterInterruptEvent(CString name);
  virtual int GetInterruptEvent(CString name, HANDLE* event);
  virtual int WaitForFieldToggle(DWORD* status);
  virtual int InterruptThread();

  CString m_strNamePrefix;
  int m_bNoHardware;
  CBoardSupport* m_pBoardSupport;
  DWORD* m_pFrameBuffer;
  HANDLE m_hStopEvent;
  DWORD m_nLastFieldStatus;
  std::map<CString, HANDLE> m_mapEvents;
  HANDLE* m_phEvents;
  int m_bThreadRunning;
  HANDLE m_hInterruptThread;
  // Set by the card object before Open.
  int m_nOpenMode;
  int m_nBoardId;
  DWORD m_nCardType;
  int m_nHostChipsetClass;

 protected:
  // Lines of a frame of the current video standard (576 or 488).
  int FrameLines() const;
  void StopInterruptThread();
  // Guards m_phEvents between the poll thread and the (un)registration.
  CRITICAL_SECTION m_csEvents;

 private:
  static DWORD InterruptThreadEntry(LPVOID self);
};
