// PCI bridge classes (see PciBridge.h).
#include "sdk/hardware/PciBridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <string>

#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"

namespace {

// The bridge's traces go to the debugger output through the process log's
// DebugTrace: "\n" module " - " operation " - " level " - " message. They are
// not written to the log file.
void BridgeTrace(const char* operation, const char* message) {
  std::wstring text;
  // Doubles each percent sign, so "50% done" travels as "50%% done" and prints as it was. Left
  // single, it would make DebugTrace look for arguments that were not passed.
  for (wchar_t c : qmwin::FromUtf8(message)) {
    text += c;
    if (c == L'%') text += L'%';  // the message is passed as the format
  }
  DebugTrace(CString(L"PlxPciBridge"), CString(qmwin::FromUtf8(operation).c_str()), 1, text.c_str());
}

bool ValidChannel(int channel) { return channel == 0 || channel == 1; }

}  // namespace

// ---------------------------------------------------------------- CPciBridge

CPciBridge::CPciBridge()
    : m_nTypeCount(1),
      m_dwSelectedBoardId(0),
      m_dwSelectedVendorId(0),
      m_dwSelectedDeviceId(0),
      m_nSelectedType(0),
      m_nSelectedIndex(0),
      m_bNoHardware(0),
      m_nInstance(0) {
  // Zero found counts make SelectCard refuse every index until GetDeviceCount has run.
  for (int i = 0; i < PCI_BRIDGE_MAX_TYPES; ++i) {
    m_dwBoardId[i] = 0;
    m_dwVendorId[i] = 0;
    m_dwDeviceId[i] = 0;
    m_nFoundCount[i] = 0;
  }
}

CPciBridge::~CPciBridge() = default;

// The base class touches no driver: its operations report success and leave output arguments as
// they were. GetDeviceCount is the exception, returning 0, so code that first counts cards sees a
// failure.
int CPciBridge::GetDriverVersion(DWORD*) { return 1; }
int CPciBridge::GetDeviceCount(int*) { return 0; }
int CPciBridge::FindDevice(int, int) { return 1; }
int CPciBridge::SelectCard(int) { return 1; }
int CPciBridge::Open() { return 1; }
int CPciBridge::Close() { return 1; }
int CPciBridge::ResetDevice() { return 1; }
int CPciBridge::EnableLocalInterrupt(int) { return 1; }
int CPciBridge::DisableLocalInterrupt(int) { return 1; }
int CPciBridge::EnableDmaInterrupt(int) { return 1; }
int CPciBridge::DisableDmaInterrupt(int) { return 1; }
int CPciBridge::OpenDmaChannel(int) { return 1; }
int CPciBridge::CloseDmaChannel(int) { return 1; }
int CPciBridge::LockDmaChannel(int) { return 1; }
int CPciBridge::UnlockDmaChannel(int) { return 1; }
int CPciBridge::DmaTransfer(int, void*, DWORD, DWORD, int) { return 1; }
int CPciBridge::RegisterLocalInterrupt(int) { return 1; }
int CPciBridge::RegisterCardInterrupt() { return 1; }
int CPciBridge::RegisterDmaInterrupt(int) { return 1; }
int CPciBridge::WaitLocalInterrupt(int) { return 1; }
int CPciBridge::WaitCardInterrupt() { return 1; }
int CPciBridge::WaitDmaInterrupt(int) { return 1; }
int CPciBridge::CancelDmaInterrupt(int) { return 1; }
int CPciBridge::IsEepromPresent() { return 1; }
int CPciBridge::ReadEeprom(DWORD, DWORD*) { return 1; }
int CPciBridge::WriteEeprom(DWORD, DWORD) { return 1; }
int CPciBridge::MapBar(int, void**) { return 1; }
int CPciBridge::UnmapBar(void**) { return 1; }
int CPciBridge::MapRegisterBar() { return 1; }
int CPciBridge::UnmapRegisterBar() { return 1; }
int CPciBridge::ReadBarSpace(int, DWORD, void*) { return 1; }
int CPciBridge::WriteBarSpace(int, DWORD, void*) { return 1; }
int CPciBridge::GetHostChipsetClass(int*) { return 1; }

// ------------------------------------------------------------- CPlxPciBridge

CPlxPciBridge::CPlxPciBridge()
    : m_hDmaMutex{nullptr, nullptr},
      m_bRegisterBarMapped(0),
      m_pRegisterBar(nullptr),
      m_pDevice(new PlxDeviceObject()),
      m_pLocalInterrupt{new PlxNotifyObject(), new PlxNotifyObject()},
      m_pDmaInterrupt{new PlxNotifyObject(), new PlxNotifyObject()},
      m_pCardInterrupt(new PlxNotifyObject()) {
  // A zeroed key carries no valid tag, so GetSelectedLocation has nothing to report before the
  // first search.
  std::memset(&m_SearchKey, 0, sizeof(m_SearchKey));
  // Entry 0 of the type table and the current selection start from the same vendor ID. A derived
  // constructor may replace the table entry; SelectCard then copies it into the selection.
  m_dwVendorId[0] = 0x10B5;
  m_dwSelectedVendorId = 0x10B5;
  m_dwSelectedDeviceId = 0;
  m_dwSelectedBoardId = 0;
}

CPlxPciBridge::~CPlxPciBridge() {
  // A device still open is closed first (so that its driver handle does not
  // leak and the driver drops the registrations before their events go).
  if (m_pDevice->IsValidTag == PLX_TAG_VALID) PlxPci_DeviceClose(m_pDevice);
  delete m_pDevice;
  // The notification records are owned here along with their events. hEvent is kept as an integer,
  // hence the cast back to a HANDLE before closing it.
  PlxNotifyObject* records[5] = {m_pLocalInterrupt[0], m_pLocalInterrupt[1], m_pDmaInterrupt[0], m_pDmaInterrupt[1],
                                 m_pCardInterrupt};
  for (PlxNotifyObject* r : records) {
    if (r->hEvent != 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(r->hEvent)));
    delete r;
  }
  for (HANDLE& h : m_hDmaMutex) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
}

void CPlxPciBridge::BuildSearchKey(DWORD vendorId, DWORD deviceId) {
  // Bytes of 0xFF mark a key field as "any" for the PLX search, so only the vendor and device IDs
  // set below narrow it.
  std::memset(&m_SearchKey, 0xFF, sizeof(m_SearchKey));
  // With the tag cleared, the key does not count as a found device until the tag is set again.
  m_SearchKey.IsValidTag = 0;
  m_SearchKey.ApiMode = 0;
  m_SearchKey.VendorId = static_cast<uint16_t>(vendorId);
  m_SearchKey.DeviceId = static_cast<uint16_t>(deviceId);
}

// Expands the message here, cutting it at 1023 characters, and lets BridgeTrace escape whatever
// percent signs remain in the result.
void CPlxPciBridge::TraceFailure(const char* operation, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  BridgeTrace(operation, message);
}

int CPlxPciBridge::GetDriverVersion(DWORD* version) {
  if (m_bNoHardware) return 1;
  if (version == nullptr) return 0;
  uint8_t major = 0, minor = 0, revision = 0;
  // The three parts are packed one per byte: major 7, minor 2, revision 5 gives 0x070205.
  if (PlxPci_DriverVersion(m_pDevice, &major, &minor, &revision) != ApiSuccess) return 0;
  *version = static_cast<DWORD>(major) << 16 | static_cast<DWORD>(minor) << 8 | revision;
  return 1;
}

// Fills the per-type counts that SelectCard depends on. Every probe rewrites m_SearchKey, so
// SelectCard has to run after this and before Open, or Open would use the key of the last probe.
int CPlxPciBridge::GetDeviceCount(int* count) {
  if (count == nullptr) return 0;
  if (m_bNoHardware) {
    *count = 1;
    // The simulated card is entered in the table too, so the count and the table agree.
    m_nFoundCount[0] = 1;
    return 1;
  }
  *count = 0;
  for (int type = 0; type < m_nTypeCount && type < PCI_BRIDGE_MAX_TYPES; ++type) {
    m_nFoundCount[type] = 0;
    for (int i = 0; i < PCI_BRIDGE_MAX_DEVICES_PER_TYPE; ++i) {
      if (FindDevice(type, i)) {
        m_nFoundCount[type]++;
        (*count)++;
      }
    }
  }
  return 1;
}

// Has a side effect: m_SearchKey is rebuilt for this type, and a match is left in it.
int CPlxPciBridge::FindDevice(int type, int index) {
  if (m_bNoHardware) return type == 0 && index == 0 ? 1 : 0;
  if (type < 0 || type >= PCI_BRIDGE_MAX_TYPES || index < 0) return 0;
  BuildSearchKey(m_dwVendorId[type], m_dwDeviceId[type]);
  if (PlxPci_DeviceFind(&m_SearchKey, static_cast<uint16_t>(index)) != ApiSuccess) return 0;
  // An entry served by the PLX DMA driver index is not a card of this kind and is reported as not
  // found.
  return m_SearchKey.ApiIndex != PLX_DRIVER_INDEX_DMA ? 1 : 0;
}

// Turns an index over all found cards into a type and an index within that type, then searches
// again so that m_SearchKey names the card Open will use.
int CPlxPciBridge::SelectCard(int globalIndex) {
  if (m_bNoHardware) return 1;
  if (globalIndex < 0 || globalIndex >= 16) return 0;
  int sum = 0;
  for (int type = 0; type < PCI_BRIDGE_MAX_TYPES; ++type) {
    if (m_nFoundCount[type] == 0) continue;
    // With found counts 2 and 3, global index 3 passes the first type (0 + 2 is not above 3), sum
    // becomes 2, and 2 + 3 > 3 picks the second type at index 3 - 2 = 1.
    if (sum + m_nFoundCount[type] > globalIndex) {
      m_nSelectedType = type;
      m_dwSelectedBoardId = m_dwBoardId[type];
      m_dwSelectedVendorId = m_dwVendorId[type];
      m_dwSelectedDeviceId = m_dwDeviceId[type];
      m_nSelectedIndex = globalIndex - sum;
      BuildSearchKey(m_dwSelectedVendorId, m_dwSelectedDeviceId);
      if (PlxPci_DeviceFind(&m_SearchKey, static_cast<uint16_t>(m_nSelectedIndex)) != ApiSuccess) return 0;
      return m_SearchKey.ApiIndex != PLX_DRIVER_INDEX_DMA ? 1 : 0;
    }
    sum += m_nFoundCount[type];
  }
  return 0;
}

// Opens the device that m_SearchKey names, then creates one named mutex per DMA channel.
int CPlxPciBridge::Open() {
  if (m_bNoHardware) return 1;
  if (PlxPci_DeviceOpen(&m_SearchKey, m_pDevice) != ApiSuccess) return 0;
  char name[96];
  for (int ch = 0; ch < 2; ++ch) {
    // Every process that opens the same card type with the same instance number builds the same
    // name and so shares the mutex. For vendor 0x4A51, device 0x5100 and instance 0 it ends in
    // _19025_20736_0.
    std::snprintf(name, sizeof(name), "NorvanePciBridgeDma%dMutex_%u_%u_%d", ch,
                  static_cast<unsigned>(m_dwSelectedVendorId), static_cast<unsigned>(m_dwSelectedDeviceId),
                  m_nInstance);
    // Drops the handle of an earlier Open, which would otherwise leak. The new mutex is created
    // unowned; LockDmaChannel takes it.
    if (m_hDmaMutex[ch] != nullptr) CloseHandle(m_hDmaMutex[ch]);
    m_hDmaMutex[ch] = CreateMutex(nullptr, FALSE, name);
  }
  return 1;
}

int CPlxPciBridge::Close() {
  if (m_bNoHardware) return 1;
  PLX_STATUS s = PlxPci_DeviceClose(m_pDevice);
  // The mutex handles go even if the driver refuses the close; the return value speaks for the
  // device only.
  for (HANDLE& h : m_hDmaMutex) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
  return s == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::ResetDevice() {
  if (m_bNoHardware) return 1;
  return PlxPci_DeviceReset(m_pDevice) == ApiSuccess ? 1 : 0;
}

// Local interrupts are numbered 1 and 2, while DMA channels are numbered 0 and 1. The PCI
// interrupt is enabled along with the local one because that is the path by which it reaches the
// host.
int CPlxPciBridge::EnableLocalInterrupt(int n) {
  if (n != 1 && n != 2) return 0;
  if (m_bNoHardware) return 1;
  PlxInterruptSelect select{0, PLX_INTR_PCI | (n == 1 ? PLX_INTR_LOCAL_1 : PLX_INTR_LOCAL_2), 0};
  return PlxPci_InterruptEnable(m_pDevice, &select) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::DisableLocalInterrupt(int n) {
  if (n != 1 && n != 2) return 0;
  if (m_bNoHardware) return 1;
  // PLX_INTR_PCI is left out of this mask, so the call does not ask for the path shared with other
  // sources to be switched off.
  PlxInterruptSelect select{0, n == 1 ? PLX_INTR_LOCAL_1 : PLX_INTR_LOCAL_2, 0};
  return PlxPci_InterruptDisable(m_pDevice, &select) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::EnableDmaInterrupt(int channel) {
  if (!ValidChannel(channel)) return 0;
  if (m_bNoHardware) return 1;
  // Each channel has its own done bit, so enabling one leaves the other as it was.
  PlxInterruptSelect select{0, PLX_INTR_PCI | PlxIntrDmaDone(static_cast<unsigned>(channel)), 0};
  return PlxPci_InterruptEnable(m_pDevice, &select) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::DisableDmaInterrupt(int channel) {
  if (!ValidChannel(channel)) return 0;
  if (m_bNoHardware) return 1;
  PlxInterruptSelect select{0, PLX_INTR_PCI | PlxIntrDmaDone(static_cast<unsigned>(channel)), 0};
  return PlxPci_InterruptDisable(m_pDevice, &select) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::OpenDmaChannel(int channel) {
  if (m_bNoHardware) return 1;
  // The channel is opened with the default properties; the per-transfer details come with each
  // DmaTransfer record.
  PlxDmaChannelProperties properties = PlxDefaultDmaChannelProperties();
  return PlxPci_DmaChannelOpen(m_pDevice, static_cast<uint8_t>(channel), &properties) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::CloseDmaChannel(int channel) {
  if (m_bNoHardware) return 1;
  PLX_STATUS s = PlxPci_DmaChannelClose(m_pDevice, static_cast<uint8_t>(channel));
  // A busy channel refuses to close, so the device is reset and the close tried once more. The
  // reset reaches the whole device, not just this channel.
  if (s == ApiDmaChannelBusy) {
    if (PlxPci_DeviceReset(m_pDevice) != ApiSuccess) return 0;
    s = PlxPci_DmaChannelClose(m_pDevice, static_cast<uint8_t>(channel));
  }
  return s == ApiSuccess ? 1 : 0;
}

// Waits without a time limit until no other process or thread holds the channel. Channel 0 has the
// first mutex and any other number the second. With no handle, as before Open, it returns at once.
int CPlxPciBridge::LockDmaChannel(int channel) {
  if (m_bNoHardware) return 1;
  HANDLE h = m_hDmaMutex[channel == 0 ? 0 : 1];
  // WAIT_ABANDONED: a process died holding the channel; the mutex is ours now.
  if (h != nullptr) WaitForSingleObject(h, INFINITE);
  return 1;
}

// Must be called on the thread that locked, since a Windows mutex belongs to a thread and
// ReleaseMutex fails elsewhere.
int CPlxPciBridge::UnlockDmaChannel(int channel) {
  if (m_bNoHardware) return 1;
  HANDLE h = m_hDmaMutex[channel == 0 ? 0 : 1];
  if (h != nullptr) ReleaseMutex(h);
  return 1;
}

// Runs one blocking transfer between a host buffer and card memory. Any failure returns 0 after an
// attempt to bring a timed-out or busy channel back to rest, so the caller may try again but must
// not rely on the buffer's contents.
int CPlxPciBridge::DmaTransfer(int channel, void* hostBuffer, DWORD cardAddress, DWORD byteCount, int direction) {
  if (m_bNoHardware) return 1;
  PlxDmaTransferRecord record;
  std::memset(&record, 0, sizeof(record));
  record.UserVa = reinterpret_cast<uintptr_t>(hostBuffer);
  record.LocalAddr = cardAddress;
  record.ByteCount = byteCount;
  // The driver's direction field gets 0 or 1, so any nonzero argument means the same as 1.
  record.Direction = direction != 0 ? 1 : 0;
  const uint8_t ch = static_cast<uint8_t>(channel);
  PLX_STATUS s = PlxPci_DmaTransferUserBuffer(m_pDevice, ch, &record, PCI_BRIDGE_DMA_TIMEOUT_MS);
  if (s == ApiSuccess) return 1;
  if (s == ApiWaitTimeout) {
    TraceFailure("DmaTransfer", "Failed - ApiWaitTimeout");
    static const struct {
      int32_t command;
      const char* text;
    } kRecovery[4] = {{PLX_DMA_START, "Failed - DmaStart - %x"},
                      {PLX_DMA_PAUSE, "Failed - DmaPause - %x"},
                      {PLX_DMA_RESUME, "Failed - DmaResume - %x"},
                      {PLX_DMA_ABORT, "Failed - DmaAbort - %x"}};
    // Tries start, pause, resume and abort in that order. A refused step is traced but does not
    // stop the rest, and abort comes last so that the sequence ends by stopping the channel.
    for (const auto& step : kRecovery) {
      PlxPci_DmaStatus(m_pDevice, ch);
      PLX_STATUS c = PlxPci_DmaControl(m_pDevice, ch, step.command);
      if (c != ApiSuccess) TraceFailure("PlxPci_DmaControl", step.text, c);
    }
    PlxPci_DmaStatus(m_pDevice, ch);
    return 0;
  }
  // Aborts whatever is running on the channel. A caller that does not hold the channel mutex could
  // therefore cut off another process's transfer.
  if (s == ApiDmaChannelBusy) {
    PlxPci_DmaStatus(m_pDevice, ch);
    PLX_STATUS c = PlxPci_DmaControl(m_pDevice, ch, PLX_DMA_ABORT);
    if (c != ApiSuccess) TraceFailure("PlxPci_DmaControl", "Failed - DmaAbort - %x", c);
    PlxPci_DmaStatus(m_pDevice, ch);
    return 0;
  }
  TraceFailure("DmaTransfer", "Failed - %x", s);
  return 0;
}

int CPlxPciBridge::RegisterNotification(uint32_t bits, PlxNotifyObject* record) {
  // A record registered before keeps its event until the bridge is destroyed;
  // registering it again replaces that event (closing the old one).
  if (record->hEvent != 0 && record->IsValidTag == PLX_TAG_VALID) {
    // Cancelled before the event is closed, or the driver would still refer to an event whose
    // handle is gone.
    PlxPci_NotificationCancel(m_pDevice, record);
  }
  if (record->hEvent != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(record->hEvent)));
    // Zeroed so that the destructor does not close the same handle again if the registration below
    // fails.
    record->hEvent = 0;
  }
  PlxInterruptSelect select{0, bits, 0};
  return PlxPci_NotificationRegisterFor(m_pDevice, &select, record) == ApiSuccess ? 1 : 0;
}

// A timeout and a driver error both come back as 0; callers cannot tell them apart.
int CPlxPciBridge::WaitNotification(PlxNotifyObject* record, DWORD timeoutMs) {
  return PlxPci_NotificationWait(m_pDevice, record, timeoutMs) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::RegisterLocalInterrupt(int n) {
  if (n != 1 && n != 2) return 0;
  if (m_bNoHardware) return 1;
  // Sources 1 and 2 map to records 0 and 1.
  return RegisterNotification(n == 1 ? PLX_INTR_LOCAL_1 : PLX_INTR_LOCAL_2, m_pLocalInterrupt[n - 1]);
}

int CPlxPciBridge::RegisterCardInterrupt() {
  if (m_bNoHardware) return 1;
  // Listens to the same source as RegisterLocalInterrupt(1) but through a record of its own, so
  // the two can be registered and waited on separately.
  return RegisterNotification(PLX_INTR_LOCAL_1, m_pCardInterrupt);
}

int CPlxPciBridge::RegisterDmaInterrupt(int channel) {
  if (!ValidChannel(channel)) return 0;
  if (m_bNoHardware) return 1;
  return RegisterNotification(PlxIntrDmaDone(static_cast<unsigned>(channel)), m_pDmaInterrupt[channel]);
}

// Waits up to one second on the record that RegisterLocalInterrupt filled, so registration has to
// come first.
int CPlxPciBridge::WaitLocalInterrupt(int n) {
  if (n != 1 && n != 2) return 0;
  if (m_bNoHardware) return 1;
  return WaitNotification(m_pLocalInterrupt[n - 1], 1000);
}

int CPlxPciBridge::WaitCardInterrupt() {
  if (m_bNoHardware) return 1;
  return WaitNotification(m_pCardInterrupt, 1000);
}

int CPlxPciBridge::WaitDmaInterrupt(int channel) {
  if (!ValidChannel(channel)) return 0;
  if (m_bNoHardware) return 1;
  // Bounded like the transfer itself: the caller holds the channel mutex that
  // every process shares, so a lost completion must not hold it for ever.
  if (WaitNotification(m_pDmaInterrupt[channel], PCI_BRIDGE_DMA_TIMEOUT_MS)) return 1;
  BridgeTrace("WaitDmaInterrupt", "Failed");
  return 0;
}

// Ends the notification only; switching the interrupt itself off is left to DisableDmaInterrupt.
int CPlxPciBridge::CancelDmaInterrupt(int channel) {
  if (!ValidChannel(channel)) return 0;
  if (m_bNoHardware) return 1;
  return PlxPci_NotificationCancel(m_pDevice, m_pDmaInterrupt[channel]) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::IsEepromPresent() {
  if (m_bNoHardware) return 1;
  PLX_STATUS s = ApiFailed;
  uint32_t state = PlxPci_EepromPresent(m_pDevice, &s);
  // Both the call's status and the state must be right; any state other than 1 counts as no usable
  // EEPROM.
  return s == ApiSuccess && state == 1 ? 1 : 0;
}

int CPlxPciBridge::ReadEeprom(DWORD offset, DWORD* value) {
  if (m_bNoHardware) return 1;
  if (value == nullptr) return 0;
  // The output is set even if the read fails, so the return value decides whether it counts.
  uint32_t v = 0xFFFFFFFFu;
  PLX_STATUS s = PlxPci_EepromReadByOffset_16(m_pDevice, static_cast<uint16_t>(offset), &v);
  *value = v;
  return s == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::WriteEeprom(DWORD offset, DWORD value) {
  if (m_bNoHardware) return 1;
  // Offset and value are cut to 16 bits: 0x12345678 is written as 0x5678.
  return PlxPci_EepromWriteByOffset_16(m_pDevice, static_cast<uint16_t>(offset), static_cast<uint16_t>(value)) ==
                 ApiSuccess
             ? 1
             : 0;
}

int CPlxPciBridge::MapBar(int bar, void** address) {
  if (m_bNoHardware) return 1;
  if (address == nullptr || bar < 0) return 0;
  // Limits the number instead of letting the cast wrap: 256 would become 0 and map the wrong BAR.
  return PlxPci_PciBarMap(m_pDevice, static_cast<uint8_t>(bar > 255 ? 255 : bar), address) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::UnmapBar(void** address) {
  if (m_bNoHardware) return 1;
  return PlxPci_PciBarUnmap(m_pDevice, address) == ApiSuccess ? 1 : 0;
}

// Maps BAR 0 into the process. The pointer and flag are set only after success, and while both are
// set the register methods use the mapping in place of driver calls.
int CPlxPciBridge::MapRegisterBar() {
  if (m_bNoHardware) return 1;
  void* address = nullptr;
  if (!MapBar(0, &address)) return 0;
  m_pRegisterBar = address;
  m_bRegisterBarMapped = 1;
  return 1;
}

int CPlxPciBridge::UnmapRegisterBar() {
  if (m_bNoHardware) return 1;
  // If the driver refuses, the flag stays set, because the mapping is then still taken to be in
  // place.
  if (!UnmapBar(&m_pRegisterBar)) return 0;
  m_bRegisterBarMapped = 0;
  return 1;
}

int CPlxPciBridge::ReadBarSpace(int bar, DWORD offset, void* buffer) {
  if (m_bNoHardware) return 1;
  if (bar < 0) return 0;
  // Moves four bytes, so the buffer must have room for a DWORD.
  return PlxPci_PciBarSpaceRead(m_pDevice, static_cast<uint8_t>(bar > 255 ? 255 : bar), offset, buffer, 4, 2, 0) ==
                 ApiSuccess
             ? 1
             : 0;
}

int CPlxPciBridge::WriteBarSpace(int bar, DWORD offset, void* buffer) {
  if (m_bNoHardware) return 1;
  if (bar < 0) return 0;
  return PlxPci_PciBarSpaceWrite(m_pDevice, static_cast<uint8_t>(bar > 255 ? 255 : bar), offset, buffer, 4, 2, 0) ==
                 ApiSuccess
             ? 1
             : 0;
}

// Sorts the host bridge by the first PCI configuration word, which has the device ID in the high
// half and the vendor ID in the low half: 0x25708086 is device 0x2570 of vendor 0x8086, class
// 2000.
int CPlxPciBridge::ChipsetClassOf(DWORD word) {
  switch (word) {
    case 0x25608086:
    case 0x1A308086:
      return 1000;
    case 0x25708086:
      return 2000;
    case 0x25808086:
      return 3000;
    case 0x27708086:
      return 4000;
    case 0x29808086:
    case 0x29908086:
    case 0x29A08086:
      return 5000;
    default:
      break;
  }
  // Reached only by IDs not listed above. Device 0x2530 of this vendor gives 100, device 0x2590
  // gives 0, and 0x1A30, though below 0x2560, was already answered with 1000.
  if ((word & 0xFFFF) == 0x8086 && (word >> 16) < 0x2560) return 100;
  return 0;
}

// Asks about the host rather than the card, reading register 0 at bus 0, slot 0, function 0, so no
// open device is used. It returns 1 in every case; a class of 0 means unknown or unreadable.
int CPlxPciBridge::GetHostChipsetClass(int* chipsetClass) {
  if (chipsetClass == nullptr) return 1;
  PLX_STATUS s = ApiFailed;
  uint32_t word = PlxPci_PciRegisterRead(0, 0, 0, 0, &s);
  *chipsetClass = s == ApiSuccess ? ChipsetClassOf(word) : 0;
  return 1;
}

// Pins and reserved entries do nothing at this level; CPlxPex8311 supplies the two pin methods.
int CPlxPciBridge::SetUserOutputPin(int, int) { return 1; }
int CPlxPciBridge::Reserved34(int) { return 1; }
int CPlxPciBridge::Reserved35(int) { return 1; }
int CPlxPciBridge::GetUserInputPin(int, int*) { return 1; }

int CPlxPciBridge::ReadPlxRegister(DWORD reg, DWORD* value) {
  if (m_bNoHardware) return 1;
  if (value == nullptr) return 0;
  if (m_bRegisterBarMapped && m_pRegisterBar != nullptr) {
    *value = static_cast<volatile DWORD*>(m_pRegisterBar)[reg];
    return 1;
  }
  PLX_STATUS s = ApiFailed;
  DWORD v = PlxPci_PlxRegisterRead(m_pDevice, reg, &s);
  // On failure the caller's value is left as it was, which the read-modify-write methods below
  // avoid relying on by checking the result.
  if (s != ApiSuccess) return 0;
  *value = v;
  return 1;
}

int CPlxPciBridge::WritePlxRegister(DWORD reg, DWORD value) {
  if (m_bNoHardware) return 1;
  if (m_bRegisterBarMapped && m_pRegisterBar != nullptr) {
    static_cast<volatile DWORD*>(m_pRegisterBar)[reg] = value;
    return 1;
  }
  return PlxPci_PlxRegisterWrite(m_pDevice, reg, value) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::ReadPciConfigRegister(DWORD offset, DWORD* value) {
  if (m_bNoHardware) return 1;
  if (value == nullptr) return 0;
  if (m_bRegisterBarMapped && m_pRegisterBar != nullptr) {
    *value = static_cast<volatile DWORD*>(m_pRegisterBar)[offset];
    return 1;
  }
  PLX_STATUS s = ApiFailed;
  DWORD v = PlxPci_PciRegisterReadFast(m_pDevice, static_cast<uint16_t>(offset), &s);
  if (s != ApiSuccess) return 0;
  *value = v;
  return 1;
}

int CPlxPciBridge::WritePciConfigRegister(DWORD offset, DWORD value) {
  if (m_bNoHardware) return 1;
  if (m_bRegisterBarMapped && m_pRegisterBar != nullptr) {
    static_cast<volatile DWORD*>(m_pRegisterBar)[offset] = value;
    return 1;
  }
  return PlxPci_PciRegisterWriteFast(m_pDevice, static_cast<uint16_t>(offset), value) == ApiSuccess ? 1 : 0;
}

// Reads the register, replaces one field and writes the whole word back, so bits outside the field
// return as they were read. If the read fails nothing is written.
int CPlxPciBridge::WritePlxBitField(DWORD reg, DWORD value, int shift, int width) {
  if (m_bNoHardware) return 1;
  DWORD old = 0;
  if (!ReadPlxRegister(reg, &old)) return 0;
  DWORD mask = 0;
  // Adds one bit per round: width 3 gives 1, 3, 7. A width of 0 or less leaves the mask empty and
  // the old word is written back unchanged.
  for (int i = 0; i < width && i < 32; ++i) mask = (mask << 1) | 1u;
  unsigned s = static_cast<unsigned>(shift) % 32u;
  // With old 0xFF, value 5, shift 4 and width 3, the field is cleared to 0x8F and 0x50 is put in,
  // giving 0xDF. Value bits beyond the width are dropped.
  DWORD v = (old & ~(mask << s)) | ((value & mask) << s);
  return WritePlxRegister(reg, v);
}

int CPlxPciBridge::SetPlxRegisterBit(DWORD reg, int bit, int value) {
  if (m_bNoHardware) return 1;
  if (value != 0 && value != 1) return 0;
  DWORD v = 0;
  if (!ReadPlxRegister(reg, &v)) return 0;
  // The remainder keeps the shift below 32, where C++ defines it; bit 33 therefore acts on bit 1.
  DWORD b = 1u << (static_cast<unsigned>(bit) % 32u);
  v = value ? (v | b) : (v & ~b);
  return WritePlxRegister(reg, v);
}

int CPlxPciBridge::GetPlxRegisterBit(DWORD reg, int bit, int* value) {
  if (m_bNoHardware) return 1;
  if (value == nullptr) return 0;
  DWORD v = 0;
  if (!ReadPlxRegister(reg, &v)) return 0;
  *value = (v >> (static_cast<unsigned>(bit) % 32u)) & 1u;
  return 1;
}

// address is a pointer into a BAR mapped earlier, as MapBar returns it, not an offset.
int CPlxPciBridge::WriteMappedBar(void* address, DWORD value) {
  if (m_bNoHardware) return 1;
  return PlxPci_MappedBarWrite32(m_pDevice, address, value) == ApiSuccess ? 1 : 0;
}

int CPlxPciBridge::GetSelectedLocation(int* bus, int* slot, int* function) const {
  // Fails only if neither a search nor an open has left a valid tag.
  if (m_SearchKey.IsValidTag != PLX_TAG_VALID && m_pDevice->Key.IsValidTag != PLX_TAG_VALID &&
      m_pDevice->IsValidTag != PLX_TAG_VALID) {
    return 0;
  }
  // The open device's own key wins over the search key, which a later FindDevice or GetDeviceCount
  // may have moved to another card.
  const PlxDeviceKey& key = m_pDevice->IsValidTag == PLX_TAG_VALID ? m_pDevice->Key : m_SearchKey;
  if (bus) *bus = key.bus;
  if (slot) *slot = key.slot;
  if (function) *function = key.function;
  return 1;
}

// --------------------------------------------------------------- CPlxPex8311

CPlxPex8311::CPlxPex8311() { m_dwSelectedDeviceId = 0x8311; }

int CPlxPex8311::GetDeviceCount(int* count) { return CPlxPciBridge::GetDeviceCount(count); }

// The output pin is bit 16 of register 0x6C; the pin number is ignored. A value of 1 turns
// 0x00020000 into 0x00030000, leaving the input bit and the rest as read.
int CPlxPex8311::SetUserOutputPin(int, int value) {
  if (value != 0 && value != 1) return 0;
  DWORD v = 0;
  if (!ReadPlxRegister(0x6C, &v)) return 0;
  v = value ? (v | (1u << 16)) : (v & ~(1u << 16));
  return WritePlxRegister(0x6C, v);
}

// The input pin is bit 17 of the same register: 0x00020000 reads as 1.
int CPlxPex8311::GetUserInputPin(int, int* value) {
  DWORD v = 0;
  if (!ReadPlxRegister(0x6C, &v)) return 0;
  // With no hardware the call succeeds but leaves the caller's value alone.
  if (m_bNoHardware) return 1;
  if (value != nullptr) *value = (v >> 17) & 1u;
  return 1;
}

// ----------------------------------------------------- the card family's bridge

CQm4400ruzioPciBridge::CQm4400ruzioPciBridge() {
  // One type in the table, so GetDeviceCount searches for this vendor and device pair only. The
  // selected IDs are not touched here; SelectCard copies them from entry 0 once a card has been
  // found.
  m_nTypeCount = 1;
  m_dwVendorId[0] = 0x4A51;
  m_dwDeviceId[0] = 0x5100;
  m_dwBoardId[0] = 0x5100;
}
