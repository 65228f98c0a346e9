// The operation table of board support: every operation, called through the
// generic interface on this card's object in slot order, runs the form of the
// layer that the card uses. Each row checks an effect that only that form has
// (for the operations that a higher layer overrides) or the operation's own
// effect on the simulated card.
#include <gtest/gtest.h>

#include <functional>

#include "platform/win/Windows.h"
#include "tests/sdk/hardware/board/BoardBench.h"

namespace boardtest {
namespace {

// One line of the operation table. The check receives the card as the generic CBoardSupport, so a
// call inside it lands in whichever layer overrides the operation. Only the check decides the
// result; the operation and form texts appear in the failure message and are not compared with
// anything, so keep them in step with the check by hand.
struct Row {
  const char* operation;
  const char* form;  // the class whose form this card runs
  std::function<void(CBoardSupport&)> check;
};

// Put into an output variable before a call whose expected result is 0, or which must leave the
// variable alone. A plain 0 could not show whether the operation wrote anything.
constexpr DWORD kPoison = 0xA5A5A5A5u;

// Changes one control bit directly in the simulated card, past board support, and keeps the other
// 31 bits. The block is an index from 0 to 3, not a register number: SetBit(0, 4, 1) reads
// register 16, ors in 0x10 and writes it back.
void SetBit(int block, int bit, int value) {
  static constexpr uint32_t kBlock[4] = {16, 144, 512, 768};
  uint32_t v = qmcard::ReadFpgaRegister(kCard, kBlock[block]);
  v = value ? (v | (1u << bit)) : (v & ~(1u << bit));
  qmcard::WriteFpgaRegister(kCard, kBlock[block], v);
}

// A control bit operation: the bit starts at the other value.
Row BitRow(const char* operation, std::function<int(CBoardSupport&)> call, int block, int bit, int value) {
  // The lambda copies its captures because the row is run long after this function has returned.
  // Starting from the opposite value makes an operation that does nothing fail: for
  // EnableCardInterrupt, bit 1 of register 16 is cleared first and must read 1 after the call.
  return {operation, "CBoardSupport", [=](CBoardSupport& b) {
            SetBit(block, bit, !value);
            EXPECT_EQ(call(b), 1);
            EXPECT_EQ(ControlBit(block, bit), value);
          }};
}

// Replaces one byte by reading the whole image, changing it and putting it back. Neither chips nor
// FPGA registers are touched, so a getter that returns the poked value must have read the EEPROM.
void PokeEeprom(int address, uint8_t value) {
  EepromImage image = qmcard::GetEepromImage(kCard);
  image[static_cast<size_t>(address)] = value;
  qmcard::SetEepromImage(kCard, image);
}

class BoardLayeringTest : public BoardTest {};

// The rows share one started board and run in table order, so state carries over from row to row.
// GetCardInfo and GetSerialNumber read what SetCardInfo stored, and WaitInterrupt uses the
// interrupt that PollInterrupt enabled. A row that closes, stops or unlocks something puts it back
// for the rows after it; keep this when adding or moving rows.
TEST_F(BoardLayeringTest, EveryOperationRunsThisCardsForm) {
  // The GetHostChipsetClass row expects class 4000 with this word in place.
  qmcard::SetHostBridgeWord(0x27708086);
  // With a clock that moves only when told, the ReadFieldStatus row can choose the field it reads.
  qmcard::UseManualClock(kCard, true);
  // Board 0x5110 is used because it has two ADV7180 decoders and the ADV7343; many rows address
  // input 1 and look for the effect on the second decoder.
  StartedBoard(0x5110, Prepared(0x20100));
  CQm4400ruzplayBoardSupport& card = bs();
  // A copy taken before any row runs. SetNamePrefix writes the same prefix back, so the event name
  // built later still matches the one the board uses.
  const CString prefix = card.m_strNamePrefix;

  // Several checks capture the locals of this test by reference, so the rows must be run before it
  // returns.
  const std::vector<Row> rows = {
      {"SetNamePrefix", "CBoardSupport",
       [&](CBoardSupport& b) {
         EXPECT_EQ(b.SetNamePrefix(prefix), 1);
         EXPECT_EQ(parts_->bridge.m_strNamePrefix, std::wstring(prefix.GetString()));
         EXPECT_EQ(parts_->fpga.m_strNamePrefix, prefix);
       }},
      {"SetNoHardwareMode", "CBoardSupport",
       [&](CBoardSupport&) {
         // Uses a second set of parts instead of the shared card, since switching that one to
         // no-hardware mode would cut the following rows off from the simulation. The one call has
         // to reach all four parts: globals, bridge, FPGA and nonvolatile memory.
         BoardParts other(prefix);
         CBoardSupport& b = other.bs;
         EXPECT_EQ(b.SetNoHardwareMode(), 1);
         EXPECT_EQ(other.globals.m_bNoHardware, 1);
         EXPECT_EQ(other.bridge.IsNoHardware(), 1);
         EXPECT_EQ(other.fpga.m_bNoHardware, 1);
         EXPECT_EQ(other.nvram.m_bNoHardware, 1);
       }},
      BitRow("EnableCardInterrupt", [](CBoardSupport& b) { return b.EnableCardInterrupt(); }, 0, 1, 1),
      BitRow("DisableCardInterrupt", [](CBoardSupport& b) { return b.DisableCardInterrupt(); }, 0, 1, 0),
      BitRow("SetControlBit13", [](CBoardSupport& b) { return b.SetControlBit13(); }, 0, 13, 1),
      BitRow("EnableAudioCapture", [](CBoardSupport& b) { return b.EnableAudioCapture(0); }, 1, 11, 1),
      BitRow("DisableAudioCapture", [](CBoardSupport& b) { return b.DisableAudioCapture(0); }, 1, 11, 0),
      BitRow("DisableVideoCapture", [](CBoardSupport& b) { return b.DisableVideoCapture(0); }, 0, 2, 0),
      BitRow("EnableVideoCapture", [](CBoardSupport& b) { return b.EnableVideoCapture(0); }, 0, 2, 1),
      BitRow("ClearControlBit11", [](CBoardSupport& b) { return b.ClearControlBit11(); }, 0, 11, 0),
      BitRow("SetControlBit11", [](CBoardSupport& b) { return b.SetControlBit11(); }, 0, 11, 1),
      BitRow("SetControlBit19", [](CBoardSupport& b) { return b.SetControlBit19(); }, 0, 19, 1),
      BitRow("ClearControlBit19", [](CBoardSupport& b) { return b.ClearControlBit19(); }, 0, 19, 0),
      {"ReadFieldStatus", "CIoCardBoardSupport",
       [](CBoardSupport& b) {
         // The generic form reads nothing (0); this card's reads the field bit.
         for (uint64_t field : {1ull, 2ull, 3ull}) {
           // Times 2000, 4000 and 6000 must give 1, 0 and 1 in status bit 0. The poison value has
           // bit 0 set, so it is field 2, with its expected 0, that proves the status was really
           // written.
           qmcard::SetManualTime(kCard, field * 2000);
           DWORD status = kPoison;
           EXPECT_EQ(b.ReadFieldStatus(&status), 1);
           EXPECT_EQ(status & 1, field & 1) << field;
         }
       }},
      {"WriteRegister40", "CBoardSupport",
       [](CBoardSupport& b) {
         // InitDevice leaves 120 in this register, so 77 can only come from this call.
         EXPECT_EQ(b.WriteRegister40(77), 1);
         EXPECT_EQ(FpgaRegister(40), 77u);
       }},
      BitRow("SetControlBit10", [](CBoardSupport& b) { return b.SetControlBit10(); }, 0, 10, 1),
      BitRow("ClearControlBit10", [](CBoardSupport& b) { return b.ClearControlBit10(); }, 0, 10, 0),
      BitRow("SetControlBit29", [](CBoardSupport& b) { return b.SetControlBit29(); }, 0, 29, 1),
      BitRow("ClearControlBit29", [](CBoardSupport& b) { return b.ClearControlBit29(); }, 0, 29, 0),
      {"InitDevice", "CQm4400ruzioBoardSupport",
       [&](CBoardSupport& b) {
         // Board identification and the chip set of board 0x5110.
         card.m_nBoardId = 0x5100;
         // The identifier was just set to that of the other board, so reading 0x5110 afterwards
         // shows that InitDevice identified the card again and did not keep the old member value.
         EXPECT_EQ(b.InitDevice(), 1);
         EXPECT_EQ(card.m_nBoardId, 0x5110);
         EXPECT_NE(card.m_pAdv7180B, nullptr);
         EXPECT_EQ(card.m_pVideoDecoder[1], card.m_pAdv7180B);
         EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x00), 0x03);
       }},
      {"UninitDevice", "CQm4400ruzioBoardSupport",
       [&](CBoardSupport& b) {
         EXPECT_EQ(b.UninitDevice(), 1);
         EXPECT_EQ(card.m_pAdv7180A, nullptr);  // the chips are freed
         EXPECT_EQ(card.m_pVideoDecoder[0], nullptr);
         // The following rows need the chips, so the device is started again. A failed ASSERT here
         // leaves only this lambda; the loop still goes on to the next row.
         ASSERT_EQ(b.InitDevice(), 1);
       }},
      {"LoadSettings", "CQm4400ruzioBoardSupport",
       [&](CBoardSupport& b) {
         // This card's form applies the stored levels and leaves the sync
         // source to the open.
         PokeEeprom(64, 0x5A);
         // Source 0 is not the internal sync, which is stored as 128. Together with control bit 4
         // set to internal timing below, this makes a bit that stays 0 the sign that the sync
         // source was left alone.
         PokeEeprom(57, 0);
         SetBit(0, 4, 0);
         // Clear while the settings are loaded, so that applying a value does not store it again.
         // It must return to 1 afterwards, because the setter rows further down expect their
         // EEPROM bytes to change.
         card.m_bSaveSettings = 0;
         EXPECT_EQ(b.LoadSettings(), 1);
         card.m_bSaveSettings = 1;
         EXPECT_EQ(FpgaRegister(48), 0x5Au);
         EXPECT_EQ(ControlBit(0, 4), 0);
       }},
      {"GetCardVersion", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD version = 0;
         EXPECT_EQ(b.GetCardVersion(&version), 1);
         EXPECT_EQ(version, 0x20100u);
       }},
      {"OpenPci", "CIoCardBoardSupport",
       [](CBoardSupport& b) {
         // The board is already open. Closing it first ensures that the two DMA channels found
         // open below were opened by this call.
         ASSERT_EQ(b.ClosePci(1), 1);
         EXPECT_EQ(b.OpenPci(1), 1);
         EXPECT_TRUE(qmcard::IsDmaChannelOpen(kCard, 0));  // the DMA channels are opened
         EXPECT_TRUE(qmcard::IsDmaChannelOpen(kCard, 1));
       }},
      {"ClosePci", "CIoCardBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.ClosePci(1), 1);
         EXPECT_FALSE(qmcard::IsDmaChannelOpen(kCard, 0));
         EXPECT_FALSE(qmcard::IsDmaChannelOpen(kCard, 1));
         // Opened again because the rows below work on an open card.
         ASSERT_EQ(b.OpenPci(1), 1);
       }},
      {"MapBars", "CIoCardBoardSupport",
       [&](CBoardSupport& b) {
         // Returns 1 although both pointers stay null, so success here does not mean that card
         // memory can be reached through a pointer.
         EXPECT_EQ(b.MapBars(), 1);
         EXPECT_EQ(card.m_pCardMemory, nullptr);  // nothing is mapped
         EXPECT_EQ(parts_->fpga.m_pMappedWindow, nullptr);
       }},
      {"UnmapBars", "CIoCardBoardSupport", [](CBoardSupport& b) { EXPECT_EQ(b.UnmapBars(), 1); }},
      {"RestoreDefault", "CQm4400ruzioBoardSupport",
       [](CBoardSupport& b) {
         // The LoadSettings row left 0x5A in byte 64 and the defaults replace it. Later rows
         // therefore start from factory values, not from what earlier rows poked.
         EXPECT_EQ(b.RestoreDefault(), 1);
         EXPECT_EQ(Eeprom(64), 128);  // the generic layer would keep 146
         EXPECT_EQ(Eeprom(57), 128);  // and sync source 1
         EXPECT_EQ(Eeprom(61), 0);    // and output tuning 50
       }},
      {"ResetBridge", "CBoardSupport",
       [](CBoardSupport& b) {
         // Compared as a difference, so resets made while the board was started or opened do not
         // matter.
         const int resets = qmcard::ResetCount(kCard);
         EXPECT_EQ(b.ResetBridge(), 1);
         EXPECT_EQ(qmcard::ResetCount(kCard), resets + 1);
       }},
      {"EnableInterruptNotification", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.EnableInterruptNotification(), 1);
         EXPECT_NE(qmcard::InterruptMask(kCard), 0u);
       }},
      {"OpenNamedEvent", "CBoardSupport",
       [&](CBoardSupport& b) {
         const CString name = prefix + L"LayeringEvent";
         // No event of this name exists yet, and the operation must return null instead of
         // creating one.
         EXPECT_EQ(b.OpenNamedEvent(name), nullptr);
         HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name.GetString());
         HANDLE opened = b.OpenNamedEvent(name);
         EXPECT_NE(opened, nullptr);
         SetEvent(opened);
         // Setting the event through the opened handle and seeing it on the created one proves
         // that both refer to the same event. The timeout of 0 makes a mismatch fail at once
         // instead of hanging. Each handle is then closed separately.
         EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
         EXPECT_EQ(b.CloseNamedEvent(opened), 1);
         CloseHandle(event);
       }},
      {"CloseNamedEvent", "CBoardSupport", [](CBoardSupport& b) { EXPECT_EQ(b.CloseNamedEvent(nullptr), 0); }},
      {"GetCardMemoryBase", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD local = 0;
         // Starts as a valid address, so the null expected below must have been written by the
         // call. The operation reports success even though this card has no mapped memory.
         void* memory = &local;
         EXPECT_EQ(b.GetCardMemoryBase(&memory), 1);
         EXPECT_EQ(memory, nullptr);
       }},
      {"GetCardType", "CQm4400ruzioBoardSupport",
       [](CBoardSupport& b) {
         DWORD id = 0;
         EXPECT_EQ(b.GetCardType(&id), 1);
         EXPECT_EQ(id, 0x5110u);  // from FPGA register 28
       }},
      {"GetReservedValue34", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         EXPECT_EQ(b.GetReservedValue34(&v), 1);
         EXPECT_EQ(v, 0u);
       }},
      {"GetDriverVersion", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = 0;
         EXPECT_EQ(b.GetDriverVersion(&v), 1);
         EXPECT_EQ(v, qmcard::kDefaultDriverVersion);
       }},
      {"GetBoardVersion", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = 0;
         EXPECT_EQ(b.GetBoardVersion(&v), 1);
         EXPECT_EQ(v, 0x20100u);
       }},
      {"SetBoardVersion", "CBoardSupport",
       [](CBoardSupport& b) {
         // Byte 124 holds the lowest byte of the version: 0x20104 gives 0x04. The second call
         // restores the version the board was started with.
         EXPECT_EQ(b.SetBoardVersion(0x20104), 1);
         EXPECT_EQ(Eeprom(124), 0x04);
         EXPECT_EQ(b.SetBoardVersion(0x20100), 1);
       }},
      {"SetCardInfo", "CBoardSupport",
       [](CBoardSupport& b) {
         // Values are stored with the most significant byte first: 0x1122 puts 0x11 into byte 240,
         // and 0x99AABBCC ends with 0xCC in byte 252. The next two rows read these values back, so
         // this row has to stay ahead of them.
         EXPECT_EQ(b.SetCardInfo(0x1122, 1, 0x3344, 0x55667788, 0x99AABBCC), 1);
         EXPECT_EQ(Eeprom(240), 0x11);
         EXPECT_EQ(Eeprom(252), 0xCC);
       }},
      {"GetCardInfo", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD a = 0, valid = 0, c = 0, d = 0, e = 0;
         EXPECT_EQ(b.GetCardInfo(&a, &valid, &c, &d, &e), 1);
         EXPECT_EQ(a, 0x1122u);
         EXPECT_EQ(e, 0x99AABBCCu);
       }},
      {"GetSerialNumber", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD serial = 0;
         EXPECT_EQ(b.GetSerialNumber(&serial), 1);
         // The serial number joins the upper half of the fourth card info value with the lower
         // half of the fifth: 0x5566 from 0x55667788 and 0xBBCC from 0x99AABBCC.
         EXPECT_EQ(serial, 0x5566BBCCu);
       }},
      {"GetHostChipsetClass", "CBoardSupport",
       [](CBoardSupport& b) {
         int chipset = 0;
         EXPECT_EQ(b.GetHostChipsetClass(&chipset), 1);
         EXPECT_EQ(chipset, 4000);
       }},
      {"GetVideoInputContrast", "CBoardSupport",
       [](CBoardSupport& b) {
         // Input 1 keeps its picture settings in bytes 176 to 179, input 0 in 66 to 69. The poke
         // does not reach the decoder, so 0x31 shows that the getter reports the stored value and
         // not the chip register.
         PokeEeprom(177, 0x31);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoInputContrast(1, &v), 1);
         EXPECT_EQ(v, 0x31u);
       }},
      {"SetVideoInputContrast", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoInputContrast(1, 0x32), 1);
         EXPECT_EQ(Eeprom(177), 0x32);
         EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x08), 0x32);
       }},
      {"GetVideoInputBrightness", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(176, 0x33);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoInputBrightness(1, &v), 1);
         EXPECT_EQ(v, 0x33u);
       }},
      {"SetVideoInputBrightness", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoInputBrightness(1, 0x90), 1);
         EXPECT_EQ(Eeprom(176), 0x90);
         // The decoder takes brightness as a signed offset from 128 while the EEPROM keeps the
         // unsigned value: 0x90 - 0x80 = 0x10.
         EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x0A), 0x10);
       }},
      {"GetVideoInputHue", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(69, 0x35);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoInputHue(0, &v), 1);
         EXPECT_EQ(v, 0x35u);
       }},
      {"SetVideoInputHue", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoInputHue(0, 0x70), 1);
         EXPECT_EQ(Eeprom(69), 0x70);
         // Hue is shifted by 128 as well and wraps within the byte: 0x70 - 0x80 is -16, which the
         // register holds as 0xF0.
         EXPECT_EQ(ChipReg(Chip::kAdv7180A, 0x0B), 0xF0);
       }},
      {"GetVideoInputSubSaturation", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(193, 0x37);
         DWORD v = 0;
         // The second argument picks the colour part, 0 for Cb and 1 for Cr. Cr of input 1 is in
         // byte 193; Cb is in byte 178, which the plain saturation getter below also reads.
         EXPECT_EQ(b.GetVideoInputSubSaturation(1, 1, &v), 1);
         EXPECT_EQ(v, 0x37u);
       }},
      {"GetVideoInputSaturation", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(178, 0x38);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoInputSaturation(1, &v), 1);
         EXPECT_EQ(v, 0x38u);
       }},
      {"SetVideoInputSubSaturation", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoInputSubSaturation(1, 0, 0x39), 1);
         EXPECT_EQ(Eeprom(178), 0x39);
         EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0xE3), 0x39);
       }},
      {"SetVideoInputSaturation", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoInputSaturation(0, 0x3A), 1);
         EXPECT_EQ(Eeprom(68), 0x3A);
       }},
      {"GetSwitchSetting", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(123, 1);
         DWORD v = 0;
         EXPECT_EQ(b.GetSwitchSetting(&v), 1);
         EXPECT_EQ(v, 1u);
       }},
      {"SetSwitchSetting", "CBoardSupport",
       [](CBoardSupport& b) {
         // The switch line is active low: storing 0 for off drives control bit 17 to 1.
         EXPECT_EQ(b.SetSwitchSetting(0, 1), 1);
         EXPECT_EQ(Eeprom(123), 0);
         EXPECT_EQ(ControlBit(0, 17), 1);
       }},
      {"SetSwitch", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetSwitch(1, 1), 1);
         EXPECT_EQ(ControlBit(0, 18), 1);
       }},
      {"VerifyUserData", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(3, 0x3C);
         const BYTE data[1] = {0x3C};
         EXPECT_EQ(b.VerifyUserData(3, 1, data), 1);
       }},
      {"SetUserData", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetUserData(4, 0x3D), 1);
         EXPECT_EQ(Eeprom(4), 0x3D);
       }},
      {"GetVideoMode", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(56, 0);
         DWORD v = kPoison;
         EXPECT_EQ(b.GetVideoMode(&v), 1);
         EXPECT_EQ(v, 0u);
       }},
      {"SetVideoMode", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoMode(0), 1);
         EXPECT_EQ(ControlBit(0, 12), 1);
         EXPECT_EQ(ChipReg(Chip::kAdv7343, 0x80), 0x10);
         // A mode of 5 ends as PAL and is stored as 1, not as 5. Control bit 12 and the encoder
         // register, both set to NTSC just before, must follow.
         EXPECT_EQ(b.SetVideoMode(5), 1);
         EXPECT_EQ(Eeprom(56), 1);
         EXPECT_EQ(ControlBit(0, 12), 0);
         EXPECT_EQ(ChipReg(Chip::kAdv7343, 0x80), 0x11);
       }},
      {"GetSyncSource", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(57, 0x21);
         DWORD v = 0;
         EXPECT_EQ(b.GetSyncSource(&v), 1);
         EXPECT_EQ(v, 0x21u);
       }},
      {"SetSyncSource", "CQm4400ruzioBoardSupport",
       [](CBoardSupport& b) {
         // The lock check of this card's form: no signal, internal timing.
         qmcard::SetChipLocked(kCard, Chip::kAdv7180A, false);
         // Starts from external timing so that the fall back to internal timing is visible. The
         // requested source 0 is still stored although decoder A has no lock. The lock is restored
         // afterwards for later rows.
         SetBit(0, 4, 1);
         EXPECT_EQ(b.SetSyncSource(0), 1);
         EXPECT_EQ(Eeprom(57), 0);
         EXPECT_EQ(ControlBit(0, 4), 0);
         qmcard::SetChipLocked(kCard, Chip::kAdv7180A, true);
       }},
      {"GetVideoInputStatus", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD status = kPoison;
         EXPECT_EQ(b.GetVideoInputStatus(17, &status), 1);
         EXPECT_EQ(status, 1u);
         // Input 18 is on decoder B, so taking away that chip's lock must turn the status to 0.
         qmcard::SetChipLocked(kCard, Chip::kAdv7180B, false);
         EXPECT_EQ(b.GetVideoInputStatus(18, &status), 1);
         EXPECT_EQ(status, 0u);
         qmcard::SetChipLocked(kCard, Chip::kAdv7180B, true);
       }},
      {"GetVideoSource", "CBoardSupport",
       [](CBoardSupport& b) {
         // The source of output 1 is in byte 208, far from byte 58 of output 0. Audio is split the
         // same way, with byte 213 for output 1 and byte 89 for output 0.
         PokeEeprom(208, 0x12);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoSource(1, &v), 1);
         EXPECT_EQ(v, 0x12u);
       }},
      {"SetVideoSource", "CQm4400ruzioBoardSupport",
       [](CBoardSupport& b) {
         // InitDevice has already left 0x03 in register 0 of the decoder at 0x42. Overwriting it
         // with 0xEE makes sure that the 0x03 found below was written by selecting source 16.
         qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { m.Iic().Poke(0x42, 0, 0xEE); });
         EXPECT_EQ(b.SetVideoSource(0, 16), 1);
         EXPECT_EQ(Eeprom(58), 16);
         EXPECT_EQ(ChipReg(Chip::kAdv7180B, 0x00), 0x03);
         EXPECT_EQ(ControlBit(1, 15), 1);
       }},
      {"GetVideoOutput", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         // A refused query returns 0 and leaves the caller's variable as it was. This row must
         // come before SetVideoOutput, which gives output 3 a value.
         EXPECT_EQ(b.GetVideoOutput(3, 2, &v), 0);  // nothing stored for output 3
         EXPECT_EQ(v, kPoison);
       }},
      {"SetVideoOutput", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoOutput(3, 18), 1);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoOutput(3, 1, &v), 1);
         EXPECT_EQ(v, 18u);
       }},
      {"GetVideoInputLockMode", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(60, 1);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoInputLockMode(2, &v), 1);
         EXPECT_EQ(v, 1u);
       }},
      {"SetVideoInputLockMode", "CBoardSupport",
       [](CBoardSupport& b) {
         // Byte 60 serves more than one input: the row above read it for input 2 and this one
         // writes it for input 3. It cannot hold bit 8, so 0x100 ends as 0 and replaces the 1
         // poked above.
         EXPECT_EQ(b.SetVideoInputLockMode(3, 0x100), 1);
         EXPECT_EQ(Eeprom(60), 0);
       }},
      {"GetAudioSource", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(213, 0x13);
         DWORD v = 0;
         EXPECT_EQ(b.GetAudioSource(1, &v), 1);
         EXPECT_EQ(v, 0x13u);
       }},
      {"SetAudioSource", "CQm4400ruzioBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetAudioSource(0, 17), 0);  // refused on this card
         EXPECT_EQ(b.SetAudioSource(0, 1), 1);
         EXPECT_EQ(ControlBit(1, 17), 0);
         EXPECT_EQ(Eeprom(89), 1);
       }},
      {"GetAudioOutput", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         EXPECT_EQ(b.GetAudioOutput(0, 4, &v), 0);
         EXPECT_EQ(v, kPoison);
       }},
      {"SetAudioOutput", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetAudioOutput(2, 3), 1);
         DWORD v = 0;
         EXPECT_EQ(b.GetAudioOutput(2, 0, &v), 1);
         EXPECT_EQ(v, 3u);
       }},
      {"GetVideoOutputTuning", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(61, 0x44);
         DWORD v = 0;
         EXPECT_EQ(b.GetVideoOutputTuning(&v), 1);
         EXPECT_EQ(v, 0x44u);
       }},
      {"SetVideoOutputTuning", "CBoardSupport",
       [](CBoardSupport& b) {
         // Only the low byte is kept: 0x145 is stored as 0x45.
         EXPECT_EQ(b.SetVideoOutputTuning(0x145), 1);
         EXPECT_EQ(Eeprom(61), 0x45);
       }},
      {"GetLevelRegister36", "CBoardSupport",
       [](CBoardSupport& b) {
         // This getter reads the FPGA register itself, while those for levels 44 and 48 return the
         // stored bytes 63 and 64. That is why the value is placed in the register here and poked
         // into the EEPROM in the other two rows.
         qmcard::WriteFpgaRegister(kCard, 36, 0x46);
         DWORD v = 0;
         EXPECT_EQ(b.GetLevelRegister36(&v), 1);
         EXPECT_EQ(v, 0x46u);
       }},
      {"SetLevelRegister36", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetLevelRegister36(0x47), 1);
         EXPECT_EQ(FpgaRegister(36), 0x47u);
         EXPECT_EQ(Eeprom(62), 0x47);
       }},
      {"GetLevelRegister44", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(63, 0x48);
         DWORD v = 0;
         EXPECT_EQ(b.GetLevelRegister44(&v), 1);
         EXPECT_EQ(v, 0x48u);
       }},
      {"SetLevelRegister44", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetLevelRegister44(0x49), 1);
         EXPECT_EQ(FpgaRegister(44), 0x49u);
         EXPECT_EQ(Eeprom(63), 0x49);
       }},
      {"GetLevelRegister48", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(64, 0x4A);
         DWORD v = 0;
         EXPECT_EQ(b.GetLevelRegister48(&v), 1);
         EXPECT_EQ(v, 0x4Au);
       }},
      {"SetLevelRegister48", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetLevelRegister48(0x4B), 1);
         EXPECT_EQ(FpgaRegister(48), 0x4Bu);
         EXPECT_EQ(Eeprom(64), 0x4B);
       }},
      {"GetControlBit3Setting", "CBoardSupport",
       [](CBoardSupport& b) {
         PokeEeprom(65, 1);
         DWORD v = 0;
         EXPECT_EQ(b.GetControlBit3Setting(&v), 1);
         EXPECT_EQ(v, 1u);
       }},
      {"SetControlBit3Setting", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetControlBit3Setting(0), 1);
         EXPECT_EQ(ControlBit(0, 3), 0);
         EXPECT_EQ(Eeprom(65), 0);
       }},
      {"PulseControlBit2", "CBoardSupport",
       [](CBoardSupport& b) {
         // The bit is 0 both before and after a pulse, so its final state alone proves nothing.
         // The control log is cleared and must then show exactly one rise and one fall.
         SetBit(0, 2, 0);
         qmcard::WithFpgaModel(kCard, [](qmcard::model::FpgaModel& m) { m.ClearControlLog(); });
         EXPECT_EQ(b.PulseControlBit2(), 1);
         int rises = 0, falls = 0;
         qmcard::WithFpgaModel(kCard, [&](qmcard::model::FpgaModel& m) {
           for (const auto& c : m.ControlLog()) {
             if (c.reg != 16) continue;
             // Mask 4 is bit 2. A write from 0x00 to 0x04 counts as a rise and the reverse as a
             // fall; writes to register 16 that leave the bit unchanged count as neither.
             rises += !(c.oldValue & 4) && (c.newValue & 4);
             falls += (c.oldValue & 4) && !(c.newValue & 4);
           }
         });
         EXPECT_EQ(rises, 1);
         EXPECT_EQ(falls, 1);
         EXPECT_EQ(ControlBit(0, 2), 0);
       }},
      {"GetStatusBit0", "CBoardSupport",
       [](CBoardSupport& b) {
         qmcard::WriteFpgaRegister(kCard, 20, 1);
         EXPECT_EQ(b.GetStatusBit0(0), 1);
         // The value 2 sets a neighbouring bit only, so the result must be 0: the operation looks
         // at bit 0 and not at whether the register is nonzero.
         qmcard::WriteFpgaRegister(kCard, 20, 2);
         EXPECT_EQ(b.GetStatusBit0(0), 0);
       }},
      {"PollInterrupt", "CBoardSupport",
       [](CBoardSupport& b) {
         ASSERT_EQ(b.EnableInterruptNotification(), 1);
         ASSERT_EQ(b.EnableCardInterrupt(), 1);
         // Taken before the field arrives, so the comparison below shows that one poll
         // acknowledges the interrupt exactly once.
         const uint64_t acknowledged = qmcard::GetLint1(kCard).acknowledged;
         NextField field;
         EXPECT_EQ(b.PollInterrupt(), 1);
         EXPECT_EQ(qmcard::GetLint1(kCard).acknowledged, acknowledged + 1);
       }},
      {"WaitInterrupt", "CBoardSupport",
       [&](CBoardSupport& b) {
         // Nothing is enabled here: the notification and the card interrupt are still on from the
         // PollInterrupt row.
         const uint64_t acknowledged = qmcard::GetLint1(kCard).acknowledged;
         NextField field;
         EXPECT_EQ(b.WaitInterrupt(), 1);
         EXPECT_EQ(card.m_bCardInterruptRegistered, 1);
         EXPECT_EQ(qmcard::GetLint1(kCard).acknowledged, acknowledged + 1);
       }},
      {"GetVideoRelayMode", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         EXPECT_EQ(b.GetVideoRelayMode(1, &v), 1);
         EXPECT_EQ(v, 0u);
       }},
      {"SetVideoRelayMode", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetVideoRelayMode(1, 1), 1);
         // The relay bits do not follow a regular pattern: video relay 1 is bit 0 of block 0,
         // while video relay 0 is bit 20 of block 1 and the audio relays are bits 21 and 22 there.
         EXPECT_EQ(ControlBit(0, 0), 1);
       }},
      {"GetAudioRelayMode", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         EXPECT_EQ(b.GetAudioRelayMode(0, &v), 1);
         EXPECT_EQ(v, 0u);
       }},
      {"SetAudioRelayMode", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetAudioRelayMode(0, 1), 1);
         EXPECT_EQ(ControlBit(1, 21), 1);
       }},
      {"TestSdram", "CIoCardBoardSupport",
       [](CBoardSupport& b) {
         // By DMA: the generic form needs mapped card memory, which this
         // card has not.
         EXPECT_EQ(b.TestSdram(), 1);
       }},
      {"TestFpgaRegisters", "CBoardSupport", [](CBoardSupport& b) { EXPECT_EQ(b.TestFpgaRegisters(), 1); }},
      {"TestChips", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.TestChips(), 1);
         // Without the second decoder the same test must fail; the chip is put back so that the
         // remaining rows find the complete board.
         qmcard::SetChipPresent(kCard, Chip::kAdv7180B, false);
         EXPECT_EQ(b.TestChips(), 0);
         qmcard::SetChipPresent(kCard, Chip::kAdv7180B, true);
       }},
      {"TestNonvolatileRam", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.TestNonvolatileRam(), 1);
         EXPECT_EQ(Eeprom(0), 0xFF);
       }},
      {"GetFPGAVersion", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = 0;
         EXPECT_EQ(b.GetFPGAVersion(&v), 1);
         EXPECT_EQ(v, qmcard::model::kDefaultFpgaVersion);
       }},
      BitRow("SetChannelMode4On", [](CBoardSupport& b) { return b.SetChannelMode4On(); }, 1, 4, 1),
      BitRow("SetChannelMode4Off", [](CBoardSupport& b) { return b.SetChannelMode4Off(); }, 1, 4, 0),
      {"GetReservedValue113", "CBoardSupport",
       [](CBoardSupport& b) {
         DWORD v = kPoison;
         EXPECT_EQ(b.GetReservedValue113(&v), 1);
         EXPECT_EQ(v, 0u);
       }},
      {"Test", "CBoardSupport", [](CBoardSupport& b) { EXPECT_EQ(b.Test(nullptr), 0); }},
      BitRow("SetOutputEnable", [](CBoardSupport& b) { return b.SetOutputEnable(1); }, 1, 23, 1),
      {"ReadStatusRegister", "CBoardSupport",
       [](CBoardSupport& b) {
         qmcard::WriteFpgaRegister(kCard, 20, 0x1234);
         DWORD v = 0;
         EXPECT_EQ(b.ReadStatusRegister(&v), 1);
         EXPECT_EQ(v, 0x1234u);
       }},
      {"SetLogEnable", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetLogEnable(0), 1);
         EXPECT_EQ(g_LogFile.IsEnabled(), 0);
         // The log file object is global, so logging is left switched on for whatever runs next in
         // this process.
         EXPECT_EQ(b.SetLogEnable(1), 1);
         EXPECT_EQ(g_LogFile.IsEnabled(), 1);
       }},
      {"SetLogFileName", "CBoardSupport",
       [](CBoardSupport& b) {
         EXPECT_EQ(b.SetLogFileName(L"BoardLayering"), 1);
         // Find returns the position of the text, or -1 if it is absent. The given name only has
         // to be part of the file name.
         EXPECT_GE(g_LogFile.GetFileName().Find(L"BoardLayering"), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " runs the form of " + row.form);
    // Passing the concrete card as the generic reference is what sends each call through the
    // operation table.
    row.check(card);
  }
}

// Here the board is opened but InitDevice is not called, so these operations have to work without
// the chip objects. They are reached through the input and output layer's own type.
TEST_F(BoardLayeringTest, TheClockOperationsOfTheInputOutputLayer) {
  qmcard::UseManualClock(kCard, true);
  Board(0x5100, Prepared(0x20100));
  CIoCardBoardSupport& io = bs();
  // The time needs more than 32 bits, so a getter that cut it short would return 7 instead of the
  // full value. GetCardTimeField is expected to give just that low part, 7.
  qmcard::SetManualTime(kCard, 0x1000000007ull);
  LONGLONG time = 0;
  EXPECT_EQ(io.GetCardTime(&time), 1);
  EXPECT_EQ(time, 0x1000000007ll);
  DWORD value = 0;
  EXPECT_EQ(io.GetCardTimeField(&value), 1);
  EXPECT_EQ(value, 7u);
  qmcard::WriteFpgaRegister(kCard, 244, 0xBEEF);
  EXPECT_EQ(io.GetStatusRegister244(&value), 1);
  EXPECT_EQ(value, 0xBEEFu);
}

}  // namespace
}  // namespace boardtest
