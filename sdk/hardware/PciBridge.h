// PCI bridge classes: a card's handle on its PCI device.
//
// CPciBridge (defaults only) > CPlxPciBridge (the PLX implementation over
// PlxApi.h) > CPlxPex8311 (the PEX 8311 user pins) > CQm4400ruzioPciBridge
// (the card family's PCI identity) > CQm4400ruzplayPciBridge (this card).
//
// Every operation returns 1 for success and 0 for failure. The virtual
// operations are declared in their fixed slot order. The destructor is
// virtual so that a card object may delete the bridge through any of these
// types and still free the device object, notification events and mutexes.
//
// DMA users follow: LockDmaChannel, DmaTransfer, WaitDmaInterrupt (only when
// the transfer returned 1), UnlockDmaChannel. The two DMA mutexes are named
// after the selected vendor and device ID and the instance number 0, so every
// card of the type in every process shares one mutex per channel.
//
// The bridge itself has no lock: its selection fields are written only during
// a card's open, under the card open protocol's mutex.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"
#include "sdk/hardware/PlxApi.h"

inline constexpr int PCI_BRIDGE_MAX_TYPES = 16;
inline constexpr int PCI_BRIDGE_MAX_DEVICES_PER_TYPE = 16;
// Bound of a DMA completion wait (also the transfer's own time-out).
inline constexpr DWORD PCI_BRIDGE_DMA_TIMEOUT_MS = 1000;

class CPciBridge {
 public:
  CPciBridge();
  virtual ~CPciBridge();
  CPciBridge(const CPciBridge&) = delete;
  CPciBridge& operator=(const CPciBridge&) = delete;

  // Slots 0-32.
  virtual int GetDriverVersion(DWORD* version);
  virtual int GetDeviceCount(int* count);  // base: 0
  virtual int FindDevice(int type, int index);
  virtual int SelectCard(int globalIndex);
  virtual int Open();
  virtual int Close();
  virtual int ResetDevice();
  virtual int EnableLocalInterrupt(int n);
  virtual int DisableLocalInterrupt(int n);
  virtual int EnableDmaInterrupt(int channel);
  virtual int DisableDmaInterrupt(int channel);
  virtual int OpenDmaChannel(int channel);
  virtual int CloseDmaChannel(int channel);
  virtual int LockDmaChannel(int channel);
  virtual int UnlockDmaChannel(int channel);
  // direction: 0 host to card, non-zero card to host; cardAddress is a byte address.
  virtual int DmaTransfer(int channel, void* hostBuffer, DWORD cardAddress, DWORD byteCount, int direction);
  virtual int RegisterLocalInterrupt(int n);
  virtual int RegisterCardInterrupt();
  virtual int RegisterDmaInterrupt(int channel);
  virtual int WaitLocalInterrupt(int n);
  virtual int WaitCardInterrupt();
  virtual int WaitDmaInterrupt(int channel);
  virtual int CancelDmaInterrupt(int channel);
  virtual int IsEepromPresent();
  virtual int ReadEeprom(DWORD offset, DWORD* value);
  virtual int WriteEeprom(DWORD offset, DWORD value);
  virtual int MapBar(int bar, void** address);
  virtual int UnmapBar(void** address);
  virtual int MapRegisterBar();
  virtual int UnmapRegisterBar();
  // 4-byte BAR-space access; offset is a byte offset into the BAR.
  virtual int ReadBarSpace(int bar, DWORD offset, void* buffer);
  virtual int WriteBarSpace(int bar, DWORD offset, void* buffer);
  virtual int GetHostChipsetClass(int* chipsetClass);

  void SetNoHardware(int flag) { m_bNoHardware = flag; }
  int IsNoHardware() const { return m_bNoHardware; }
  void SetNamePrefix(const std::wstring& prefix) { m_strNamePrefix = prefix; }

  // Fields (public: board support, the FPGA and the card object read the selection).
  int m_nTypeCount;
  DWORD m_dwBoardId[PCI_BRIDGE_MAX_TYPES];
  DWORD m_dwVendorId[PCI_BRIDGE_MAX_TYPES];
  DWORD m_dwDeviceId[PCI_BRIDGE_MAX_TYPES];
  int m_nFoundCount[PCI_BRIDGE_MAX_TYPES];
  DWORD m_dwSelectedBoardId;
  DWORD m_dwSelectedVendorId;
  DWORD m_dwSelectedDeviceId;
  int m_nSelectedType;  // type of the selected card (copied into the global state)
  int m_nSelectedIndex;
  int m_bNoHardware;
  int m_nInstance;
  std::wstring m_strNamePrefix;
};

class CPlxPciBridge : public CPciBridge {
 public:
  CPlxPciBridge();
  ~CPlxPciBridge() override;

  int GetDriverVersion(DWORD* version) override;
  int GetDeviceCount(int* count) override;
  int FindDevice(int type, int index) override;
  int SelectCard(int globalIndex) override;
  int Open() override;
  int Close() override;
  int ResetDevice() override;
  int EnableLocalInterrupt(int n) override;
  int DisableLocalInterrupt(int n) override;
  int EnableDmaInterrupt(int channel) override;
  int DisableDmaInterrupt(int channel) override;
  int OpenDmaChannel(int channel) override;
  int CloseDmaChannel(int channel) override;
  int LockDmaChannel(int channel) override;
  int UnlockDmaChannel(int channel) override;
  int DmaTransfer(int channel, void* hostBuffer, DWORD cardAddress, DWORD byteCount, int direction) override;
  int RegisterLocalInterrupt(int n) override;
  int RegisterCardInterrupt() override;
  int RegisterDmaInterrupt(int channel) override;
  int WaitLocalInterrupt(int n) override;
  int WaitCardInterrupt() override;
  int WaitDmaInterrupt(int channel) override;
  int CancelDmaInterrupt(int channel) override;
  int IsEepromPresent() override;
  int ReadEeprom(DWORD offset, DWORD* value) override;
  int WriteEeprom(DWORD offset, DWORD value) override;
  int MapBar(int bar, void** address) override;
  int UnmapBar(void** address) override;
  int MapRegisterBar() override;
  int UnmapRegisterBar() override;
  int ReadBarSpace(int bar, DWORD offset, void* buffer) override;
  int WriteBarSpace(int bar, DWORD offset, void* buffer) override;
  int GetHostChipsetClass(int* chipsetClass) override;
  // Slots 33-36.
  virtual int SetUserOutputPin(int pin, int value);
  virtual int Reserved34(int argument);
  virtual int Reserved35(int argument);
  virtual int GetUserInputPin(int pin, int* value);

  // Non-virtual register access (byte offsets of the PEX 8311 local registers).
  int ReadPlxRegister(DWORD reg, DWORD* value);
  int WritePlxRegister(DWORD reg, DWORD value);
  int ReadPciConfigRegister(DWORD offset, DWORD* value);
  int WritePciConfigRegister(DWORD offset, DWORD value);
  int WritePlxBitField(DWORD reg, DWORD value, int shift, int width);
  int SetPlxRegisterBit(DWORD reg, int bit, int value);
  int GetPlxRegisterBit(DWORD reg, int bit, int* value);
  // Stores a word into a BAR window mapped by MapBar, so that the device sees
  // the write (the configuration device's pins are taken from its address).
  int WriteMappedBar(void* address, DWORD value);

  // PCI location of the selected card (valid after SelectCard); the PEX 8111
  // fix-up uses the bus to find the bridge in front of the card.
  int GetSelectedLocation(int* bus, int* slot, int* function) const;

  // The chipset class of a host bridge word (vendor ID low, device ID high).
  static int ChipsetClassOf(DWORD hostBridgeWord);

  HANDLE m_hDmaMutex[2];
  int m_bRegisterBarMapped;
  void* m_pRegisterBar;
  PlxDeviceObject* m_pDevice;
  PlxDeviceKey m_SearchKey;
  PlxNotifyObject* m_pLocalInterrupt[2];
  PlxNotifyObject* m_pDmaInterrupt[2];
  PlxNotifyObject* m_pCardInterrupt;

 protected:
  void BuildSearchKey(DWORD vendorId, DWORD deviceId);
  int RegisterNotification(uint32_t bits, PlxNotifyObject* record);
  int WaitNotification(PlxNotifyObject* record, DWORD timeoutMs);
  void TraceFailure(const char* operation, const char* format, ...);
};

class CPlxPex8311 : public CPlxPciBridge {
 public:
  CPlxPex8311();
  int GetDeviceCount(int* count) override;
  int SetUserOutputPin(int pin, int value) override;
  int GetUserInputPin(int pin, int* value) override;
};

class CQm4400ruzioPciBridge : public CPlxPex8311 {
 public:
  CQm4400ruzioPciBridge();
};

class CQm4400ruzplayPciBridge : public CQm4400ruzioPciBridge {
 public:
  CQm4400ruzplayPciBridge() = default;
};
