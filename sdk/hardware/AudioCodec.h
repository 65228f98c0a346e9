// Audio input and output sides of the card and the UDA1345TS stereo codec.
//
// Board 0x5100 carries a UDA1345TS, programmed over its three-wire L3
// interface (mode, clock and data lines: FPGA register 108 bits 0, 1, 2; bit 3
// is the codec's control line 3). One codec object is both the audio decoder
// (through its first base) and the audio encoder (through its second) of
// audio side 0. Board 0x5110 has the audio path inside the FPGA, where only
// the input line is chosen.
//
// L3 addresses: 0x14 selects the codec's data registers, 0x16 its status
// register. Each byte goes out least significant bit first; the codec takes a
// bit at each rising clock edge. A byte sent with the mode line low is an
// address, with it high a data byte for the current address.
//
// Results are the AND of every step's result (every step runs even after one
// failed); while access is disabled every transfer is refused.
#pragma once

#include "platform/win/Afx.h"

class CFpga;
class CIoCardFpga;

// Audio input side.
class CAudioDecoder {
 public:
  CAudioDecoder();
  virtual ~CAudioDecoder();
  CAudioDecoder(const CAudioDecoder&) = delete;
  CAudioDecoder& operator=(const CAudioDecoder&) = delete;

  virtual int SelectInput(int input);
  virtual int SetIndex(int index);

  int m_nIndex;
};

// Audio output side.
class CAudioEncoder {
 public:
  CAudioEncoder();
  virtual ~CAudioEncoder();
  CAudioEncoder(const CAudioEncoder&) = delete;
  CAudioEncoder& operator=(const CAudioEncoder&) = delete;

  virtual int SelectOutput(int output);
};

// A chip that is both sides.
class CAudioCodec : public CAudioDecoder, public CAudioEncoder {
 public:
  CAudioCodec();

  virtual int Initialize();
  virtual int Shutdown();
  virtual int Reserved4(int unused);
  virtual int MuteOn();
  virtual int MuteOff();
  virtual int Reserved7();
  virtual int Reserved8();
};

class CAudioCodecUda1345ts : public CAudioCodec {
 public:
  explicit CAudioCodecUda1345ts(int controlLine);

  int Initialize() override;
  int Shutdown() override;
  int MuteOn() override;
  int MuteOff() override;
  virtual int DisableAccessA();
  virtual int EnableAccessA();
  virtual int DisableAccessB();
  virtual int EnableAccessB();
  virtual int Reserved13();
  virtual int Reserved14();
  // The L3 lines (nothing in this class).
  virtual int SetL3ModeHigh();
  virtual int SetL3ModeLow();
  virtual int SetL3ClockHigh();
  virtual int SetL3ClockLow();
  virtual int SetL3DataHigh();
  virtual int SetL3DataLow();
  virtual int SetControlBit3High();
  virtual int SetControlBit3Low();
  virtual int L3Delay();

  // Eight bits on the lines, least significant first.
  int L3WriteByte(BYTE byte);
  // Address phase with 0x14 (data) or 0x16 (status).
  int L3DataAddress();
  int L3StatusAddress();
  // One byte in data phase.
  int L3DataByte(BYTE byte);
  // Sends the status shadow.
  int WriteStatus();
  // Sends data shadow bytes first .. first + count - 1 (all within 0 to 3).
  int WriteData(DWORD first, DWORD count);
  // Field update of the status shadow (register 0 only), then sent.
  int SetStatusBits(DWORD reg, DWORD shift, DWORD width, DWORD value);
  // Field update of data byte position (0 to 3), then sent.
  int SetDataBits(DWORD position, DWORD shift, DWORD width, DWORD value);
  // Volume 0 to 63 (above 63 counts as 63; taken modulo 256), sent as the
  // attenuation 63 - volume in data byte 0 bits 0-5.
  int SetVolume(DWORD volume);
  int EnableAccess();
  int DisableAccess();
  // Control line 3: driven to the control-line flag, or low.
  int ApplyControlLine();
  int LowerControlLine();
  int SetStatusBit0();
  int ClearStatusBit0();
  int SetStatusBits1To3(DWORD value);
  int SetStatusBits4To5(DWORD value);

  static constexpr BYTE kDataAddress = 0x14;
  static constexpr BYTE kStatusAddress = 0x16;

  int m_bAccessDisabled;
  int m_bControlLine;
  BYTE m_byStatus;
  BYTE m_byData[4];

 protected:
  // A line step's result taken as 0 or 1.
  static int Ok(int result) { return result ? 1 : 0; }
  int AddressPhase(BYTE address);
};

// The codec on this card: the lines are bits of FPGA register 108.
class CIoCardAudioCodecUda1345ts : public CAudioCodecUda1345ts {
 public:
  explicit CIoCardAudioCodecUda1345ts(CIoCardFpga* fpga);

  int SetL3ModeHigh() override;
  int SetL3ModeLow() override;
  int SetL3ClockHigh() override;
  int SetL3ClockLow() override;
  int SetL3DataHigh() override;
  int SetL3DataLow() override;
  int SetControlBit3High() override;
  int SetControlBit3Low() override;
  // Ten reads of register 108.
  int L3Delay() override;

  static constexpr int kDelayReads = 10;

  CIoCardFpga* m_pFpga;
};

// The FPGA's audio input (board 0x5110): input 0 line A, input 1 line B.
class CQm4400ruzioAudioDecoder : public CAudioDecoder {
 public:
  explicit CQm4400ruzioAudioDecoder(CFpga* fpga);

  int SelectInput(int input) override;

  CFpga* m_pFpga;
};

// The FPGA's audio output (board 0x5110): nothing to select.
class CQm4400ruzioAudioEncoder : public CAudioEncoder {
 public:
  explicit CQm4400ruzioAudioEncoder(CFpga* fpga);
};
