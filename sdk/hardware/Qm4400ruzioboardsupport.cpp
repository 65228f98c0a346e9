#include "sdk/hardware/Qm4400ruzioboardsupport.h"

#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"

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

CBoardSupport::~CBoardSupport() = default;

int CBoardSupport::SetNamePrefix(CString prefix) {
  m_strNamePrefix = prefix;
  if (m_pGlobalVars) m_pGlobalVars->m_strNamePrefix = prefix;
  if (m_pBridge) m_pBridge->SetNamePrefix(prefix.str());
  if (m_pFpga) m_pFpga->m_strNamePrefix = prefix;
  return 1;
}

int CBoardSupport::SetNoHardwareMode() {
  m_bNoHardware = 1;
  if (m_pGlobalVars) m_pGlobalVars->m_bNoHardware = 1;
  if (m_pBridge) m_pBridge->SetNoHardware(1);
  if (m_pFpga) m_pFpga->m_bNoHardware = 1;
  if (m_pNvRam) m_pNvRam->m_bNoHardware = 1;
  return 1;
}

int CBoardSupport::SetLogEnable(int flag) {
  g_LogFile.Enable(flag);
  return 1;
}

int CBoardSupport::SetLogFileName(CString name) {
  g_LogFile.SetFileName(name);
  return 1;
}

DWORD CBoardSupport::GetSelectedCardType() const { return m_pGlobalVars ? m_pGlobalVars->m_dwCardType : 0; }

CIoCardBoardSupport::CIoCardBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster,
                                         CGlobalVars* globalVars, CNonvolatileRam* nvRam,
                                         CAlteraFpgaAsConfig* configDevice, void* reserved, CDmaManager* dmaManager)
    : CBoardSupport(cardIndex, bridge, fpga, iicMaster, globalVars, nvRam, configDevice, reserved, dmaManager),
      m_pIoBridge(bridge),
      m_pIoFpga(fpga),
      m_pIoNvRam(nvRam),
      m_pDmaManager(dmaManager) {}

CQm4400ruzioBoardSupport::CQm4400ruzioBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga,
                                                   CIicMaster* iicMaster, CGlobalVars* globalVars,
                                                   CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice,
                                                   void* reserved, CDmaManager* dmaManager)
    : CIoCardBoardSupport(cardIndex, bridge, fpga, iicMaster, globalVars, nvRam, configDevice, reserved, dmaManager),
      m_nAsiOutputWritePosition(0x5FA400),
      m_nAsiInputReadPosition(0x465400),
      m_nBoardId(0x5100) {}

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
  return 1;
}

int CBoardSupport::DisableCardInterrupt() {
  return 1;
}

int CBoardSupport::SetControlBit13() {
  return 1;
}

int CBoardSupport::ClearControlBit11() {
  return 1;
}

int CBoardSupport::SetControlBit11() {
  return 1;
}

int CBoardSupport::SetControlBit19() {
  return 1;
}

int CBoardSupport::ClearControlBit19() {
  return 1;
}

int CBoardSupport::ReadFieldStatus(DWORD* status) {
  if (status) *status = 0;
  return 1;
}

int CBoardSupport::WriteRegister40(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::SetControlBit10() {
  return 1;
}

int CBoardSupport::ClearControlBit10() {
  return 1;
}

int CBoardSupport::SetControlBit29() {
  return 1;
}

int CBoardSupport::ClearControlBit29() {
  return 1;
}

int CBoardSupport::InitDevice() {
  return 1;
}

int CBoardSupport::UninitDevice() {
  return 1;
}

int CBoardSupport::LoadSettings() {
  return 1;
}

int CBoardSupport::GetCardVersion(DWORD* version) {
  if (version) *version = 0;
  return 1;
}

int CBoardSupport::OpenPci(int /*creator*/) {
  return 1;
}

int CBoardSupport::ClosePci(int /*creator*/) {
  return 1;
}

int CBoardSupport::MapBars() {
  return 1;
}

int CBoardSupport::UnmapBars() {
  return 1;
}

int CBoardSupport::RestoreDefault() {
  return 1;
}

int CBoardSupport::ResetBridge() {
  return 1;
}

int CBoardSupport::EnableInterruptNotification() {
  return 1;
}

HANDLE CBoardSupport::OpenNamedEvent(CString /*name*/) {
  return nullptr;
}

int CBoardSupport::CloseNamedEvent(HANDLE /*event*/) {
  return 1;
}

int CBoardSupport::GetCardMemoryBase(void** memory) {
  if (memory) *memory = 0;
  return 1;
}

int CBoardSupport::GetCardType(DWORD* boardId) {
  if (boardId) *boardId = 0;
  return 1;
}

int CBoardSupport::GetReservedValue34(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::GetDriverVersion(DWORD* version) {
  if (version) *version = 0;
  return 1;
}

int CBoardSupport::GetBoardVersion(DWORD* version) {
  if (version) *version = 0;
  return 1;
}

int CBoardSupport::SetBoardVersion(DWORD /*version*/) {
  return 1;
}

int CBoardSupport::SetCardInfo(DWORD /*a*/, DWORD /*b*/, DWORD /*c*/, DWORD /*d*/, DWORD /*e*/) {
  return 1;
}

int CBoardSupport::GetCardInfo(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  if (d) *d = 0;
  if (e) *e = 0;
  return 1;
}

int CBoardSupport::GetSerialNumber(DWORD* serialNumber) {
  if (serialNumber) *serialNumber = 0;
  return 1;
}

int CBoardSupport::GetHostChipsetClass(int* chipsetClass) {
  if (chipsetClass) *chipsetClass = 0;
  return 1;
}

int CBoardSupport::GetVideoInputContrast(int /*channel*/, DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetVideoInputContrast(int /*channel*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetVideoInputBrightness(int /*channel*/, DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetVideoInputBrightness(int /*channel*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetVideoInputHue(int /*channel*/, DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetVideoInputHue(int /*channel*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetVideoInputSubSaturation(int /*channel*/, int /*selector*/, DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::GetVideoInputSaturation(int /*channel*/, DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetVideoInputSubSaturation(int /*channel*/, int /*selector*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::SetVideoInputSaturation(int /*channel*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetSwitchSetting(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetSwitchSetting(DWORD /*value*/, int /*store*/) {
  return 1;
}

int CBoardSupport::SetSwitch(int /*index*/, int /*on*/) {
  return 1;
}

int CBoardSupport::VerifyUserData(DWORD /*address*/, DWORD /*length*/, const BYTE* /*data*/) {
  return 1;
}

int CBoardSupport::SetUserData(DWORD /*address*/, DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetVideoMode(DWORD* mode) {
  if (mode) *mode = 0;
  return 1;
}

int CBoardSupport::SetVideoMode(DWORD /*mode*/) {
  return 1;
}

int CBoardSupport::GetSyncSource(DWORD* source) {
  if (source) *source = 0;
  return 1;
}

int CBoardSupport::SetSyncSource(DWORD /*source*/) {
  return 1;
}

int CBoardSupport::GetVideoInputStatus(DWORD /*code*/, DWORD* status) {
  if (status) *status = 0;
  return 1;
}

int CBoardSupport::GetVideoSource(int /*index*/, DWORD* code) {
  if (code) *code = 0;
  return 1;
}

int CBoardSupport::SetVideoSource(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetVideoOutput(int /*index*/, int /*type*/, DWORD* code) {
  if (code) *code = 0;
  return 1;
}

int CBoardSupport::SetVideoOutput(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetVideoInputLockMode(int /*channel*/, DWORD* mode) {
  if (mode) *mode = 0;
  return 1;
}

int CBoardSupport::SetVideoInputLockMode(int /*channel*/, DWORD /*mode*/) {
  return 1;
}

int CBoardSupport::GetAudioSource(int /*index*/, DWORD* code) {
  if (code) *code = 0;
  return 1;
}

int CBoardSupport::SetAudioSource(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetAudioOutput(int /*index*/, int /*type*/, DWORD* code) {
  if (code) *code = 0;
  return 1;
}

int CBoardSupport::SetAudioOutput(int /*index*/, DWORD /*code*/) {
  return 1;
}

int CBoardSupport::GetVideoOutputTuning(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetVideoOutputTuning(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetLevelRegister36(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetLevelRegister36(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetLevelRegister44(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetLevelRegister44(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetLevelRegister48(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetLevelRegister48(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::GetControlBit3Setting(DWORD* flag) {
  if (flag) *flag = 0;
  return 1;
}

int CBoardSupport::SetControlBit3Setting(DWORD /*flag*/) {
  return 1;
}

int CBoardSupport::PulseControlBit2() {
  return 1;
}

int CBoardSupport::GetStatusBit0(DWORD /*unused*/) {
  return 1;
}

int CBoardSupport::OpenConfigDevice() {
  return 1;
}

int CBoardSupport::CloseConfigDevice() {
  return 1;
}

int CBoardSupport::ReadConfigDeviceToBuffer(BYTE* /*buffer*/, DWORD /*length*/) {
  return 1;
}

int CBoardSupport::ReadConfigDeviceToFile(CString /*path*/) {
  return 1;
}

int CBoardSupport::ProgramConfigDeviceFromBuffer(BYTE* /*buffer*/, DWORD /*length*/) {
  return 1;
}

int CBoardSupport::ProgramConfigDeviceFromFile(CString /*path*/) {
  return 1;
}

int CBoardSupport::VerifyConfigDeviceWithBuffer(BYTE* /*buffer*/, DWORD /*length*/) {
  return 1;
}

int CBoardSupport::VerifyConfigDeviceWithFile(CString /*path*/) {
  return 1;
}

int CBoardSupport::ProgramAndVerifyFromBuffer(BYTE* /*buffer*/, DWORD /*length*/) {
  return 1;
}

int CBoardSupport::ProgramAndVerifyFromFile(CString /*path*/) {
  return 1;
}

int CBoardSupport::ReconfigureFpga() {
  return 1;
}

int CBoardSupport::GetConfigProgress(DWORD* state, DWORD* percent) {
  if (state) *state = 0;
  if (percent) *percent = 0;
  return 1;
}

int CBoardSupport::RestartFpga() {
  return 1;
}

int CBoardSupport::PollInterrupt() {
  return 0;
}

int CBoardSupport::WaitInterrupt() {
  return 1;
}

int CBoardSupport::GetVideoRelayMode(int /*channel*/, DWORD* state) {
  if (state) *state = 0;
  return 1;
}

int CBoardSupport::SetVideoRelayMode(int /*channel*/, DWORD /*state*/) {
  return 1;
}

int CBoardSupport::GetAudioRelayMode(int /*channel*/, DWORD* state) {
  if (state) *state = 0;
  return 1;
}

int CBoardSupport::SetAudioRelayMode(int /*channel*/, DWORD /*state*/) {
  return 1;
}

int CBoardSupport::GetFPGAVersion(DWORD* version) {
  if (version) *version = 0;
  return 1;
}

int CBoardSupport::SetChannelMode4On() {
  return 1;
}

int CBoardSupport::SetChannelMode4Off() {
  return 1;
}

int CBoardSupport::GetReservedValue113(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CBoardSupport::SetOutputEnable(DWORD /*value*/) {
  return 1;
}

int CBoardSupport::ReadStatusRegister(DWORD* value) {
  if (value) *value = 0;
  return 1;
}

int CIoCardBoardSupport::GetCardTime(LONGLONG* time) {
  if (time) *time = 0;
  return 1;
}

int CIoCardBoardSupport::GetCardTimeField(DWORD* value) {
  if (value) *value = 0;
  return 1;
}
