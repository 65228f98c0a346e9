// Programming of the FPGA's serial configuration device (EPCS1, EPCS4 or
// EPCS16) from the host: read, erase, program, verify, and making the FPGA
// load its configuration again.
//
// CAlteraFpgaAsConfig holds the serial protocol, the programming runs and the
// progress report; it drives the device's pins only through its virtual pin
// operations, whose base bodies return 1. CQm1600ioFpgaConfig is the card's
// class: every pin change is a store into the FPGA's BAR-2 window at the word
// index of its pin control word, and DATA0 is the bridge's user input pin.
//
// A run (ReadDevice, Program, Verify, ProgramAndVerify) takes its image or
// writes its result through a programming-file object, fed beforehand by
// OpenProgramFile (a file) or SetProgramData (a caller buffer). The object is
// released at the end of every run; the next OpenProgramFile or
// SetProgramData makes a new one. A read-back into a buffer copies what was
// read into that buffer, up to its size, when the run succeeds.
//
// Console texts go to the standard output. Runs return 1 or 0. The status
// polls after an erase and after a page program end with a console line and
// 0 when the write is still in progress after 60 s and 1 s of the tick
// counter. The caller runs one operation at a time per object; GetProgress
// may be called from any thread at any time.
#pragma once

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/jtag/FpgaProgramFile.h"

class CPlxPciBridge;

// Progress states.
inline constexpr int FPGA_CONFIG_PROGRAMMING = 1;
inline constexpr int FPGA_CONFIG_READING = 2;
inline constexpr int FPGA_CONFIG_VERIFYING = 3;

// Bounds of the status polls, in milliseconds of GetTickCount64.
inline constexpr ULONGLONG FPGA_CONFIG_ERASE_WAIT_MS = 60000;
inline constexpr ULONGLONG FPGA_CONFIG_PAGE_WAIT_MS = 1000;

// The processor yield between the clock edges of a received bit; tests put a
// cheaper one in place (null puts SwitchToThread back).
using FpgaConfigYield = void (*)();
void SetFpgaConfigYield(FpgaConfigYield yield);

class CAlteraFpgaAsConfig {
 public:
  CAlteraFpgaAsConfig();
  virtual ~CAlteraFpgaAsConfig();
  CAlteraFpgaAsConfig(const CAlteraFpgaAsConfig&) = delete;
  CAlteraFpgaAsConfig& operator=(const CAlteraFpgaAsConfig&) = delete;

  // Slots 0-20.
  virtual int OpenDevice();
  virtual int CloseDevice();
  virtual int ReadDevice();
  virtual int ProgramAndVerify();
  virtual int Program();
  virtual int Verify();
  virtual int ReconfigureFpga();
  virtual int GetProgress(DWORD* state, DWORD* percent);
  virtual int RestartFpga();
  virtual int Reserved9();
  virtual int GetData0(int* value);
  virtual int SetDclk(int value);
  virtual int SetNConfig(int value);
  virtual int SetAsdi(int value);
  virtual int SetNcs(int value);
  virtual int SetNce(int value);
  virtual int Reserved16();
  virtual int Reserved17();
  virtual int Reserved18();
  virtual int Reserved19();
  virtual int Delay();

  // The image (or the destination of a read) for the next run: a file, or a
  // caller buffer of `size` bytes.
  void OpenProgramFile(CString path);
  void SetProgramData(BYTE* buffer, DWORD size);

  CAlteraFpgaProgramFile* m_pProgramFile;  // owned; null between a run and the next source
  CString m_strUnused;
  int m_nProgressState;
  int m_nProgressPercent;
  int m_nDeviceSizeCode;
  DWORD m_dwDeviceCapacity;
  CRITICAL_SECTION m_csProgress;

 protected:
  // The caller buffer of SetProgramData (null for a file), written by a
  // successful read-back.
  BYTE* m_pCallerBuffer;
  DWORD m_dwCallerSize;

 private:
  // Protocol steps; 1 or 0 (CheckSiliconId also -20 for an image too big).
  int SendByte(BYTE value, bool leastSignificantFirst);
  int ReceiveByte(BYTE* value);
  int Select();
  int Deselect();
  int SimpleCommand(BYTE command);
  int EnterProgrammingMode();
  int LeaveProgrammingMode();
  int CheckSiliconId(DWORD imageSize);
  int WaitWhileBusy(ULONGLONG boundMs, const char* timeoutText);
  int EraseDevice();
  int ProgramImage(DWORD size);
  int VerifyImage(DWORD size);
  int ReadImage();
  void SetProgress(int state, int percent);
  // Opens the image for reading and the device; 0 (everything closed again)
  // when either fails. The image size goes to *size.
  int BeginImageRun(DWORD* size);
  // CloseDevice and the programming file's close and release; returns result.
  int EndRun(int result);
  CAlteraFpgaProgramFile* ProgramFile();
  void ReleaseProgramFile();
};

class CQm1600ioFpgaConfig : public CAlteraFpgaAsConfig {
 public:
  CQm1600ioFpgaConfig(int cardIndex, CPlxPciBridge* bridge);
  // Leaves the bridge alone (a card deletes its bridge first).
  ~CQm1600ioFpgaConfig() override;

  int OpenDevice() override;
  int CloseDevice() override;
  int GetData0(int* value) override;
  int SetDclk(int value) override;
  int SetNConfig(int value) override;
  int SetAsdi(int value) override;
  int SetNcs(int value) override;
  int SetNce(int value) override;

  int m_nCardIndex;
  CPlxPciBridge* m_pBridge;
  void* m_pRegisterWindow;  // the mapped BAR 2, null while the device is closed
  DWORD m_dwPinControl;

 private:
  // Sets one pin bit and writes the word (nothing while no window is mapped).
  int SetPin(DWORD bit, int value);
  int WritePins(DWORD word);
  // Whether the bridge is open already (a card holds it, or there is no
  // hardware): then a run uses it as it is and never closes it.
  bool BridgeInUse() const;
  bool m_bOwnBridge;  // OpenDevice opened the bridge; CloseDevice closes it
};
