// Board support: construction, the operations with nothing to do, the
// device's opening, mapping and closing, interrupts, the FPGA's version
// and outputs, and the device work of the I/O card and the Qm4400ruzio card.
// Beside it: the video and audio settings (BoardSupportVideoAudio.cpp), the
// EEPROM (BoardSupportEeprom.cpp), the card buffers (BoardSupportBuffers.cpp)
// and the card tests (BoardSupportTests.cpp).
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

#include <new>

#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/AudioCodec.h"
#include "sdk/hardware/BoardSupportInternal.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/PciConfigSpace.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"

using namespace boardsupport;

namespace {

// PEX 8111 bridges in front of the card get configuration word 0x68.
constexpr WORD kPlxVendorId = 0x10B5;
constexpr WORD kPex8111DeviceId = 0x8111;
constexpr BYTE kPex8111Register = 0x68;
constexpr WORD kPex8111Value = 0x5100;

}  // namespace

// The objects passed in stay the caller's, and they must outlive this one. The bridge and FPGA
// pointers may be null; the operations below test them before use. Until GetCardVersion has read
// the card, the board version is the default from the global variables, or 0x10000 without them.
CBoardSupport::CBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster,
                             CGlobalVars* globalVars, CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice,
                             void* /*reserved*/, CDmaManager* /*dmaManager*/)
    : m_bCardInterruptRegistered(0),
      m_pBridge(bridge),
      m_pFpga(fpga),
      m_pGlobalVars(globalVars),
      m_pNvRam(nvRam),
      m_pConfigDevice(configDevice),
      m_pVideoDecoder{},
      m_pVideoEncoder{},
      m_pAudioDecoder{},
      m_pAudioEncoder{},
      m_nVideoRelay{},
      m_nAudioRelay{},
      m_nCardIndex(cardIndex),
      m_nHostChipsetClass(0),
      m_nBoardVersion(globalVars ? globalVars->m_dwBoardVersionDefault : 0x10000),
      m_nFpgaVersion(0),
      m_nDriverVersion(0),
      m_bNoHardware(0),
      m_pCardMemory(nullptr),
      m_bSaveSettings(1),
      m_bKeepRelays(0),
      m_nOpenMode(0),
      m_pIicMaster(iicMaster) {
  // Every card object that is built starts a new log file.
  g_LogFile.InitDefaultFileName();
}

// Deletes neither the bridge, the FPGA nor the chip objects. The chips belong to the derived
// class, which frees them in its own destructor.
CBoardSupport::~CBoardSupport() = default;

// Hands the same prefix to each helper object that exists, so that they all agree on it; a missing
// helper is skipped.
int CBoardSupport::SetNamePrefix(CString prefix) {
  m_strNamePrefix = prefix;
  if (m_pGlobalVars) m_pGlobalVars->m_strNamePrefix = prefix;
  if (m_pBridge) m_pBridge->SetNamePrefix(prefix.str());
  if (m_pFpga) m_pFpga->m_strNamePrefix = prefix;
  return 1;
}

// Each helper has its own copy of the flag, so all of them must be set together. It has to be
// called before OpenPci, which then accepts a card index beyond the cards present, and before
// InitDevice, which then accepts an unknown board identifier.
int CBoardSupport::SetNoHardwareMode() {
  m_bNoHardware = 1;
  if (m_pGlobalVars) m_pGlobalVars->m_bNoHardware = 1;
  if (m_pBridge) m_pBridge->SetNoHardware(1);
  if (m_pFpga) m_pFpga->m_bNoHardware = 1;
  if (m_pNvRam) m_pNvRam->m_bNoHardware = 1;
  return 1;
}

// The log file object is global, so this switches logging for all card objects of the process and
// not just for this one. The same goes for the file name below.
int CBoardSupport::SetLogEnable(int flag) {
  g_LogFile.Enable(flag);
  return 1;
}

int CBoardSupport::SetLogFileName(CString name) {
  g_LogFile.SetFileName(name);
  return 1;
}

// OpenPci stores this value, the device identifier of the selected type. Without global variables
// it is 0.
DWORD CBoardSupport::GetSelectedCardType() const { return m_pGlobalVars ? m_pGlobalVars->m_dwCardType : 0; }

// The second set of pointers refers to the same objects the base class holds; nothing is copied or
// owned twice.
CIoCardBoardSupport::CIoCardBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster,
                                         CGlobalVars* globalVars, CNonvolatileRam* nvRam,
                                         CAlteraFpgaAsConfig* configDevice, void* reserved, CDmaManager* dmaManager)
    : CBoardSupport(cardIndex, bridge, fpga, iicMaster, globalVars, nvRam, configDevice, reserved, dmaManager),
      m_pIoBridge(bridge),
      m_pIoFpga(fpga),
      m_pIoNvRam(nvRam),
      m_pDmaManager(dmaManager) {}

// Each dynamic_cast gives null when the helper is of another class, and construction goes on
// regardless. The chip pointers must start as null: InitDevice creates the chips once the board
// identifier is known, and FreeChips deletes whatever these members hold.
CQm4400ruzioBoardSupport::CQm4400ruzioBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga,
                                                   CIicMaster* iicMaster, CGlobalVars* globalVars,
                                                   CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice,
                                                   void* reserved, CDmaManager* dmaManager)
    : CIoCardBoardSupport(cardIndex, bridge, fpga, iicMaster, globalVars, nvRam, configDevice, reserved, dmaManager),
      m_pAsiFpga(dynamic_cast<CQm4400ruzioFpga*>(fpga)),
      m_pAsiBridge(dynamic_cast<CQm4400ruzioPciBridge*>(bridge)),
      m_pAsiNvRam(nvRam),
      m_pAsiIicMaster(dynamic_cast<CQm4400ruzioIicMaster*>(iicMaster)),
      m_pAsiGlobalVars(globalVars),
      m_pAsiDmaManager(dmaManager),
      m_pTvp5147(nullptr),
      m_pAdv7180A(nullptr),
      m_pAdv7180B(nullptr),
      m_pSaa7113(nullptr),
      m_pSaa7105(nullptr),
      m_pSaa7128(nullptr),
      m_pAdv7343(nullptr),
      m_pAudioDecoderFpga(nullptr),
      m_pAudioEncoderFpga(nullptr),
      m_pUda1345ts(nullptr),
      m_nAsiOutputWritePosition(0x5FA400),
      m_nAsiInputReadPosition(0x465400),
      m_nBoardId(0x5100) {}

// A card closed in the process that started it, while other processes still
// hold it, never runs UninitDevice here: its chip objects go with it.
CQm4400ruzioBoardSupport::~CQm4400ruzioBoardSupport() { FreeChips(); }

// The base classes see the FPGA through more general types; m_pCardFpga keeps the same object
// under its own type.
CQm4400ruzplayBoardSupport::CQm4400ruzplayBoardSupport(int cardIndex, CQm4400ruzplayPciBridge* bridge,
                                                       CQm4400ruzplayFpga* fpga, CQm4400ruzioIicMaster* iicMaster,
                                                       CGlobalVars* globalVars, CQm1600ioNvRam* nvRam,
                                                       CQm1600ioFpgaConfig* configDevice, void* reserved,
                                                       CDmaManager* dmaManager)
    : CQm4400ruzioBoardSupport(cardIndex, bridge, fpga, iicMaster, globalVars, nvRam, configDevice, reserved,
                               dmaManager),
      m_pCardFpga(fpga) {}

// ---- bodies of the operations that have nothing to do in these layers ----

int CBoardSupport::EnableCardInterrupt() {
  // A result of 0 means failure, and a card built without an FPGA object gives the same. The other
  // FPGA wrappers in this group keep to that rule.
  return m_pFpga ? m_pFpga->EnableInterrupt() : 0;
}

int CBoardSupport::DisableCardInterrupt() {
  return m_pFpga ? m_pFpga->DisableInterrupt() : 0;
}

int CBoardSupport::SetControlBit13() {
  return m_pFpga ? m_pFpga->SetControlBit13() : 0;
}

int CBoardSupport::ClearControlBit11() {
  return m_pFpga ? m_pFpga->ClearControlBit11() : 0;
}

int CBoardSupport::SetControlBit11() {
  return m_pFpga ? m_pFpga->SetControlBit11() : 0;
}

int CBoardSupport::SetControlBit19() {
  return m_pFpga ? m_pFpga->SetControlBit19() : 0;
}

int CBoardSupport::ClearControlBit19() {
  return m_pFpga ? m_pFpga->ClearControlBit19() : 0;
}

// This layer has no field status and reports 0 with success. CIoCardBoardSupport has a version of
// its own that asks the FPGA.
int CBoardSupport::ReadFieldStatus(DWORD* status) {
  if (status) *status = 0;
  return 1;
}

int CBoardSupport::WriteRegister40(DWORD value) {
  return m_pFpga ? m_pFpga->WriteRegister40(value) : 0;
}

int CBoardSupport::SetControlBit10() {
  return m_pFpga ? m_pFpga->SetControlBit10() : 0;
}

int CBoardSupport::ClearControlBit10() {
  return m_pFpga ? m_pFpga->ClearControlBit10() : 0;
}

int CBoardSupport::SetControlBit29() {
  return m_pFpga ? m_pFpga->SetControlBit29() : 0;
}

int CBoardSupport::ClearControlBit29() {
  return m_pFpga ? m_pFpga->ClearControlBit29() : 0;
}

int CBoardSupport::InitDevice() { return InitDeviceGeneric(); }

// Sets up the FPGA first, then the video chips, and finishes with register 40. The decoder and
// encoder arrays must be filled before the call, as a chip missing from them is not initialized.
// Only a missing FPGA makes it fail; the results of the single steps are not looked at.
int CBoardSupport::InitDeviceGeneric() {
  if (!m_pFpga) return 0;
  DWORD bases[4] = {0, 0, 0, 0};
  const DWORD vendorId = m_pBridge ? m_pBridge->m_dwSelectedVendorId : 0;
  const DWORD deviceId = m_pBridge ? m_pBridge->m_dwSelectedDeviceId : 0;
  // The block bases depend on which PCI identifiers were selected, so OpenPci has to come first.
  // When no bases are found for them, the FPGA keeps the ones it has.
  if (m_pFpga->GetBlockBases(vendorId, deviceId, bases)) m_pFpga->SetBlockBases(bases);
  SetControlBit13();
  SetControlBit19();
  SetControlBit29();
  m_pFpga->PulseReset();
  // Entries may be null, since not each board has a chip for each channel.
  for (CVideoDecoder* decoder : m_pVideoDecoder)
    if (decoder) decoder->Initialize();
  for (CVideoEncoder* encoder : m_pVideoEncoder)
    if (encoder) encoder->Initialize();
  WriteRegister40(120);
  return 1;
}

int CBoardSupport::UninitDevice() { return UninitDeviceGeneric(); }

// Stops the card's interrupt before anything else, then shuts down the encoders and puts each
// video and audio relay in mode 0. The encoder objects must still exist here, so chips may be
// deleted only afterwards.
int CBoardSupport::UninitDeviceGeneric() {
  DisableCardInterrupt();
  for (CVideoEncoder* encoder : m_pVideoEncoder)
    if (encoder) encoder->Shutdown();
  for (int channel = 0; channel < kChannels; ++channel) SetVideoRelayMode(channel, 0);
  for (int channel = 0; channel < kChannels; ++channel) SetAudioRelayMode(channel, 0);
  return 1;
}

int CBoardSupport::LoadSettings() {
  return 1;
}

// Reads the board version and keeps it for later decisions. A value of kErasedBoardVersion is
// replaced by kDefaultBoardVersion, both in the member and for the caller. If the read fails, the
// member keeps its former value.
int CBoardSupport::GetCardVersion(DWORD* version) {
  DWORD value = 0;
  if (!GetBoardVersion(&value)) return 0;
  if (value == kErasedBoardVersion) value = kDefaultBoardVersion;
  // Stored atomically because another thread may read the version at the same time; UnmapBars
  // loads it the same way.
  __atomic_store_n(&m_nBoardVersion, value, __ATOMIC_RELAXED);
  if (version) *version = value;
  return 1;
}

// Goes from counting the cards to selecting, opening and identifying one, and stops at the first
// step that fails. The creator flag marks the opener that starts the card; others join it while it
// may already be running.
int CBoardSupport::OpenPci(int creator) {
  if (!m_pBridge) return 0;
  int count = 0;
  if (!m_pBridge->GetDeviceCount(&count)) {
    LogText(L"pci getcardnumber err");
    return 0;
  }
  // The index starts at 0: with two cards present, 0 and 1 pass and 2 is refused. Without hardware
  // the count means nothing, so the test is skipped.
  if (count <= m_nCardIndex && !m_bNoHardware) {
    g_LogFile.WriteFormat("OpenCard: card %d, no such card (%d card(s) present)", m_nCardIndex, count);
    return 0;
  }
  if (!m_pBridge->SelectCard(m_nCardIndex)) {
    LogText(L"pci find err");
    return 0;
  }
  if (!m_pBridge->Open()) {
    LogText(L"pci open err");
    return 0;
  }
  // The card type value is the device identifier of the selected type (the
  // bridge's type index would say only which of its tables matched).
  if (m_pGlobalVars) {
    // The type is used as an index into the bridge's table, so it is checked against the table's
    // size first. Outside that range the identifier of the selected device is taken.
    const int type = m_pBridge->m_nSelectedType;
    m_pGlobalVars->m_dwCardType =
        type >= 0 && type < PCI_BRIDGE_MAX_TYPES ? m_pBridge->m_dwDeviceId[type] : m_pBridge->m_dwSelectedDeviceId;
  }
  // Only the creator resets the device, because a reset by a later opener would disturb a card
  // already in use. The wait that follows applies to both.
  if (creator) m_pBridge->ResetDevice();
  Sleep(200);
  return 1;
}

int CBoardSupport::ClosePci(int /*creator*/) {
  if (!m_pBridge) return 0;
  // The mappings go while the bridge is still open, since they are released through it. Close
  // comes last, after the local interrupt has been disabled.
  UnmapBars();
  if (!m_pBridge->DisableLocalInterrupt(1)) return 0;
  return m_pBridge->Close() ? 1 : 0;
}

// BAR 2 and the register BAR are required, and a failure of either ends the call with 0. BAR 3 is
// optional.
int CBoardSupport::MapBars() {
  if (!m_pBridge) return 0;
  if (!m_pBridge->MapBar(2, &m_pCardMemory)) {
    LogText(L"mapbar err");
    return 0;
  }
  void* window = nullptr;
  // When BAR 3 can't be mapped the FPGA gets a null window, so it never holds an address from a
  // failed call.
  if (!m_pBridge->MapBar(3, &window)) window = nullptr;
  if (m_pFpga) m_pFpga->m_pMappedWindow = window;
  if (!m_pBridge->MapRegisterBar()) {
    LogText(L"mapbar reg err");
    return 0;
  }
  return 1;
}

int CBoardSupport::UnmapBars() {
  if (!m_pBridge) return 0;
  if (!m_pBridge->UnmapBar(&m_pCardMemory)) return 0;
  if (__atomic_load_n(&m_nBoardVersion, __ATOMIC_RELAXED) > 0x10300 && m_pFpga) {
    // The FPGA's pointer is cleared before the mapping is released, so it does not keep the
    // address of a window that is gone.
    void* window = m_pFpga->m_pMappedWindow;
    m_pFpga->m_pMappedWindow = nullptr;
    if (window && !m_pBridge->UnmapBar(&window)) return 0;
  }
  return m_pBridge->UnmapRegisterBar() ? 1 : 0;
}

// Each setting is tried whatever became of the one before, and the result is 1 in any case.
// CIoCardBoardSupport and CQm4400ruzioBoardSupport use lists of their own with partly different
// values.
int CBoardSupport::RestoreDefault() {
  SetSyncSource(1);
  SetVideoInputLockMode(0, 1);
  SetVideoMode(1);
  SetVideoSource(0, 0);
  SetControlBit3Setting(1);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputContrast(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputBrightness(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputHue(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputSaturation(channel, 128);
  SetVideoOutputTuning(50);
  SetLevelRegister48(146);
  SetLevelRegister36(128);
  SetLevelRegister44(130);
  return 1;
}

int CBoardSupport::ResetBridge() {
  return m_pBridge ? m_pBridge->ResetDevice() : 0;
}

// The local interrupt is enabled first and then registered for notification; both must succeed.
int CBoardSupport::EnableInterruptNotification() {
  if (!m_pBridge || !m_pBridge->EnableLocalInterrupt(1)) return 0;
  return m_pBridge->RegisterLocalInterrupt(1) ? 1 : 0;
}

// Opens an event that already exists and never creates one; the result is null if there is none of
// that name. The caller owns the handle and gives it back through CloseNamedEvent.
HANDLE CBoardSupport::OpenNamedEvent(CString name) {
  return OpenEvent(EVENT_ALL_ACCESS, FALSE, name.GetString());
}

int CBoardSupport::CloseNamedEvent(HANDLE event) {
  return CloseHandle(event) ? 1 : 0;
}

// Succeeds even when nothing is mapped, so callers must test the pointer: it is null until MapBars
// has mapped BAR 2.
int CBoardSupport::GetCardMemoryBase(void** memory) {
  if (memory) *memory = m_pCardMemory;
  return 1;
}

// The generic layer knows no board identifier and reports 0 with success. CQm4400ruzioBoardSupport
// reads the real one from the FPGA.
int CBoardSupport::GetCardType(DWORD* boardId) {
  if (boardId) *boardId = 0;
  return 1;
}

int CBoardSupport::GetReservedValue34(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::GetDriverVersion(DWORD* version) {
  DWORD value = 0;
  if (!m_pBridge || !m_pBridge->GetDriverVersion(&value)) return 0;
  // Calls of several threads keep the last reading (the value is the same).
  __atomic_store_n(&m_nDriverVersion, value, __ATOMIC_RELAXED);
  if (version) *version = value;
  return 1;
}

// The member and the output change only after a successful read, so a failure leaves the last
// known class in place.
int CBoardSupport::GetHostChipsetClass(int* chipsetClass) {
  int value = 0;
  if (!m_pBridge || !m_pBridge->GetHostChipsetClass(&value)) return 0;
  m_nHostChipsetClass = value;
  if (chipsetClass) *chipsetClass = value;
  return 1;
}

int CBoardSupport::PulseControlBit2() {
  return m_pFpga ? m_pFpga->PulseControlBit2() : 0;
}

int CBoardSupport::GetStatusBit0(DWORD /*unused*/) {
  return m_pFpga ? m_pFpga->GetStatusBit0() : 0;
}

int CBoardSupport::PollInterrupt() {
  if (!m_pBridge || !m_pFpga) return 0;
  // The interrupt is enabled anew before each wait, and the FPGA is acknowledged only after a wait
  // that succeeded. A failed wait returns 0 and leaves the FPGA untouched.
  if (!m_pBridge->EnableLocalInterrupt(1) || !m_pBridge->WaitLocalInterrupt(1)) return 0;
  return m_pFpga->AcknowledgeInterrupt();
}

// Waits for the card's own interrupt, which the first call enables and registers. The flag is set
// only once registration has worked, so later calls go straight to the wait.
int CBoardSupport::WaitInterrupt() {
  if (!m_pBridge || !m_pFpga) return 0;
  if (!m_bCardInterruptRegistered) {
    EnableCardInterrupt();
    if (!m_pBridge->RegisterCardInterrupt()) return 0;  // the next call tries again
    m_bCardInterruptRegistered = 1;
  }
  // Same order as in PollInterrupt: enable, wait, acknowledge. Only the interrupt waited for is
  // different.
  if (!m_pBridge->EnableLocalInterrupt(1) || !m_pBridge->WaitCardInterrupt()) return 0;
  return m_pFpga->AcknowledgeInterrupt();
}

int CBoardSupport::GetFPGAVersion(DWORD* version) {
  DWORD value = 0;
  if (!m_pFpga || !m_pFpga->GetVersion(&value)) return 0;
  m_nFpgaVersion = value;
  if (version) *version = value;
  return 1;
}

int CBoardSupport::SetChannelMode4On() {
  return m_pFpga ? m_pFpga->SetChannelMode4On() : 0;
}

int CBoardSupport::SetChannelMode4Off() {
  return m_pFpga ? m_pFpga->SetChannelMode4Off() : 0;
}

int CBoardSupport::GetReservedValue113(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetOutputEnable(DWORD value) {
  return m_pFpga ? m_pFpga->SetOutputEnable(value) : 0;
}

int CBoardSupport::ReadStatusRegister(DWORD* value) {
  return m_pFpga ? m_pFpga->ReadStatus20(value) : 0;
}

// Gives the card's clock in ticks of 10 µs. Without hardware the clock comes from the system's
// millisecond timer, so 1500 ms read as 150000 ticks.
int CIoCardBoardSupport::GetCardTime(LONGLONG* time) {
  if (!time) return 0;
  if (m_bNoHardware) {
    // 10-µs ticks from the millisecond timer, in 64 bits so that the clock
    // never wraps.
    *time = static_cast<LONGLONG>(GetTickCount64() * 100ull);
    return 1;
  }
  // Only a CIoCardFpga can deliver the time. The cast gives null for another FPGA class and also
  // when there is no FPGA, so one test covers both.
  CIoCardFpga* fpga = dynamic_cast<CIoCardFpga*>(m_pIoFpga);
  ULONGLONG ticks = 0;
  if (!fpga || !fpga->ReadCardTime(&ticks)) return 0;
  *time = static_cast<LONGLONG>(ticks);
  return 1;
}

// Unlike GetCardTime this has no substitute without hardware; the question always goes to the
// FPGA.
int CIoCardBoardSupport::GetCardTimeField(DWORD* value) {
  CIoCardFpga* fpga = dynamic_cast<CIoCardFpga*>(m_pIoFpga);
  if (!fpga) return 0;
  return fpga->ReadCardTimeField(value);
}

// ---------------------------------------------------------------- CIoCardBoardSupport: device

int CIoCardBoardSupport::ReadFieldStatus(DWORD* status) {
  return m_pIoFpga ? m_pIoFpga->ReadFieldStatus(status) : 0;
}

int CIoCardBoardSupport::InitDevice() {
  if (!InitDeviceGeneric()) {
    LogText(L" \n CardDeviceInitial fail !!");
    return 0;
  }
  return 1;
}

int CIoCardBoardSupport::UninitDevice() { return UninitDeviceGeneric() ? 1 : 0; }

// Reads each setting and applies it through the matching setter. A getter that fails leaves its
// setting alone, so the shared variable is used only right after a successful read and no value
// slips from one setting into the next.
int CIoCardBoardSupport::LoadSettings() {
  DWORD value = 0;
  if (GetVideoSource(0, &value)) SetVideoSource(0, value);
  if (GetAudioSource(0, &value)) SetAudioSource(0, value);
  for (int type = 0; type < kChannels; ++type)
    if (GetVideoOutput(0, type, &value)) SetVideoOutput(0, value);
  for (int type = 0; type < kChannels; ++type)
    if (GetAudioOutput(0, type, &value)) SetAudioOutput(0, value);
  if (GetVideoMode(&value)) SetVideoMode(value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputContrast(channel, &value)) SetVideoInputContrast(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputBrightness(channel, &value)) SetVideoInputBrightness(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputHue(channel, &value)) SetVideoInputHue(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputSaturation(channel, &value)) SetVideoInputSaturation(channel, value);
  if (GetSyncSource(&value)) SetSyncSource(value);
  return 1;
}

// Adds DMA channels 0 and 1 to the generic opening. The bridge pointer needs no test of its own
// here, as the base call fails without a bridge.
int CIoCardBoardSupport::OpenPci(int creator) {
  if (!CBoardSupport::OpenPci(creator)) return 0;
  if (creator) {
    // Both channels are closed before they are opened, in case one is still open. The results are
    // ignored, because a channel that was not open is no reason to stop.
    m_pBridge->CloseDmaChannel(0);
    m_pBridge->CloseDmaChannel(1);
    if (!m_pBridge->OpenDmaChannel(0)) {
      LogText(L"dma open 0 err");
      return 0;
    }
    if (!m_pBridge->OpenDmaChannel(1)) {
      LogText(L"dma open 1 err");
      return 0;
    }
    if (!m_pBridge->EnableDmaInterrupt(0)) {
      LogText(L"dma Interrupt 0 enable err");
      return 0;
    }
    if (!m_pBridge->EnableDmaInterrupt(1)) {
      LogText(L"dma Interrupt 1 enable err");
      return 0;
    }
  }
  // Opening the channels and enabling their interrupts is left to the creator, but each opener
  // registers for the DMA interrupts itself, or it would get no notification of its own.
  if (!m_pBridge->RegisterDmaInterrupt(0)) {
    LogText(L"dma Interrupt 0 reg err");
    return 0;
  }
  if (!m_pBridge->RegisterDmaInterrupt(1)) {
    LogText(L"dma Interrupt 1 reg err");
    return 0;
  }
  return 1;
}

// Undoes the opening in reverse: DMA interrupts off, then the channels closed, then the generic
// close. Only the creator touches the channels, since other openers may still depend on them. The
// first step that fails ends the call with 0.
int CIoCardBoardSupport::ClosePci(int creator) {
  if (!m_pBridge) return 0;
  if (creator) {
    if (!m_pBridge->DisableDmaInterrupt(0) || !m_pBridge->DisableDmaInterrupt(1) || !m_pBridge->CloseDmaChannel(0) ||
        !m_pBridge->CloseDmaChannel(1)) {
      return 0;
    }
  }
  return CBoardSupport::ClosePci(creator);
}

// The card's registers are reached through the bridge's BAR-space access.
int CIoCardBoardSupport::MapBars() { return 1; }
// MapBars maps nothing on this card, so there is nothing to release.
int CIoCardBoardSupport::UnmapBars() { return 1; }

// Compared with the generic list this one adds the audio source and the outputs, sets the output
// tuning to 0 instead of 50, and leaves the level registers alone. CQm4400ruzioBoardSupport sets
// its levels itself and then calls this.
int CIoCardBoardSupport::RestoreDefault() {
  SetSyncSource(QM_SYNC_INTERNAL);
  SetVideoMode(1);
  SetVideoSource(0, 0);
  SetAudioSource(0, 0);
  SetVideoOutput(0, 0);
  SetAudioOutput(0, 0);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputContrast(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputBrightness(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputHue(channel, 128);
  for (int channel = 0; channel < kChannels; ++channel) SetVideoInputSaturation(channel, 128);
  SetVideoOutputTuning(0);
  return 1;
}

// ---------------------------------------------------------------- CQm4400ruzioBoardSupport: device

int CQm4400ruzioBoardSupport::GetCardType(DWORD* boardId) {
  // Without an FPGA the output is not written, so callers must give it a value beforehand, as
  // InitDevice does with 0.
  if (!m_pFpga) return 0;
  return m_pFpga->GetCardType(boardId);
}

// Deletes the chip objects through the members that own them and sets each pointer to null. It can
// therefore run repeatedly: before a rebuild, after a failed creation, in UninitDevice and again
// in the destructor.
void CQm4400ruzioBoardSupport::FreeChips() {
  delete m_pAudioDecoderFpga;
  m_pAudioDecoderFpga = nullptr;
  delete m_pAudioEncoderFpga;
  m_pAudioEncoderFpga = nullptr;
  delete m_pUda1345ts;
  m_pUda1345ts = nullptr;
  delete m_pTvp5147;
  m_pTvp5147 = nullptr;
  delete m_pAdv7180A;
  m_pAdv7180A = nullptr;
  delete m_pAdv7180B;
  m_pAdv7180B = nullptr;
  delete m_pSaa7113;
  m_pSaa7113 = nullptr;
  delete m_pSaa7105;
  m_pSaa7105 = nullptr;
  delete m_pSaa7128;
  m_pSaa7128 = nullptr;
  delete m_pAdv7343;
  m_pAdv7343 = nullptr;
  // The arrays only point at the chips deleted above, so their entries are cleared and not
  // deleted. The one UDA1345TS object stands in both audio arrays, and deleting through them would
  // free it twice.
  for (int i = 0; i < kChannels; ++i) {
    m_pVideoDecoder[i] = nullptr;
    m_pVideoEncoder[i] = nullptr;
    m_pAudioDecoder[i] = nullptr;
    m_pAudioEncoder[i] = nullptr;
  }
}

// Builds the chips of the single-decoder board and enters them in the channel arrays. On failure
// it returns 0 and leaves what was already made in the members; InitDevice then calls FreeChips.
int CQm4400ruzioBoardSupport::CreateChips5100() {
  CIoCardFpga* fpga = dynamic_cast<CIoCardFpga*>(m_pFpga);
  // The codec is reached through a CIoCardFpga. With any other FPGA class no codec is made, and
  // the creation fails on the next line.
  if (fpga) m_pUda1345ts = new (std::nothrow) CIoCardAudioCodecUda1345ts(fpga);
  if (!m_pUda1345ts) return 0;
  // The generic initialization goes through the video chips only, so the codec has to be
  // initialized here.
  m_pUda1345ts->Initialize();
  m_pTvp5147 = new (std::nothrow) CVideoDecoderTvp5147(m_pAsiIicMaster);
  m_pSaa7128 = new (std::nothrow) CVideoEncoderSaa7128(m_pAsiIicMaster);
  if (!m_pTvp5147 || !m_pSaa7128) return 0;
  // Has to come before InitDeviceGeneric, which is the first to talk to the encoder through its
  // Initialize.
  m_pSaa7128->UseBoardAddress();
  // This board has its decoder on channel 0 and its video encoder on channel 1. One codec object
  // serves as both audio decoder and audio encoder, and the null entries are skipped by the
  // generic code.
  m_pVideoDecoder[0] = m_pTvp5147;
  m_pVideoDecoder[1] = nullptr;
  m_pVideoEncoder[0] = nullptr;
  m_pVideoEncoder[1] = m_pSaa7128;
  m_pAudioDecoder[0] = m_pUda1345ts;
  m_pAudioEncoder[0] = m_pUda1345ts;
  return 1;
}

// Builds the chips of the two-decoder board. Audio runs through two FPGA-based objects instead of
// a separate codec. As with the other board, a failure leaves the objects made so far for
// InitDevice to free.
int CQm4400ruzioBoardSupport::CreateChips5110() {
  m_pAudioDecoderFpga = new (std::nothrow) CQm4400ruzioAudioDecoder(m_pFpga);
  m_pAudioEncoderFpga = new (std::nothrow) CQm4400ruzioAudioEncoder(m_pFpga);
  m_pAdv7180A = new (std::nothrow) CVideoDecoderAdv7180(m_pAsiIicMaster);
  m_pAdv7180B = new (std::nothrow) CVideoDecoderAdv7180(m_pAsiIicMaster);
  if (!m_pAudioDecoderFpga || !m_pAudioEncoderFpga || !m_pAdv7180A || !m_pAdv7180B) return 0;
  // Both decoders are the same type on the same I2C master and are told apart only by address. The
  // two numbers of a pair differ in the lowest bit, as I2C write and read addresses do.
  m_pAdv7180A->SetAddresses(0x40, 0x41);
  m_pAdv7180B->SetAddresses(0x42, 0x43);
  // The version starts at 0, so if it can't be read the encoder gets the address pair of the older
  // boards, 0x54 and 0x55.
  DWORD boardVersion = 0;
  GetBoardVersion(&boardVersion);
  if (boardVersion < QM_BOARD_VERSION_ADV7343_HIGH) {
    m_pAdv7343 = new (std::nothrow) CVideoEncoderAdv7343(m_pAsiIicMaster, 0x54, 0x55);
  } else {
    m_pAdv7343 = new (std::nothrow) CVideoEncoderAdv7343(m_pAsiIicMaster, 0x56, 0x57);
  }
  if (!m_pAdv7343) return 0;
  m_pAudioDecoderFpga->SetIndex(0);
  // Clears all entries before the ones in use are set, so that channels without a chip read as
  // null and are skipped.
  for (int i = 0; i < kChannels; ++i) {
    m_pVideoDecoder[i] = nullptr;
    m_pVideoEncoder[i] = nullptr;
    m_pAudioDecoder[i] = nullptr;
    m_pAudioEncoder[i] = nullptr;
  }
  m_pVideoDecoder[0] = m_pAdv7180A;
  m_pVideoDecoder[1] = m_pAdv7180B;
  m_pVideoEncoder[1] = m_pAdv7343;
  m_pAudioDecoder[0] = m_pAudioDecoderFpga;
  m_pAudioEncoder[0] = m_pAudioEncoderFpga;
  return 1;
}

// Finds out which board this is, builds the matching chip objects, runs the generic initialization
// over them and then does the board's own finishing steps. The chips must exist before
// CIoCardBoardSupport::InitDevice, which reaches them through the channel arrays.
int CQm4400ruzioBoardSupport::InitDevice() {
  DWORD read = 0;
  GetCardType(&read);
  CString ids;
  ids.Format(L"%x  %x ", static_cast<unsigned>(m_nBoardId), static_cast<unsigned>(read));
  OutputDebugString(ids.GetString());
  // Only the two known identifiers are taken from the card. Without hardware an unknown one falls
  // back to the 5100 board; with hardware it is logged and the start fails before any chip object
  // is touched.
  if (read == QM_BOARD_ID_5100 || read == QM_BOARD_ID_5110) {
    m_nBoardId = static_cast<int>(read);
  } else if (m_bNoHardware) {
    m_nBoardId = QM_BOARD_ID_5100;
  } else {
    LogText(ids.GetString());
    return 0;
  }
  // A second start of the device builds the chips again.
  FreeChips();
  if (IsDualDecoderBoard(static_cast<DWORD>(m_nBoardId))) {
    if (!CreateChips5110()) {
      LogText(L" \n chip objects of the board cannot be made");
      FreeChips();
      return 0;
    }
    // If this fails the chip objects stay, and the next InitDevice, UninitDevice or the destructor
    // frees them.
    if (!CIoCardBoardSupport::InitDevice()) return 0;
    // Entry 1 is surely set here, as CreateChips5110 has just put the second ADV7180 there. The
    // input is chosen after the initialization above has run on the decoder.
    m_pVideoDecoder[1]->SelectInput0();
  } else {
    if (!CreateChips5100()) {
      LogText(L" \n chip objects of the board cannot be made");
      FreeChips();
      return 0;
    }
    if (!CIoCardBoardSupport::InitDevice()) return 0;
    // These two calls come after the encoder's Initialize, so its output is switched on only once
    // the chip is set up.
    m_pSaa7128->SetRegister3ABit3();
    m_pSaa7128->OutputOn();
  }
  // The PEX 8111 bridge in front of the card.
  int bus = -1;
  CPlxPciBridge* plx = dynamic_cast<CPlxPciBridge*>(m_pBridge);
  // The bus stays -1 unless a PLX bridge on real hardware reports where the selected card sits.
  // The result of the configuration write below is not looked at, so it can't make the start fail.
  if (!m_bNoHardware && plx && !plx->GetSelectedLocation(&bus, nullptr, nullptr)) bus = -1;
  SetPciConfigWordOfDevices(kPlxVendorId, kPex8111DeviceId, kPex8111Register, kPex8111Value, 0xFFFF, bus);
  return 1;
}

// The order matters: the codec and the encoders are shut down through their objects, so FreeChips
// may run only at the end. The 5110 board has no UDA1345TS to shut down.
int CQm4400ruzioBoardSupport::UninitDevice() {
  if (m_nBoardId != QM_BOARD_ID_5110 && m_pUda1345ts) m_pUda1345ts->Shutdown();
  CBoardSupport::UninitDevice();
  FreeChips();
  return 1;
}

// Follows the read-then-apply pattern of CIoCardBoardSupport with a longer list for this card. The
// two ASI settings are not read back but always start at 0.
int CQm4400ruzioBoardSupport::LoadSettings() {
  SetAsiOutputOption(0, 0);
  SetAsiPacketFormat(0, 0);
  DWORD value = 0;
  if (GetVideoMode(&value)) SetVideoMode(value);
  if (GetVideoSource(0, &value)) SetVideoSource(0, value);
  if (GetAudioSource(0, &value)) SetAudioSource(0, value);
  for (int type = 0; type < kChannels; ++type)
    if (GetVideoOutput(0, type, &value)) SetVideoOutput(0, value);
  for (int type = 0; type < kChannels; ++type)
    if (GetAudioOutput(0, type, &value)) SetAudioOutput(0, value);
  for (int channel = 0; channel < 3; ++channel)
    if (GetVideoInputLockMode(channel, &value)) SetVideoInputLockMode(channel, value);
  // Level 36 as stored (the register itself holds what the FPGA came up with).
  if (m_pNvRam && m_pNvRam->GetLevel62(&value)) SetLevelRegister36(value);
  // Levels 44 and 48 go through their getters in this class, unlike level 36 above, which is taken
  // from the NVRAM object directly.
  if (GetLevelRegister44(&value)) SetLevelRegister44(value);
  if (GetLevelRegister48(&value)) SetLevelRegister48(value);
  if (GetControlBit3Setting(&value)) SetControlBit3Setting(value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputContrast(channel, &value)) SetVideoInputContrast(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputBrightness(channel, &value)) SetVideoInputBrightness(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputHue(channel, &value)) SetVideoInputHue(channel, value);
  for (int channel = 0; channel < kChannels; ++channel)
    if (GetVideoInputSaturation(channel, &value)) SetVideoInputSaturation(channel, value);
  // The two-decoder board takes its saturation as separate Cb and Cr values.
  if (IsDualDecoderBoard(static_cast<DWORD>(m_nBoardId))) {
    // Runs after the common saturation loop, so on this board the separate values are the last
    // ones applied.
    for (int channel = 0; channel < 2; ++channel)
      for (int selector = 0; selector < 2; ++selector)
        if (GetVideoInputSubSaturation(channel, selector, &value)) SetVideoInputSubSaturation(channel, selector, value);
  }
  if (GetVideoOutputTuning(&value)) SetVideoOutputTuning(value);
  if (GetSwitchSetting(&value)) SetSwitchSetting(value, 0);
  return 1;
}

// Sets this card's levels and ASI options, then takes the common defaults from
// CIoCardBoardSupport. Level 48 is 128 here, where the generic list has 146; the called list
// doesn't touch the levels, so these values stand.
int CQm4400ruzioBoardSupport::RestoreDefault() {
  SetLevelRegister48(128);
  SetLevelRegister36(128);
  SetLevelRegister44(130);
  SetAsiOutputOption(0, 0);
  SetAsiPacketFormat(0, 0);
  CIoCardBoardSupport::RestoreDefault();
  // The two-decoder board needs its separate saturation values set as well, one for each selector.
  // They come after the common list, which sets only the single saturation value.
  if (IsDualDecoderBoard(static_cast<DWORD>(m_nBoardId))) {
    for (int channel = 0; channel < 2; ++channel) SetVideoInputContrast(channel, 128);
    for (int channel = 0; channel < 2; ++channel) SetVideoInputBrightness(channel, 128);
    for (int channel = 0; channel < 2; ++channel) SetVideoInputHue(channel, 128);
    for (int channel = 0; channel < 2; ++channel) {
      SetVideoInputSubSaturation(channel, 0, 128);
      SetVideoInputSubSaturation(channel, 1, 128);
    }
  }
  return 1;
}
