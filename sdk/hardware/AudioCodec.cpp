/*
 * Programs a stereo codec by toggling its three serial lines one step at a time. The settings are
 * held in shadow bytes, since nothing here reads the codec back: a setter changes a field in the
 * shadow and sends the whole byte. WriteStatus and WriteData build a transfer from an address
 * phase and data phases, which end in L3WriteByte and the virtual line methods. The base class
 * does nothing in those methods, while the card class forwards them to the FPGA. Initialize has to
 * come before the field setters, because the constructor leaves the shadows at zero.
 */
#include "sdk/hardware/AudioCodec.h"

#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaRegisterMap.h"

namespace {

constexpr BYTE kInitialStatus = 0x21;
// The top two bits of each byte equal its index, and the volume and mute fields lie below them.
constexpr BYTE kInitialData[4] = {0x00, 0x40, 0x80, 0xC3};
constexpr DWORD kFullVolume = 63;

BYTE MergeShadow(BYTE old, DWORD value, DWORD shift, DWORD width) {
  return static_cast<BYTE>(FpgaRegisterMap::MergeField(old, value, shift, width));
}

}  // namespace

// ---------------------------------------------------------------- sides

CAudioDecoder::CAudioDecoder() : m_nIndex(0) {}
CAudioDecoder::~CAudioDecoder() = default;
int CAudioDecoder::SelectInput(int) { return 1; }

int CAudioDecoder::SetIndex(int index) {
  m_nIndex = index;
  return 1;
}

CAudioEncoder::CAudioEncoder() = default;
CAudioEncoder::~CAudioEncoder() = default;
int CAudioEncoder::SelectOutput(int) { return 1; }

CAudioCodec::CAudioCodec() = default;
int CAudioCodec::Initialize() { return 1; }
int CAudioCodec::Shutdown() { return 1; }
int CAudioCodec::Reserved4(int) { return 1; }
int CAudioCodec::MuteOn() { return 1; }
int CAudioCodec::MuteOff() { return 1; }
int CAudioCodec::Reserved7() { return 1; }
int CAudioCodec::Reserved8() { return 1; }

// ---------------------------------------------------------------- CAudioCodecUda1345ts

CAudioCodecUda1345ts::CAudioCodecUda1345ts(int controlLine)
    : m_bAccessDisabled(0), m_bControlLine(controlLine), m_byStatus(0), m_byData{} {}

// These defaults report success without touching a line. The card class does not override the four
// access methods, so there EnableAccess and DisableAccess only switch the flag.
int CAudioCodecUda1345ts::DisableAccessA() { return 1; }
int CAudioCodecUda1345ts::EnableAccessA() { return 1; }
int CAudioCodecUda1345ts::DisableAccessB() { return 1; }
int CAudioCodecUda1345ts::EnableAccessB() { return 1; }
int CAudioCodecUda1345ts::Reserved13() { return 1; }
int CAudioCodecUda1345ts::Reserved14() { return 1; }
int CAudioCodecUda1345ts::SetL3ModeHigh() { return 1; }
int CAudioCodecUda1345ts::SetL3ModeLow() { return 1; }
int CAudioCodecUda1345ts::SetL3ClockHigh() { return 1; }
int CAudioCodecUda1345ts::SetL3ClockLow() { return 1; }
int CAudioCodecUda1345ts::SetL3DataHigh() { return 1; }
int CAudioCodecUda1345ts::SetL3DataLow() { return 1; }
int CAudioCodecUda1345ts::SetControlBit3High() { return 1; }
int CAudioCodecUda1345ts::SetControlBit3Low() { return 1; }
int CAudioCodecUda1345ts::L3Delay() { return 1; }

// The data line is set while the clock is low; the codec takes the bit at
// the rising edge.
int CAudioCodecUda1345ts::L3WriteByte(BYTE byte) {
  if (m_bAccessDisabled) return 0;
  // Ok reduces each result to 0 or 1 before the bitwise AND; otherwise two successes such as 2 and
  // 1 would combine to 0.
  int ok = Ok(L3Delay());
  for (int bit = 0; bit < 8; ++bit) {
    ok &= Ok(SetL3ClockLow());
    ok &= Ok(L3Delay());
    // For example 0x14 goes out as 0, 0, 1, 0, 1, 0, 0, 0.
    ok &= Ok(((byte >> bit) & 1) ? SetL3DataHigh() : SetL3DataLow());
    ok &= Ok(L3Delay());
    ok &= Ok(SetL3ClockHigh());
    ok &= Ok(L3Delay());
  }
  return ok;
}

// The mode line is low only around this one byte and ends high, ready for the data that follows.
int CAudioCodecUda1345ts::AddressPhase(BYTE address) {
  int ok = Ok(L3Delay());
  ok &= Ok(SetL3ModeLow());
  ok &= Ok(L3Delay());
  ok &= Ok(L3WriteByte(address));
  ok &= Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  return ok;
}

int CAudioCodecUda1345ts::L3DataAddress() { return AddressPhase(kDataAddress); }
int CAudioCodecUda1345ts::L3StatusAddress() { return AddressPhase(kStatusAddress); }

int CAudioCodecUda1345ts::L3DataByte(BYTE byte) {
  int ok = Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(L3WriteByte(byte));
  ok &= Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  return ok;
}

// Mode and clock are first brought high, so the transfer starts from the same state whatever came
// before. The address is sent each time, so status and data writes can be mixed freely.
int CAudioCodecUda1345ts::WriteStatus() {
  if (m_bAccessDisabled) return 0;
  int ok = Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(SetL3ClockHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(L3StatusAddress());
  ok &= Ok(L3Delay());
  ok &= Ok(L3DataByte(m_byStatus));
  ok &= Ok(L3Delay());
  return ok;
}

int CAudioCodecUda1345ts::WriteData(DWORD first, DWORD count) {
  if (m_bAccessDisabled) return 0;
  // first and count are limited separately before the sum, which therefore cannot wrap. first 2
  // with count 2 ends at byte 3 and passes; count 3 would end at 4 and is refused.
  if (first > 3 || count == 0 || count > 4 || first + count - 1 > 3) return 0;
  int ok = Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(SetL3ClockHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(L3DataAddress());
  ok &= Ok(L3Delay());
  for (DWORD i = 0; i < count; ++i) {
    if (i > 0) {
      // The mode line pulses low between two data bytes.
      ok &= Ok(SetL3ModeLow());
      ok &= Ok(L3Delay());
      ok &= Ok(SetL3ModeHigh());
      ok &= Ok(L3Delay());
    }
    ok &= Ok(L3DataByte(m_byData[first + i]));
    ok &= Ok(L3Delay());
  }
  return ok;
}

int CAudioCodecUda1345ts::SetStatusBits(DWORD reg, DWORD shift, DWORD width, DWORD value) {
  if (m_bAccessDisabled || reg != 0) return 0;
  // The shadow changes before the transfer and is not rolled back if that fails, so the next
  // status write sends the new value again. A refused call leaves it alone.
  m_byStatus = MergeShadow(m_byStatus, value, shift, width);
  return WriteStatus();
}

int CAudioCodecUda1345ts::SetDataBits(DWORD position, DWORD shift, DWORD width, DWORD value) {
  if (m_bAccessDisabled || position > 3) return 0;
  m_byData[position] = MergeShadow(m_byData[position], value, shift, width);
  return WriteData(position, 1);
}

int CAudioCodecUda1345ts::SetVolume(DWORD volume) {
  // Only the low byte counts: 300 is taken as 44 and sent as 19, while 200 is capped at 63 and
  // sent as 0.
  DWORD v = volume % 256;
  if (v > kFullVolume) v = kFullVolume;
  return SetDataBits(0, 0, 6, kFullVolume - v);
}

int CAudioCodecUda1345ts::Initialize() {
  int ok = Ok(L3Delay());
  ok &= Ok(SetL3ModeHigh());
  ok &= Ok(L3Delay());
  ok &= Ok(SetL3ClockHigh());
  ok &= Ok(L3Delay());
  // The shadows must be loaded before the writes below, which send them. Any earlier volume, mute
  // or status setting is lost.
  m_byStatus = kInitialStatus;
  for (int i = 0; i < 4; ++i) m_byData[i] = kInitialData[i];
  ok &= Ok(WriteStatus());
  ok &= Ok(WriteData(0, 4));
  ok &= Ok(SetVolume(kFullVolume));
  return ok;
}

int CAudioCodecUda1345ts::Shutdown() { return SetVolume(0); }
// Mute is bit 2 of data byte 2: from its initial 0x80, muting sends 0x84.
int CAudioCodecUda1345ts::MuteOn() { return SetDataBits(2, 2, 1, 1); }
int CAudioCodecUda1345ts::MuteOff() { return SetDataBits(2, 2, 1, 0); }

int CAudioCodecUda1345ts::EnableAccess() {
  // The single & makes both parts run even if the first fails; the flag changes only when both
  // succeed.
  const int ok = Ok(EnableAccessA()) & Ok(EnableAccessB());
  if (ok) m_bAccessDisabled = 0;
  return ok;
}

int CAudioCodecUda1345ts::DisableAccess() {
  const int ok = Ok(DisableAccessA()) & Ok(DisableAccessB());
  if (ok) m_bAccessDisabled = 1;
  return ok;
}

// Returns 1 even if the line could not be driven or access is disabled.
int CAudioCodecUda1345ts::ApplyControlLine() {
  if (!m_bAccessDisabled) {
    if (m_bControlLine) {
      SetControlBit3High();
    } else {
      SetControlBit3Low();
    }
  }
  return 1;
}

// The result is the stored flag, not success. The flag itself stays, so ApplyControlLine can
// restore the line later.
int CAudioCodecUda1345ts::LowerControlLine() {
  if (!m_bAccessDisabled) SetControlBit3Low();
  return m_bControlLine;
}

int CAudioCodecUda1345ts::SetStatusBit0() { return SetStatusBits(0, 0, 1, 1); }
int CAudioCodecUda1345ts::ClearStatusBit0() { return SetStatusBits(0, 0, 1, 0); }
// The other status bits are kept: from the initial 0x21, value 5 gives 0x2B.
int CAudioCodecUda1345ts::SetStatusBits1To3(DWORD value) { return SetStatusBits(0, 1, 3, value); }
int CAudioCodecUda1345ts::SetStatusBits4To5(DWORD value) { return SetStatusBits(0, 4, 2, value); }

// ---------------------------------------------------------------- CIoCardAudioCodecUda1345ts

CIoCardAudioCodecUda1345ts::CIoCardAudioCodecUda1345ts(CIoCardFpga* fpga)
    : CAudioCodecUda1345ts(1), m_pFpga(fpga) {}

// Without an FPGA each line step returns 0, so transfers run through and report failure.
int CIoCardAudioCodecUda1345ts::SetL3ModeHigh() { return m_pFpga ? m_pFpga->SetCodecModeLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetL3ModeLow() { return m_pFpga ? m_pFpga->ClearCodecModeLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetL3ClockHigh() { return m_pFpga ? m_pFpga->SetCodecClockLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetL3ClockLow() { return m_pFpga ? m_pFpga->ClearCodecClockLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetL3DataHigh() { return m_pFpga ? m_pFpga->SetCodecDataLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetL3DataLow() { return m_pFpga ? m_pFpga->ClearCodecDataLine() : 0; }
int CIoCardAudioCodecUda1345ts::SetControlBit3High() { return m_pFpga ? m_pFpga->SetCodecControlBit3() : 0; }
int CIoCardAudioCodecUda1345ts::SetControlBit3Low() { return m_pFpga ? m_pFpga->ClearCodecControlBit3() : 0; }

// The settle time of the lines is the time of ten register reads.
int CIoCardAudioCodecUda1345ts::L3Delay() {
  if (!m_pFpga) return 0;
  int ok = 1;
  // L3WriteByte waits 25 times, so one byte costs 250 register reads on the card.
  for (int i = 0; i < kDelayReads; ++i) ok &= Ok(m_pFpga->ReadCodecControl());
  return ok;
}

// ---------------------------------------------------------------- FPGA audio sides

CQm4400ruzioAudioDecoder::CQm4400ruzioAudioDecoder(CFpga* fpga) : m_pFpga(fpga) {}

int CQm4400ruzioAudioDecoder::SelectInput(int input) { return m_pFpga ? m_pFpga->SelectAudioCodecInput(input) : 0; }

// The FPGA pointer is not kept; SelectOutput stays the inherited one, which accepts any output.
CQm4400ruzioAudioEncoder::CQm4400ruzioAudioEncoder(CFpga*) {}
