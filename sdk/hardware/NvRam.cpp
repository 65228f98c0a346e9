/*
 * Moves the card's stored settings between callers and its EEPROM over the I2C master handed to
 * the constructor. Public methods pick an address from NvRamMap and go through ReadByteAt and
 * WriteByteAt, which clamp single values, or straight to ReadBytes and WriteBytes for raw bytes;
 * both routes end in one-byte transfers with a pause. Nothing is cached, so every call costs bus
 * time. The device addresses start at 0 in the base class and are filled in by the CQm1600ioNvRam
 * constructor. User-area methods check their range first, and SetUserData also reads back what it
 * wrote.
 */
#include "sdk/hardware/NvRam.h"

#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/hardware/FpgaRegisterMap.h"
#include "sdk/hardware/IicMaster.h"

namespace nv = NvRamMap;

namespace {

// A user-area range outside the 48 bytes (or empty) is refused.
bool UserRangeOk(const wchar_t* operation, DWORD address, DWORD count) {
  // Both the refusal and its trace happen here, so the user-area methods can simply return 0
  // without reporting anything themselves.
  if (nv::UserAreaRangeOk(address, count)) return true;
  DebugTrace(CString(L"NonvolatileRam"), CString(operation), 1, L"user area range refused: address %u, count %u",
             address, count);
  return false;
}

}  // namespace

CNonvolatileRam::CNonvolatileRam(CIicMaster* iicMaster)
    : m_byWriteAddress(0), m_byReadAddress(0), m_pIicMaster(iicMaster), m_bNoHardware(0) {}

CNonvolatileRam::~CNonvolatileRam() = default;

// ---- byte transfers ----

int CNonvolatileRam::WriteBytes(DWORD address, const BYTE* bytes, DWORD count) {
  // A null pointer is the one thing refused here. The result of each bus transfer is not looked
  // at, so 1 means the loop ran; a caller that needs proof reads the bytes back, as SetUserData
  // does.
  if (!bytes) return 0;
  for (DWORD i = 0; i < count; ++i) {
    // The register number is cut to eight bits, so a run past the end wraps to the start: address
    // 254 with count 4 touches 254, 255, 0 and 1.
    if (m_pIicMaster) m_pIicMaster->WriteRegisters(m_byWriteAddress, (address + i) & 0xFF, &bytes[i], 1);
    // An EEPROM needs time to program a byte before it takes the next access, so the pause follows
    // each byte, the last one included.
    Sleep(nv::kPauseMs);
  }
  return 1;
}

int CNonvolatileRam::ReadBytes(DWORD address, BYTE* buffer, DWORD count) {
  if (!buffer) return 0;
  for (DWORD i = 0; i < count; ++i) {
    // Without a master the buffer is left as the caller filled it, so callers preset it to a known
    // value.
    if (m_pIicMaster) m_pIicMaster->ReadRegisters(m_byReadAddress, (address + i) & 0xFF, &buffer[i], 1);
    Sleep(nv::kPauseMs);
  }
  return 1;
}

// Changes part of a byte by reading it, merging the field in and writing the whole byte back. The
// preset 0xFF is what the field is merged into when there is no master to read from.
int CNonvolatileRam::WriteBitField(DWORD address, BYTE value, DWORD shift, DWORD width) {
  BYTE old = 0xFF;
  if (m_pIicMaster) m_pIicMaster->ReadRegisters(m_byReadAddress, address & 0xFF, &old, 1);
  const BYTE merged = static_cast<BYTE>(FpgaRegisterMap::MergeField(old, value, shift, width));
  return WriteBytes(address, &merged, 1);
}

// Clamping on the way out as well as in WriteByteAt keeps a byte that was never set, or was
// written by other means, from reaching the caller above the setting's limit.
int CNonvolatileRam::ReadByteAt(DWORD address, DWORD* value, uint32_t limit) {
  if (!value) return 0;
  BYTE b = 0;
  ReadBytes(address, &b, 1);
  *value = nv::Clamp(b, limit);
  return 1;
}

int CNonvolatileRam::WriteByteAt(DWORD address, DWORD value, uint32_t limit) {
  const BYTE b = nv::Clamp(value, limit);
  return WriteBytes(address, &b, 1);
}

// ---- board version, production information, switch ----

int CNonvolatileRam::SetBoardVersion(const BYTE* version) { return version ? WriteBytes(nv::kBoardVersion, version, 4) : 0; }
// The version is four raw bytes in both directions, with no byte-order conversion, so the caller's
// buffer must hold four.
int CNonvolatileRam::GetBoardVersion(BYTE* version) { return version ? ReadBytes(nv::kBoardVersion, version, 4) : 0; }

// Multi-byte fields are stored high byte first whatever the host's order: a = 0x1234 goes out as
// 0x12, 0x34. GetCardInfo undoes this with GetBigEndian.
int CNonvolatileRam::SetCardInfo(WORD a, BYTE valid, WORD c, DWORD d, DWORD e) {
  // Refused before the first write, so a call with another flag value leaves the stored record as
  // it was.
  if (valid != 1) return 0;
  BYTE bytes[4];
  nv::PutBigEndian(a, 2, bytes);
  WriteBytes(nv::kInfoA, bytes, 2);
  WriteBytes(nv::kInfoValid, &valid, 1);
  nv::PutBigEndian(c, 2, bytes);
  WriteBytes(nv::kInfoC, bytes, 2);
  nv::PutBigEndian(d, 4, bytes);
  WriteBytes(nv::kInfoD, bytes, 4);
  nv::PutBigEndian(e, 4, bytes);
  WriteBytes(nv::kInfoE, bytes, 4);
  return 1;
}

int CNonvolatileRam::GetCardInfo(WORD* a, BYTE* valid, WORD* c, DWORD* d, DWORD* e) {
  if (!a || !valid || !c || !d || !e) return 0;
  ReadBytes(nv::kInfoValid, valid, 1);
  // The flag is fetched first because the remaining fields mean nothing without it. When it is not
  // 1 the caller still receives the flag, while a, c, d and e stay untouched.
  if (*valid != 1) return 0;
  BYTE bytes[4];
  ReadBytes(nv::kInfoA, bytes, 2);
  *a = static_cast<WORD>(nv::GetBigEndian(bytes, 2));
  ReadBytes(nv::kInfoC, bytes, 2);
  *c = static_cast<WORD>(nv::GetBigEndian(bytes, 2));
  ReadBytes(nv::kInfoD, bytes, 4);
  *d = nv::GetBigEndian(bytes, 4);
  ReadBytes(nv::kInfoE, bytes, 4);
  *e = nv::GetBigEndian(bytes, 4);
  return 1;
}

int CNonvolatileRam::SetSwitchSetting(DWORD flag) { return WriteByteAt(nv::kSwitchSetting, flag ? 1 : 0, 255); }

// Just a stored 1 counts as on, so a byte still at 0xFF reads as 0 rather than as a set switch.
int CNonvolatileRam::GetSwitchSetting(DWORD* flag) {
  if (!flag) return 0;
  BYTE b = 0;
  ReadBytes(nv::kSwitchSetting, &b, 1);
  *flag = b == 1 ? 1 : 0;
  return 1;
}

// ---- user area ----

int CNonvolatileRam::SetUserData(DWORD address, const BYTE* bytes, DWORD count) {
  if (!bytes || !UserRangeOk(L"SetUserData", address, count)) return 0;
  // The range check above also bounds count to the size of this buffer.
  BYTE back[nv::kUserAreaBytes];
  bool same = false;
  // Up to four rounds of write, read back and compare. At 20 ms a byte, 48 bytes take about 1.9 s
  // a round, so a failing call can block for nearly 8 s.
  for (int attempt = 0; attempt < 4 && !same; ++attempt) {
    WriteBytes(address, bytes, count);
    // Clears the bytes of the previous round, so that a match can come only from this round's
    // read.
    std::memset(back, 0, sizeof(back));
    ReadBytes(address, back, count);
    same = std::memcmp(back, bytes, count) == 0;
  }
  return same ? 1 : 0;
}

int CNonvolatileRam::GetUserData(DWORD address, BYTE* buffer, DWORD count) {
  if (!buffer || !UserRangeOk(L"GetUserData", address, count)) return 0;
  return ReadBytes(address, buffer, count);
}

// Compares the stored bytes with the caller's. A result of 0 covers a refused range, a byte that
// would not read steadily and a plain difference alike.
int CNonvolatileRam::VerifyUserData(DWORD address, const BYTE* bytes, DWORD count) {
  if (!bytes || !UserRangeOk(L"VerifyUserData", address, count)) return 0;
  int result = 1;
  for (DWORD i = 0; i < count; ++i) {
    bool agreed = false;
    BYTE first = 0;
    // A byte is accepted once two reads in a row agree, with ten pairs at most; this keeps a
    // single disturbed read from being taken for a difference.
    for (int attempt = 0; attempt < 10 && !agreed; ++attempt) {
      BYTE second = 0;
      ReadBytes(address + i, &first, 1);
      ReadBytes(address + i, &second, 1);
      agreed = first == second;
    }
    if (!agreed) return 0;
    // A difference is remembered but the loop goes on, whereas an unsteady byte ends the check at
    // once.
    if (first != bytes[i]) result = 0;
  }
  return result;
}

int CNonvolatileRam::SelfTest() {
  for (DWORD a = 0; a < nv::kUserAreaBytes; ++a) {
    // Each cell gets its own address as its value, so cells that answer for one another show up in
    // the read pass. Earlier user data is lost.
    const BYTE b = static_cast<BYTE>(a);
    WriteBytes(a, &b, 1);
  }
  for (DWORD a = 0; a < nv::kUserAreaBytes; ++a) {
    BYTE b = 0;
    ReadBytes(a, &b, 1);
    // With no master b stays 0: address 0 passes, and address 1 fails the test.
    if (b != a) return 0;
  }
  // The second pattern sets every bit of each cell, including the high bits that the values 0 to
  // 47 leave clear.
  for (DWORD a = 0; a < nv::kUserAreaBytes; ++a) {
    const BYTE b = 0xFF;
    WriteBytes(a, &b, 1);
  }
  for (DWORD a = 0; a < nv::kUserAreaBytes; ++a) {
    BYTE b = 0;
    ReadBytes(a, &b, 1);
    if (b != 0xFF) return 0;
  }
  return 1;
}

// ---- settings ----

int CNonvolatileRam::GetVideoMode(DWORD* mode) {
  if (!mode) return 0;
  // Reports mode 1 without touching the bus. No other method of this class looks at m_bNoHardware.
  if (m_bNoHardware) {
    *mode = 1;
    return 1;
  }
  return ReadByteAt(nv::kVideoMode, mode, 1);
}
int CNonvolatileRam::SetVideoMode(DWORD mode) { return WriteByteAt(nv::kVideoMode, mode, 1); }

int CNonvolatileRam::GetSyncSource(DWORD* value) { return ReadByteAt(nv::kSyncSource, value, 255); }
// The mask keeps the low byte, so 0x101 is stored as 1.
int CNonvolatileRam::SetSyncSource(DWORD value) { return WriteByteAt(nv::kSyncSource, value & 0xFF, 255); }

int CNonvolatileRam::GetVideoSource(DWORD index, DWORD* value) {
  if (index == 0) return ReadByteAt(nv::kVideoSource0, value, 255);
  if (index == 1) return ReadByteAt(nv::kVideoSource1, value, 255);
  // Any other index fails and leaves the caller's value alone.
  return 0;
}
int CNonvolatileRam::SetVideoSource(DWORD index, DWORD value) {
  if (index == 0) return WriteByteAt(nv::kVideoSource0, value & 0xFF, 255);
  if (index == 1) return WriteByteAt(nv::kVideoSource1, value & 0xFF, 255);
  return 0;
}

// Four slots, one per type, each pair a tag byte and a value byte: type 2 uses tagBase + 2 and
// valueBase + 2. The value is handed out only if the slot was last written under the same tag.
int CNonvolatileRam::GetTagged(DWORD tag, DWORD type, DWORD tagBase, DWORD valueBase, DWORD* value) {
  if (!value || type > 3) return 0;
  BYTE stored = 0;
  ReadBytes(tagBase + type, &stored, 1);
  // Compares low bytes because SetTagged stores only the low byte: tag 0x102 matches a stored
  // 0x02.
  if (stored != static_cast<BYTE>(tag)) return 0;
  return ReadByteAt(valueBase + type, value, 255);
}

int CNonvolatileRam::SetTagged(DWORD tag, DWORD type, DWORD tagBase, DWORD valueBase, DWORD value) {
  if (type > 3) return 0;
  // Overwrites the slot's former tag, so a slot remembers one tag at a time and reads under the
  // old one then fail.
  WriteByteAt(tagBase + type, tag & 0xFF, 255);
  return WriteByteAt(valueBase + type, value & 0xFF, 255);
}

int CNonvolatileRam::GetVideoOutput(DWORD tag, DWORD type, DWORD* value) {
  return GetTagged(tag, type, nv::kVideoOutputTag, nv::kVideoOutput, value);
}
int CNonvolatileRam::SetVideoOutput(DWORD tag, DWORD type, DWORD value) {
  return SetTagged(tag, type, nv::kVideoOutputTag, nv::kVideoOutput, value);
}

int CNonvolatileRam::GetByte59(DWORD* value) { return ReadByteAt(nv::kByte59, value, 3); }
int CNonvolatileRam::SetByte59(DWORD value) { return WriteByteAt(nv::kByte59, value, 3); }
int CNonvolatileRam::GetVideoInputLockMode(DWORD* value) { return ReadByteAt(nv::kInputLockMode, value, 1); }
int CNonvolatileRam::SetVideoInputLockMode(DWORD value) { return WriteByteAt(nv::kInputLockMode, value, 1); }

int CNonvolatileRam::GetAudioSource(DWORD index, DWORD* value) {
  if (index == 0) return ReadByteAt(nv::kAudioSource0, value, 255);
  if (index == 1) return ReadByteAt(nv::kAudioSource1, value, 255);
  return 0;
}
int CNonvolatileRam::SetAudioSource(DWORD index, DWORD value) {
  if (index == 0) return WriteByteAt(nv::kAudioSource0, value & 0xFF, 255);
  if (index == 1) return WriteByteAt(nv::kAudioSource1, value & 0xFF, 255);
  return 1;  // nothing stored
}

int CNonvolatileRam::GetAudioOutput(DWORD tag, DWORD type, DWORD* value) {
  return GetTagged(tag, type, nv::kAudioOutputTag, nv::kAudioOutput, value);
}
int CNonvolatileRam::SetAudioOutput(DWORD tag, DWORD type, DWORD value) {
  return SetTagged(tag, type, nv::kAudioOutputTag, nv::kAudioOutput, value);
}

int CNonvolatileRam::GetVideoOutputTuning(DWORD* value) { return ReadByteAt(nv::kOutputTuning, value, 255); }
int CNonvolatileRam::SetVideoOutputTuning(DWORD value) { return WriteByteAt(nv::kOutputTuning, value, 255); }
int CNonvolatileRam::GetLevel62(DWORD* value) { return ReadByteAt(nv::kLevel62, value, 255); }
int CNonvolatileRam::SetLevel62(DWORD value) { return WriteByteAt(nv::kLevel62, value, 255); }
int CNonvolatileRam::GetLevel63(DWORD* value) { return ReadByteAt(nv::kLevel63, value, 255); }
int CNonvolatileRam::SetLevel63(DWORD value) { return WriteByteAt(nv::kLevel63, value, 255); }
int CNonvolatileRam::GetLevel64(DWORD* value) { return ReadByteAt(nv::kLevel64, value, 255); }
int CNonvolatileRam::SetLevel64(DWORD value) { return WriteByteAt(nv::kLevel64, value, 255); }
int CNonvolatileRam::GetByte70(DWORD* value) { return ReadByteAt(nv::kByte70, value, 5); }
int CNonvolatileRam::SetByte70(DWORD value) { return WriteByteAt(nv::kByte70, value, 5); }
int CNonvolatileRam::GetControlBit3Setting(DWORD* value) { return ReadByteAt(nv::kControlBit3, value, 1); }
int CNonvolatileRam::SetControlBit3Setting(DWORD value) { return WriteByteAt(nv::kControlBit3, value, 1); }

int CNonvolatileRam::ReadColour(int address, DWORD* value) {
  // A negative address is refused before the cast; -1 would otherwise become 0xFFFFFFFF and be
  // masked to cell 255.
  return address < 0 ? 0 : ReadByteAt(static_cast<DWORD>(address), value, 255);
}
int CNonvolatileRam::WriteColour(int address, DWORD value) {
  return address < 0 ? 0 : WriteByteAt(static_cast<DWORD>(address), value, 255);
}

int CNonvolatileRam::GetContrast(DWORD input, DWORD* value) {
  return ReadColour(nv::ColourAddress(nv::Colour::kContrast, input), value);
}
int CNonvolatileRam::SetContrast(DWORD input, DWORD value) {
  return WriteColour(nv::ColourAddress(nv::Colour::kContrast, input), value);
}
int CNonvolatileRam::GetBrightness(DWORD input, DWORD* value) {
  return ReadColour(nv::ColourAddress(nv::Colour::kBrightness, input), value);
}
int CNonvolatileRam::SetBrightness(DWORD input, DWORD value) {
  return WriteColour(nv::ColourAddress(nv::Colour::kBrightness, input), value);
}
int CNonvolatileRam::GetHue(DWORD input, DWORD* value) { return ReadColour(nv::ColourAddress(nv::Colour::kHue, input), value); }
int CNonvolatileRam::SetHue(DWORD input, DWORD value) { return WriteColour(nv::ColourAddress(nv::Colour::kHue, input), value); }
int CNonvolatileRam::GetSaturation(DWORD input, DWORD sub, DWORD* value) {
  // A nonzero sub selects the separate sub-saturation cell of the same input.
  return ReadColour(sub ? nv::SubSaturationAddress(input) : nv::ColourAddress(nv::Colour::kSaturation, input), value);
}
int CNonvolatileRam::SetSaturation(DWORD input, DWORD sub, DWORD value) {
  return WriteColour(sub ? nv::SubSaturationAddress(input) : nv::ColourAddress(nv::Colour::kSaturation, input), value);
}

int CNonvolatileRam::SetByte94(DWORD value) { return WriteByteAt(nv::kByte94, value, 255); }
int CNonvolatileRam::GetByte94(DWORD* value) { return ReadByteAt(nv::kByte94, value, 255); }
int CNonvolatileRam::SetByte95(DWORD value) { return WriteByteAt(nv::kByte95, value, 255); }
int CNonvolatileRam::GetByte95(DWORD* value) { return ReadByteAt(nv::kByte95, value, 255); }
int CNonvolatileRam::SetByte96(DWORD value) { return WriteByteAt(nv::kByte96, value & 0xFF, 255); }
// Fills a BYTE directly, so unlike the DWORD getters it does not pass through Clamp.
int CNonvolatileRam::GetByte96(BYTE* value) { return value ? ReadBytes(nv::kByte96, value, 1) : 0; }
int CNonvolatileRam::SetAsiOptionByte(DWORD value) { return WriteByteAt(nv::kAsiOption, value & 0xFF, 255); }
int CNonvolatileRam::GetAsiOptionByte(BYTE* value) { return value ? ReadBytes(nv::kAsiOption, value, 1) : 0; }
int CNonvolatileRam::SetAsiStoredValue(const BYTE* value) { return value ? WriteBytes(nv::kAsiStoredValue, value, 4) : 0; }
int CNonvolatileRam::GetAsiStoredValue(BYTE* value) { return value ? ReadBytes(nv::kAsiStoredValue, value, 4) : 0; }

// ---------------------------------------------------------------- CQm1600ioNvRam

CQm1600ioNvRam::CQm1600ioNvRam(CIicMaster* iicMaster) : CNonvolatileRam(iicMaster) {
  // The same address serves both directions. It must be set here because the base constructor
  // leaves both at 0.
  m_byWriteAddress = nv::kBusAddress;
  m_byReadAddress = nv::kBusAddress;
}
