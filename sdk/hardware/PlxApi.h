// PLX API layer: the only code that talks to the card's kernel driver.
//
// A device is found through the fixed driver-name table, opened by its device
// path with CreateFile, and every operation on it is one fixed-size request
// message handed to the driver with DeviceIoControl and read back in place.
// The kernel-driver path keeps no thread and no lock. Interface version 6.3.1;
// only a driver reporting exactly that version is accepted.
//
// A device key with access mode 1 reaches a PLX bridge or switch over I2C
// instead, through an I2C adapter and its library "PlxI2cAa.dll" (see the I2C
// section at the end): the same requests are served from the chip's
// registers.
//
// Every record that crosses to the driver is byte-exact (little-endian,
// fixed-width fields, sizes and key offsets checked below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

// ---- status values ----
typedef uint32_t PLX_STATUS;
enum : PLX_STATUS {
  ApiSuccess = 512,
  ApiFailed = 513,
  ApiNullParam = 514,
  ApiUnsupportedFunction = 515,
  ApiNoActiveDriver = 516,
  ApiConfigAccessFailed = 517,
  ApiInvalidDeviceInfo = 518,
  ApiInvalidDriverVersion = 519,
  ApiInvalidOffset = 520,
  ApiInvalidData = 521,
  ApiInvalidSize = 522,
  ApiInvalidAddress = 523,
  ApiInvalidAccessType = 524,
  ApiInvalidIndex = 525,
  ApiInsufficientResources = 526,
  ApiInvalidPowerState = 527,
  ApiInvalidHandle = 528,
  ApiInvalidPciSpace = 529,
  ApiInvalidIopSpace = 530,
  ApiWaitCanceled = 531,
  ApiWaitTimeout = 532,
  ApiWaitAbandoned = 533,
  ApiDmaCommandInvalid = 534,
  ApiDmaChannelInvalid = 535,
  ApiDmaInProgress = 536,
  ApiDmaDone = 537,
  ApiDmaChannelBusy = 538,
  ApiDeviceInUse = 548,  // I2C: the adapter port is in use by another program
};

// ---- validity tags ----
inline constexpr uint32_t PLX_TAG_VALID = 0x5F504C58;
inline constexpr uint32_t PLX_TAG_INVALID = 0x564F4944;

// ---- interface version of this layer ----
inline constexpr uint8_t PLX_SDK_VERSION_MAJOR = 6;
inline constexpr uint8_t PLX_SDK_VERSION_MINOR = 3;
inline constexpr uint8_t PLX_SDK_VERSION_REVISION = 1;

// ---- driver-name table ----
// Searched in this order; a name whose first character is '0' ends it.
inline constexpr int PLX_DRIVER_COUNT = 22;
inline constexpr int PLX_DRIVER_INDEX_DMA = 20;  // "PlxDma"
extern const char* const PlxDriverNames[PLX_DRIVER_COUNT + 1];

// Builds the device path of a driver row and instance ("\\.\Plx8311_v631-0");
// the service driver "PlxSvc" has no instance suffix. Returns false for a row
// outside the table.
bool PlxBuildDevicePath(int driverIndex, int instance, char* path, size_t size);

// ---- control codes ----
// Operation n is sent with 0x222000 + 4n (device type 0x22, buffered, any access).
inline constexpr DWORD PlxIoctlCode(unsigned n) { return 0x222000u + 4u * n; }
enum PlxIoctlNumber : unsigned {
  PLX_IOCTL_DRIVER_VERSION = 0,
  PLX_IOCTL_DRIVER_SCHEDULE_RESCAN = 2,
  PLX_IOCTL_CHIP_TYPE_GET = 3,
  PLX_IOCTL_CHIP_TYPE_SET = 4,
  PLX_IOCTL_GET_PORT_PROPERTIES = 5,
  PLX_IOCTL_DEVICE_RESET = 6,
  PLX_IOCTL_DEVICE_FIND = 7,
  PLX_IOCTL_PCI_BAR_PROPERTIES = 8,
  PLX_IOCTL_PCI_BAR_MAP = 9,
  PLX_IOCTL_PCI_BAR_UNMAP = 10,
  PLX_IOCTL_PCI_REG_READ_FAST = 11,
  PLX_IOCTL_PCI_REG_WRITE_FAST = 12,
  PLX_IOCTL_PCI_REG_READ = 13,
  PLX_IOCTL_PCI_REG_WRITE = 14,
  PLX_IOCTL_REGISTER_READ = 15,
  PLX_IOCTL_REGISTER_WRITE = 16,
  PLX_IOCTL_MAPPED_REGISTER_READ = 17,
  PLX_IOCTL_MAPPED_REGISTER_WRITE = 18,
  PLX_IOCTL_PHYSICAL_MEM_ALLOCATE = 19,
  PLX_IOCTL_PHYSICAL_MEM_FREE = 20,
  PLX_IOCTL_PHYSICAL_MEM_MAP = 21,
  PLX_IOCTL_PHYSICAL_MEM_UNMAP = 22,
  PLX_IOCTL_COMMON_BUFFER_PROPERTIES = 23,
  PLX_IOCTL_IO_PORT_READ = 24,
  PLX_IOCTL_IO_PORT_WRITE = 25,
  PLX_IOCTL_PCI_BAR_SPACE_READ = 26,
  PLX_IOCTL_PCI_BAR_SPACE_WRITE = 27,
  PLX_IOCTL_VPD_READ = 28,
  PLX_IOCTL_VPD_WRITE = 29,
  PLX_IOCTL_EEPROM_PRESENT = 30,
  PLX_IOCTL_EEPROM_PROBE = 31,
  PLX_IOCTL_EEPROM_SET_ADDRESS_WIDTH = 32,
  PLX_IOCTL_EEPROM_CRC_GET = 33,
  PLX_IOCTL_EEPROM_CRC_UPDATE = 34,
  PLX_IOCTL_EEPROM_READ_BY_OFFSET_16 = 35,
  PLX_IOCTL_EEPROM_WRITE_BY_OFFSET_16 = 36,
  PLX_IOCTL_EEPROM_16_READ = 37,
  PLX_IOCTL_EEPROM_16_WRITE = 38,
  PLX_IOCTL_MAILBOX_READ = 39,
  PLX_IOCTL_MAILBOX_WRITE = 40,
  PLX_IOCTL_INTR_ENABLE = 41,
  PLX_IOCTL_INTR_DISABLE = 42,
  PLX_IOCTL_NOTIFICATION_REGISTER_FOR = 44,
  PLX_IOCTL_NOTIFICATION_CANCEL = 45,
  PLX_IOCTL_NOTIFICATION_STATUS = 47,
  PLX_IOCTL_DMA_CHANNEL_OPEN = 48,
  PLX_IOCTL_DMA_GET_PROPERTIES = 49,
  PLX_IOCTL_DMA_SET_PROPERTIES = 50,
  PLX_IOCTL_DMA_CONTROL = 51,
  PLX_IOCTL_DMA_STATUS = 52,
  PLX_IOCTL_DMA_TRANSFER_BLOCK = 53,
  PLX_IOCTL_DMA_TRANSFER_USER_BUFFER = 54,
  PLX_IOCTL_DMA_CHANNEL_CLOSE = 55,
  PLX_IOCTL_PERF_INIT_PROPERTIES = 56,
  PLX_IOCTL_PERF_MONITOR_CONTROL = 57,
  PLX_IOCTL_PERF_RESET_COUNTERS = 58,
  PLX_IOCTL_PERF_GET_COUNTERS = 59,
  PLX_IOCTL_MH_GET_PROPERTIES = 60,
  PLX_IOCTL_MH_MIGRATE_DS_PORTS = 61,
  PLX_IOCTL_MAPPED_WRITE_NOTIFY = 63,
};

// ---- records ----
#pragma pack(push, 1)

// Identity of one device, filled by a find. A search key sets a field to all
// ones to match any value.
struct PlxDeviceKey {
  uint32_t IsValidTag;
  uint8_t bus;
  uint8_t slot;
  uint8_t function;
  uint8_t reserved0;
  uint16_t VendorId;
  uint16_t DeviceId;
  uint16_t SubVendorId;
  uint16_t SubDeviceId;
  uint8_t Revision;
  uint8_t reserved1;
  uint16_t PlxChip;
  uint8_t PlxRevision;
  uint8_t ApiIndex;       // driver row; I2C mode: adapter port
  uint8_t DeviceNumber;   // driver instance; I2C mode: slave address
  uint8_t ApiMode;        // 0 kernel driver, 1 I2C adapter
  uint8_t I2cData[12];    // carried unchanged on the driver path
};
static_assert(sizeof(PlxDeviceKey) == 36);
static_assert(offsetof(PlxDeviceKey, VendorId) == 8);
static_assert(offsetof(PlxDeviceKey, Revision) == 16);
static_assert(offsetof(PlxDeviceKey, PlxChip) == 18);
static_assert(offsetof(PlxDeviceKey, ApiIndex) == 21);
static_assert(offsetof(PlxDeviceKey, ApiMode) == 23);
static_assert(offsetof(PlxDeviceKey, I2cData) == 24);

// BAR properties (the record of request 8).
struct PlxBarProperties {
  uint64_t BarValue;  // the BAR as read (both halves of a 64-bit BAR)
  uint64_t Physical;  // the address: the value without its flag bits
  uint64_t Size;      // 0: not implemented
  uint8_t bIoSpace;
  uint8_t bPrefetchable;
  uint8_t b64bit;
  uint8_t reserved[5];
};
static_assert(sizeof(PlxBarProperties) == 32);
static_assert(offsetof(PlxBarProperties, Size) == 16);
static_assert(offsetof(PlxBarProperties, bIoSpace) == 24);

// One open device, owned by its user. In-process record: the driver handle
// is pointer-sized (bytes 40-47); on the I2C path the handle field holds the
// adapter handle and bytes 48-239 the BARs sized so far.
struct PlxDeviceObject {
  uint32_t IsValidTag;
  PlxDeviceKey Key;
  HANDLE hDevice;
  PlxBarProperties I2cBar[6];
  uint64_t PciBarVa[6];
  uint8_t BarMapRef[6];
  uint8_t I2cBarSized;  // bit n: I2cBar[n] holds BAR n
  uint8_t reserved1;
  uint8_t CommonBuffer[32];
  uint8_t reserved2[360 - 328];
};
static_assert(sizeof(HANDLE) == 8, "the device object's layout is that of a 64-bit process");
static_assert(sizeof(PlxDeviceObject) == 360);
static_assert(offsetof(PlxDeviceObject, Key) == 4);
static_assert(offsetof(PlxDeviceObject, hDevice) == 40);
static_assert(offsetof(PlxDeviceObject, I2cBar) == 48);
static_assert(offsetof(PlxDeviceObject, PciBarVa) == 240);
static_assert(offsetof(PlxDeviceObject, BarMapRef) == 288);
static_assert(offsetof(PlxDeviceObject, CommonBuffer) == 296);

// The in-and-out buffer of every driver request.
struct PlxRequestMessage {
  uint32_t ReturnCode;
  PlxDeviceKey Key;
  uint64_t value[3];
  uint8_t u[72];
};
static_assert(sizeof(PlxRequestMessage) == 136);
static_assert(offsetof(PlxRequestMessage, Key) == 4);
static_assert(offsetof(PlxRequestMessage, value) == 40);
static_assert(offsetof(PlxRequestMessage, value) + 8 == 48);
static_assert(offsetof(PlxRequestMessage, value) + 16 == 56);
static_assert(offsetof(PlxRequestMessage, u) == 64);

// Parameter-area offsets used by the BAR-space and DMA requests (relative to
// the start of the message).
inline constexpr size_t PLX_MSG_PARAM = 64;
inline constexpr size_t PLX_MSG_BUFFER = 64;       // 8 bytes: host buffer address
inline constexpr size_t PLX_MSG_LOCAL_ADDR = 96;   // 4 bytes: offset / card address
inline constexpr size_t PLX_MSG_BYTE_COUNT = 100;  // 4 bytes
inline constexpr size_t PLX_MSG_DIRECTION = 104;   // 1 byte (DMA)

// Notification record; the driver is given its address.
struct PlxNotifyObject {
  uint32_t IsValidTag;
  uint8_t reserved[12];
  uint64_t hEvent;  // the event HANDLE as a 64-bit number
};
static_assert(sizeof(PlxNotifyObject) == 24);
static_assert(offsetof(PlxNotifyObject, hEvent) == 16);

// Interrupt selection: word 1 bit 0 PCI (master), bit 2 local 1, bit 3 local
// 2, bits 4-7 DMA done of channels 0-3.
struct PlxInterruptSelect {
  uint32_t word0;
  uint32_t bits;
  uint32_t word2;
};
static_assert(sizeof(PlxInterruptSelect) == 12);
inline constexpr uint32_t PLX_INTR_PCI = 1u << 0;
inline constexpr uint32_t PLX_INTR_LOCAL_1 = 1u << 2;
inline constexpr uint32_t PLX_INTR_LOCAL_2 = 1u << 3;
inline constexpr uint32_t PlxIntrDmaDone(unsigned channel) { return 1u << (4 + channel); }

struct PlxDmaTransferRecord {
  uint64_t UserVa;     // user-buffer transfer: the process address
  uint64_t PciAddr;    // block transfer: the bus address of a physical buffer
  uint8_t reserved0[16];
  uint32_t LocalAddr;
  uint32_t ByteCount;
  uint8_t Direction;  // 0 host to card, 1 card to host
  uint8_t reserved1[7];
};
static_assert(sizeof(PlxDmaTransferRecord) == 48);
static_assert(offsetof(PlxDmaTransferRecord, PciAddr) == 8);
static_assert(offsetof(PlxDmaTransferRecord, LocalAddr) == 32);
static_assert(offsetof(PlxDmaTransferRecord, ByteCount) == 36);
static_assert(offsetof(PlxDmaTransferRecord, Direction) == 40);

struct PlxDmaChannelProperties {
  uint8_t bytes[12];
};
static_assert(sizeof(PlxDmaChannelProperties) == 12);

#pragma pack(pop)

// The property record the bridge opens its channels with: bits 0-2 of byte 8
// set and the two-bit field of byte 10 = 2.
PlxDmaChannelProperties PlxDefaultDmaChannelProperties();

// ---- operations ----
PLX_STATUS PlxPci_DeviceOpen(PlxDeviceKey* key, PlxDeviceObject* device);
PLX_STATUS PlxPci_DeviceClose(PlxDeviceObject* device);
PLX_STATUS PlxPci_DeviceFind(PlxDeviceKey* key, uint16_t index);
PLX_STATUS PlxPci_DriverVersion(PlxDeviceObject* device, uint8_t* major, uint8_t* minor, uint8_t* revision);
PLX_STATUS PlxPci_DeviceReset(PlxDeviceObject* device);
uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, PLX_STATUS* status);
PLX_STATUS PlxPci_PciRegisterWrite(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, uint32_t value);
uint32_t PlxPci_PciRegisterReadFast(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status);
PLX_STATUS PlxPci_PciRegisterWriteFast(PlxDeviceObject* device, uint16_t offset, uint32_t value);
uint32_t PlxPci_PlxRegisterRead(PlxDeviceObject* device, uint32_t offset, PLX_STATUS* status);
PLX_STATUS PlxPci_PlxRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value);
PLX_STATUS PlxPci_PciBarMap(PlxDeviceObject* device, uint8_t bar, void** address);
PLX_STATUS PlxPci_PciBarUnmap(PlxDeviceObject* device, void** address);
PLX_STATUS PlxPci_PciBarSpaceRead(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                  uint32_t byteCount, int32_t accessType, uint8_t flag);
PLX_STATUS PlxPci_PciBarSpaceWrite(PlxDeviceObject* device, uint8_t bar, uint32_t offset, const void* buffer,
                                   uint32_t byteCount, int32_t accessType, uint8_t flag);
uint32_t PlxPci_EepromPresent(PlxDeviceObject* device, PLX_STATUS* status);
PLX_STATUS PlxPci_EepromReadByOffset_16(PlxDeviceObject* device, uint16_t offset, uint32_t* value);
PLX_STATUS PlxPci_EepromWriteByOffset_16(PlxDeviceObject* device, uint16_t offset, uint16_t value);
PLX_STATUS PlxPci_InterruptEnable(PlxDeviceObject* device, const PlxInterruptSelect* select);
PLX_STATUS PlxPci_InterruptDisable(PlxDeviceObject* device, const PlxInterruptSelect* select);
PLX_STATUS PlxPci_NotificationRegisterFor(PlxDeviceObject* device, const PlxInterruptSelect* select,
                                          PlxNotifyObject* event);
PLX_STATUS PlxPci_NotificationWait(PlxDeviceObject* device, PlxNotifyObject* event, uint64_t timeoutMs);
PLX_STATUS PlxPci_NotificationCancel(PlxDeviceObject* device, PlxNotifyObject* event);
PLX_STATUS PlxPci_DmaChannelOpen(PlxDeviceObject* device, uint8_t channel, const PlxDmaChannelProperties* properties);
PLX_STATUS PlxPci_DmaControl(PlxDeviceObject* device, uint8_t channel, int32_t command);
PLX_STATUS PlxPci_DmaStatus(PlxDeviceObject* device, uint8_t channel);
PLX_STATUS PlxPci_DmaTransferUserBuffer(PlxDeviceObject* device, uint8_t channel, const PlxDmaTransferRecord* record,
                                        uint64_t timeoutMs);
PLX_STATUS PlxPci_DmaChannelClose(PlxDeviceObject* device, uint8_t channel);

// Stores a 32-bit word into a mapped BAR window and tells the driver that
// provided the mapping (request 63: value 0 = the address, value 1 = the
// value), so that it can observe the write: the card's configuration device
// takes its pins from the address of a store into BAR 2. The store is made in
// every case; the driver's status is returned.
PLX_STATUS PlxPci_MappedBarWrite32(PlxDeviceObject* device, void* address, uint32_t value);

// DMA control commands the bridge sends.
inline constexpr int32_t PLX_DMA_START = 0;
inline constexpr int32_t PLX_DMA_PAUSE = 0;  // the bridge's pause step sends the start command again
inline constexpr int32_t PLX_DMA_RESUME = 2;
inline constexpr int32_t PLX_DMA_ABORT = 3;

// Internal operations, exposed for the layer's own tests.
bool PlxDriverOpen(HANDLE* handle, int driverIndex, int instance);
void PlxIoMessage(PlxDeviceObject* device, DWORD code, PlxRequestMessage* message);

// ============================================================ the I2C path
//
// Key fields in access mode 1: driver index = the adapter port (0-9),
// instance number = the chip's 7-bit slave address, and I2cData: byte 0 the
// chip port the device stands for (0-63; 61, 62 and 63 are the special ports
// '=', '>' and '?'), byte 1 an addressing mode (carried), byte 2 the
// alternate port, bytes 4-7 the bit rate in kHz (100 when 0), bytes 8-11 a
// flag set when the chip runs in non-transparent mode.
//
// Requests served (n): 0 driver version 6.3.1; 3, 4 chip type get and set;
// 5 port properties; 8 BAR properties; 11, 15 / 12, 16 register read / write
// in configuration addressing (the key's port); 17, 18 in plain addressing;
// 30-38 the bridge EEPROM: 30 presence, 31 probe, 32 address width, 33 CRC
// read, 34 CRC update, 35, 36 32-bit and 37, 38 16-bit read and write by byte
// offset. Any other request answers 515.
//
// The adapter library is loaded at the first use of one of its entries and
// refused unless its version word's low 16 bits are at least 0x0500 and its
// high 16 bits at most 0x0500. Its entries answer -1 when it cannot be loaded,
// -4 when it is refused, -3 when the entry is missing.

inline constexpr uint8_t PLX_I2C_PORT_NT_VIRTUAL = '=';  // 61
inline constexpr uint8_t PLX_I2C_PORT_NT_LINK = '>';     // 62
inline constexpr uint8_t PLX_I2C_PORT_SPECIAL = '?';     // 63
inline constexpr int PLX_I2C_ADAPTER_PORTS = 10;
inline constexpr uint16_t PLX_I2C_ANY_SLAVE = 0xFFFF;
// Adapter library statuses.
inline constexpr int PLX_AA_NOT_LOADED = -1;
inline constexpr int PLX_AA_ENTRY_MISSING = -3;
inline constexpr int PLX_AA_VERSION_REFUSED = -4;
// The write flag that keeps the bus for the read that follows.
inline constexpr int PLX_AA_I2C_NO_STOP = 4;

#pragma pack(push, 1)

// The adapter properties of a find in access mode 1.
struct PlxModeProperties {
  uint16_t I2cPort;
  uint16_t SlaveAddress;  // PLX_I2C_ANY_SLAVE: try the chips' usual addresses
  uint32_t ClockRateKhz;  // 0: 100 kHz
};
static_assert(sizeof(PlxModeProperties) == 8);

// The record of request 5 (port properties).
struct PlxPortProperties {
  uint8_t PortType;  // 0xFF: not known
  uint8_t PortNumber;
  uint8_t LinkWidth;
  uint8_t MaxLinkWidth;
  uint8_t LinkSpeed;
  uint8_t MaxLinkSpeed;
  uint16_t MaxReadReqSize;
  uint16_t MaxPayloadSize;
  uint8_t bNonPcieDevice;
  uint8_t reserved;
};
static_assert(sizeof(PlxPortProperties) == 12);
static_assert(offsetof(PlxPortProperties, MaxReadReqSize) == 6);
static_assert(offsetof(PlxPortProperties, bNonPcieDevice) == 10);

// An adapter's version record (as its library reports it) and its feature bits.
struct PlxI2cVersion {
  uint16_t Software;
  uint16_t Firmware;
  uint16_t Hardware;
  uint16_t SwRequiredByFw;
  uint16_t FwRequiredBySw;
  uint16_t ApiRequiredBySw;
  uint32_t Features;
};
static_assert(sizeof(PlxI2cVersion) == 16);

#pragma pack(pop)

// Find with an explicit access mode: 0 the kernel drivers (PlxPci_DeviceFind),
// 1 over I2C (properties required), 2 515, other 524.
PLX_STATUS PlxPci_DeviceFindEx(PlxDeviceKey* key, uint16_t index, int mode, const PlxModeProperties* properties);
// The attached adapter ports: bit n for port n, bit n + 16 when another
// program uses it. Mode 1 only (else 524); 516 when none is attached.
PLX_STATUS PlxPci_I2cGetPorts(int mode, uint32_t* ports);
// An adapter's version record and features; the port is opened for the
// query when it is not open (513 when it cannot be).
PLX_STATUS PlxPci_I2cVersion(uint16_t port, PlxI2cVersion* version);

// ---- internal operations of the I2C path, exposed for the layer's tests ----
// The entries of the adapter library (statuses as above, else the entry's answer).
int PlxAa_FindDevices(int count, uint16_t* devices);
int PlxAa_Open(int port);
int PlxAa_Close(int handle);
int PlxAa_I2cWrite(int handle, uint16_t slave, int flags, uint16_t count, const uint8_t* data);
int PlxAa_I2cRead(int handle, uint16_t slave, int flags, uint16_t count, uint8_t* data);
// Lets go of the adapter library and of the result of its version check, so
// the next entry loads it again (tests only; no port may be open).
void PlxAa_UnloadForTesting();
// The register command word of `command` (4 read, 3 write) for byte offset
// `offset`, in configuration (the key's port) or plain addressing.
uint32_t PlxI2cCommandWord(const PlxDeviceKey& key, uint32_t offset, bool configuration, uint32_t command);
// The use count of an adapter port in the port table.
int PlxI2cPortUseCount(int port);
// The EEPROM CRC rule: from 0xFFFFFFFF, each word's bits from the most
// significant, the CRC shifted left and XORed with 0xDB710641 when the bit
// shifted out differs from the data bit; no final inversion.
uint32_t PlxEepromCrc(const uint32_t* words, size_t count);

// The I2C path's side of the layer's open, close, find and requests.
PLX_STATUS PlxI2cDeviceOpen(PlxDeviceObject* device);
PLX_STATUS PlxI2cDeviceClose(PlxDeviceObject* device);
PLX_STATUS PlxI2cDeviceFind(PlxDeviceKey* key, uint16_t index, const PlxModeProperties* properties);
void PlxI2cDispatch(PlxDeviceObject* device, uint32_t request, PlxRequestMessage* message);

// ============================================================ further operations
//
// Operations of the layer that the bridge classes do not use. They follow
// the rules of the others: required pointers 514, a device object that is not
// open 518 (before anything is sent), the device key copied into the message
// where the request carries it, and the driver's status passed on.

#pragma pack(push, 1)

// A physical (DMA-capable) buffer of the driver: requests 19-23. Its bus
// address is what a block transfer names; a map fills the process address.
struct PlxPhysicalMemory {
  uint64_t UserAddr;      // process address while mapped, else 0
  uint64_t PhysicalAddr;  // bus address
  uint64_t CpuPhysical;   // the processor's physical address
  uint32_t Size;          // bytes
  uint32_t reserved;
};
static_assert(sizeof(PlxPhysicalMemory) == 32);
static_assert(offsetof(PlxPhysicalMemory, CpuPhysical) == 16);
static_assert(offsetof(PlxPhysicalMemory, Size) == 24);

// The PCI Express traffic counters of one port, per direction.
enum PlxPerfCounter : int {
  PLX_PERF_POSTED_TLPS,     // posted requests (memory writes)
  PLX_PERF_POSTED_DW,       // their payload, 32-bit words
  PLX_PERF_NONPOSTED_TLPS,  // non-posted requests (reads, I/O and configuration)
  PLX_PERF_NONPOSTED_DW,    // their payload
  PLX_PERF_CPL_TLPS,        // completions
  PLX_PERF_CPL_DW,          // their payload
  PLX_PERF_DLLPS,           // data-link packets
  PLX_PERF_COUNTERS
};

// A counter record of requests 56-59 (124 bytes): set up by request 56 (the
// driver fills the port's number and link, the layer sets the tag); a read
// (59) moves the counters into the previous values and takes new ones.
struct PlxPerfProperties {
  uint32_t IsValidTag;
  uint8_t PortNumber;
  uint8_t LinkWidth;  // lanes
  uint8_t LinkSpeed;  // 1 2.5 GT/s, 2 5 GT/s, 3 8 GT/s
  uint8_t reserved[5];
  uint32_t Ingress[PLX_PERF_COUNTERS];
  uint32_t Egress[PLX_PERF_COUNTERS];
  uint32_t PrevIngress[PLX_PERF_COUNTERS];
  uint32_t PrevEgress[PLX_PERF_COUNTERS];
};
static_assert(sizeof(PlxPerfProperties) == 124);
static_assert(offsetof(PlxPerfProperties, Ingress) == 12);
static_assert(offsetof(PlxPerfProperties, PrevIngress) == 68);

// The multi-host properties record of request 60 (52 bytes).
struct PlxMultiHostProperties {
  uint8_t SwitchMode;  // 0 standard
  uint8_t bIsMgmtPort;
  uint16_t VS_EnabledMask;  // bit n: virtual switch n enabled
  uint8_t VS_UpstreamPortNum[8];
  uint32_t VS_DownstreamPorts[8];
  uint8_t MgmtPortNumActive;
  uint8_t MgmtPortNumRedundant;
  uint8_t bMgmtPortActiveEn;
  uint8_t bMgmtPortRedundantEn;
  uint8_t reserved[4];
};
static_assert(sizeof(PlxMultiHostProperties) == 52);
static_assert(offsetof(PlxMultiHostProperties, VS_DownstreamPorts) == 12);

#pragma pack(pop)

// Performance monitor commands (request 57).
inline constexpr uint32_t PLX_PERF_CMD_START = 0;
inline constexpr uint32_t PLX_PERF_CMD_STOP = 1;

// The driver that serves a device (in-process record).
struct PlxDriverProperties {
  char Name[16];             // the driver-name table's row; "PlxI2cAardvark" over I2C
  uint8_t bIsServiceDriver;  // the service driver "PlxSvc", or the I2C path
};

// Throughput figures of one direction between two counter snapshots.
struct PlxPerfDirection {
  uint64_t TotalBytes;     // payload plus 20 bytes per TLP and 8 per DLLP
  double TotalByteRate;    // bytes per second
  uint64_t PayloadBytes;   // 4 x the payload words
  double PayloadByteRate;  // bytes per second
  double LinkUtilization;  // per cent of the link's capacity; 0 when the link is not known
};
struct PlxPerfStatistics {
  PlxPerfDirection Ingress;
  PlxPerfDirection Egress;
};

// This layer's own interface version, 6.3.1 (no message).
PLX_STATUS PlxPci_ApiVersion(uint8_t* major, uint8_t* minor, uint8_t* revision);
// The driver's name and whether it is the service driver (no message).
PLX_STATUS PlxPci_DriverProperties(PlxDeviceObject* device, PlxDriverProperties* properties);
PLX_STATUS PlxPci_DriverScheduleRescan(PlxDeviceObject* device);                             // 2
PLX_STATUS PlxPci_ChipTypeGet(PlxDeviceObject* device, uint16_t* chipType, uint8_t* revision);  // 3
PLX_STATUS PlxPci_ChipTypeSet(PlxDeviceObject* device, uint16_t chipType, uint8_t revision);    // 4
// 5; on failure the record is zeroed with PortType 0xFF.
PLX_STATUS PlxPci_GetPortProperties(PlxDeviceObject* device, PlxPortProperties* properties);
PLX_STATUS PlxPci_PciBarProperties(PlxDeviceObject* device, uint8_t bar, PlxBarProperties* properties);  // 8
uint32_t PlxPci_PlxMappedRegisterRead(PlxDeviceObject* device, uint32_t offset, PLX_STATUS* status);     // 17
PLX_STATUS PlxPci_PlxMappedRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value);      // 18
PLX_STATUS PlxPci_PhysicalMemoryAllocate(PlxDeviceObject* device, PlxPhysicalMemory* memory,
                                         uint8_t contiguous);                                 // 19
PLX_STATUS PlxPci_PhysicalMemoryFree(PlxDeviceObject* device, PlxPhysicalMemory* memory);   // (22), 20
PLX_STATUS PlxPci_PhysicalMemoryMap(PlxDeviceObject* device, PlxPhysicalMemory* memory);    // 21
PLX_STATUS PlxPci_PhysicalMemoryUnmap(PlxDeviceObject* device, PlxPhysicalMemory* memory);  // 22
PLX_STATUS PlxPci_CommonBufferProperties(PlxDeviceObject* device, PlxPhysicalMemory* memory);  // 23
PLX_STATUS PlxPci_CommonBufferMap(PlxDeviceObject* device, void** address);                    // (23), 21
PLX_STATUS PlxPci_CommonBufferUnmap(PlxDeviceObject* device, void** address);                  // 22
PLX_STATUS PlxPci_IoPortRead(PlxDeviceObject* device, uint64_t port, void* buffer, uint32_t byteCount,
                             int32_t accessType);  // 24
PLX_STATUS PlxPci_IoPortWrite(PlxDeviceObject* device, uint64_t port, const void* buffer, uint32_t byteCount,
                              int32_t accessType);  // 25
uint32_t PlxPci_VpdRead(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status);  // 28
PLX_STATUS PlxPci_VpdWrite(PlxDeviceObject* device, uint16_t offset, uint32_t value);  // 29
uint8_t PlxPci_EepromProbe(PlxDeviceObject* device, PLX_STATUS* status);                          // 31
PLX_STATUS PlxPci_EepromSetAddressWidth(PlxDeviceObject* device, uint8_t width);                  // 32
PLX_STATUS PlxPci_EepromCrcGet(PlxDeviceObject* device, uint32_t* crc, uint8_t* crcStatus);       // 33
PLX_STATUS PlxPci_EepromCrcUpdate(PlxDeviceObject* device, uint32_t* crc, uint8_t updateEeprom);  // 34
// 37; 0xFFFF on failure.
PLX_STATUS PlxPci_Eeprom16ReadByOffset(PlxDeviceObject* device, uint16_t offset, uint16_t* value);
PLX_STATUS PlxPci_Eeprom16WriteByOffset(PlxDeviceObject* device, uint16_t offset, uint16_t value);  // 38
uint32_t PlxPci_MailboxRead(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status);         // 39
PLX_STATUS PlxPci_MailboxWrite(PlxDeviceObject* device, uint16_t offset, uint32_t value);          // 40
// 47: the interrupts behind a notification (513 for a record that is not valid).
PLX_STATUS PlxPci_NotificationStatus(PlxDeviceObject* device, PlxNotifyObject* event, PlxInterruptSelect* interrupts);
PLX_STATUS PlxPci_DmaGetProperties(PlxDeviceObject* device, uint8_t channel,
                                   PlxDmaChannelProperties* properties);  // 49
PLX_STATUS PlxPci_DmaSetProperties(PlxDeviceObject* device, uint8_t channel,
                                   const PlxDmaChannelProperties* properties);  // 50
// 53: the record's host side is the bus address of a physical buffer.
PLX_STATUS PlxPci_DmaTransferBlock(PlxDeviceObject* device, uint8_t channel, const PlxDmaTransferRecord* record,
                                   uint64_t timeoutMs);
PLX_STATUS PlxPci_PerformanceInitializeProperties(PlxDeviceObject* device, PlxPerfProperties* counters);  // 56
PLX_STATUS PlxPci_PerformanceMonitorControl(PlxDeviceObject* device, uint32_t command);                   // 57
PLX_STATUS PlxPci_PerformanceResetCounters(PlxDeviceObject* device, PlxPerfProperties* list, uint8_t count);  // 58
PLX_STATUS PlxPci_PerformanceGetCounters(PlxDeviceObject* device, PlxPerfProperties* list, uint8_t count);    // 59
// Throughput of the counters between the record's two snapshots, taken
// `elapsedMs` apart (no message; 521 for 0 ms). Counters wrap at 2^32.
PLX_STATUS PlxPci_PerformanceCalcStatistics(const PlxPerfProperties* counters, PlxPerfStatistics* statistics,
                                            uint32_t elapsedMs);
PLX_STATUS PlxPci_MH_GetProperties(PlxDeviceObject* device, PlxMultiHostProperties* properties);  // 60
// 61: value 0 = source | destination << 16, value 1 = the ports, value 2 = the flag.
PLX_STATUS PlxPci_MH_MigrateDsPorts(PlxDeviceObject* device, uint16_t sourceSwitch, uint16_t destinationSwitch,
                                    uint32_t portMask, uint8_t resetSource);

// Appends one printf-style line to "PlxApi.Log" in the current directory
// (at most PLX_DEBUG_LINE_MAX bytes of text, a line feed added when the text
// has none). A file that cannot be opened, or that is a link or no regular
// file, takes nothing; the caller is not told.
inline constexpr size_t PLX_DEBUG_LINE_MAX = 1024;
void PlxApiDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
