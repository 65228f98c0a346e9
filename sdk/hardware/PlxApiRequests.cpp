// PLX API layer: the operations that the bridge classes do not use (see the
// last section of PlxApi.h), and the layer's debug log writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/hardware/PlxApi.h"
#include "sdk/hardware/PlxApiInternal.h"

using namespace plxapi;

namespace {

// Sends request n with values 0-2 and, when given, a record in the parameter area.
PLX_STATUS SendValues(PlxDeviceObject* device, unsigned n, bool withKey, PlxRequestMessage* m, uint64_t v0,
                      uint64_t v1 = 0, uint64_t v2 = 0, const void* record = nullptr, size_t recordBytes = 0) {
  // Callers pass a message straight from the stack, so it has to be zeroed here. Without this, old
  // stack bytes would go to the driver in each field the request doesn't set, including the key
  // when withKey is false.
  ClearMessage(m);
  m->value[0] = v0;
  m->value[1] = v1;
  m->value[2] = v2;
  // The copy does not check recordBytes against the parameter area. RecordRequest does so at
  // compile time for its record types, and a caller that passes a record directly must keep to the
  // same limit.
  if (record != nullptr) std::memcpy(m->u, record, recordBytes);
  return Send(device, n, m, withKey);
}

// A request whose record comes back in the parameter area when the driver
// succeeds; an exchange sends the record in the same bytes first.
enum class RecordOut { kRead, kExchange };
// Null pointers are reported before the device's state, so a null record gives ApiNullParam even
// on a closed device. The caller's record is written only when the driver answers ApiSuccess.
// After any other status it still holds what it held before the call.
template <class Record>
PLX_STATUS RecordRequest(PlxDeviceObject* device, unsigned n, bool withKey, Record* record, RecordOut way,
                         uint64_t v0 = 0) {
  static_assert(sizeof(Record) <= sizeof(PlxRequestMessage::u));
  if (device == nullptr || record == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  const bool send = way == RecordOut::kExchange;
  // For kRead the record pointer is withheld, so the parameter area goes out as zeros and the
  // caller's old contents never reach the driver.
  const PLX_STATUS s = SendValues(device, n, withKey, &m, v0, 0, 0, send ? record : nullptr, sizeof(*record));
  if (s == ApiSuccess) std::memcpy(record, m.u, sizeof(*record));
  return s;
}

// v0 picks what to read where the request needs it, such as the BAR number or the DMA channel.
template <class Record>
PLX_STATUS ReadRecord(PlxDeviceObject* device, unsigned n, bool withKey, Record* record, uint64_t v0 = 0) {
  return RecordRequest(device, n, withKey, record, RecordOut::kRead, v0);
}

// The driver sees the record as the caller left it, so its input fields must be filled in before
// the call.
template <class Record>
PLX_STATUS ExchangeRecord(PlxDeviceObject* device, unsigned n, bool withKey, Record* record, uint64_t v0 = 0) {
  return RecordRequest(device, n, withKey, record, RecordOut::kExchange, v0);
}

// For requests where only the status counts. The message is local and dropped on return, so an
// operation that has to read values back must call SendValues with a message of its own.
PLX_STATUS ValuesRequest(PlxDeviceObject* device, unsigned n, bool withKey, uint64_t v0, uint64_t v1 = 0,
                         uint64_t v2 = 0) {
  // Zero from CheckDevice means go on; anything else is the status to hand back.
  if (PLX_STATUS s = CheckDevice(device)) return s;
  PlxRequestMessage m;
  return SendValues(device, n, withKey, &m, v0, v1, v2);
}

// Both fields must be set. A record that PlxPci_PhysicalMemoryFree has cleared therefore no longer
// counts as a buffer.
bool RecordDescribesBuffer(const PlxPhysicalMemory& memory) { return memory.CpuPhysical != 0 && memory.Size != 0; }

// Returns a copy of the record kept in the device object. A change to the copy, such as a new
// UserAddr, is lost unless CacheCommonBuffer writes it back. The assertion keeps the field and the
// record type at the same size.
PlxPhysicalMemory CachedCommonBuffer(const PlxDeviceObject* device) {
  PlxPhysicalMemory memory;
  static_assert(sizeof(memory) == sizeof(device->CommonBuffer));
  std::memcpy(&memory, device->CommonBuffer, sizeof(memory));
  return memory;
}

void CacheCommonBuffer(PlxDeviceObject* device, const PlxPhysicalMemory& memory) {
  std::memcpy(device->CommonBuffer, &memory, sizeof(memory));
}

// The message carries the address of the caller's buffer, not its bytes, so the buffer must stay
// valid for the whole call and span byteCount bytes. Reads and writes share this path, which is
// why the pointer is const even for a read. The key is not sent.
PLX_STATUS IoPortAccess(unsigned n, PlxDeviceObject* device, uint64_t port, const void* buffer, uint32_t byteCount,
                        int32_t accessType) {
  if (device == nullptr || buffer == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = port;
  // Sign extension keeps a negative access type negative in the 64-bit field: -1 goes out as
  // 0xFFFFFFFFFFFFFFFF, not as 0x00000000FFFFFFFF.
  m.value[1] = SignExtend(accessType);
  PutU64(&m, PLX_MSG_BUFFER, reinterpret_cast<uintptr_t>(buffer));
  PutU32(&m, PLX_MSG_BYTE_COUNT, byteCount);
  return Send(device, n, &m, false);
}

// Sends the address of the caller's array in value 0 and the number of entries in value 1, so the
// array must hold at least count entries. The null test belongs here because ValuesRequest sees
// the address only as a number.
PLX_STATUS CounterList(unsigned n, PlxDeviceObject* device, PlxPerfProperties* list, uint8_t count) {
  if (device == nullptr || list == nullptr) return ApiNullParam;
  return ValuesRequest(device, n, true, reinterpret_cast<uintptr_t>(list), count);
}

// TLP framing, sequence number, a three-word header and the LCRC; a DLLP with its framing.
constexpr uint64_t kTlpOverheadBytes = 20;
// Of the 20 bytes above, framing takes 2, the sequence number 2, the header 12 and the LCRC 4. The
// 8 here are 2 of framing and 6 of DLLP with its CRC.
constexpr uint64_t kDllpBytes = 8;

// Bytes per second one lane carries at a link speed (after its line coding).
double LaneByteRate(uint8_t speed) {
  // Signalling rate times coding efficiency, divided by 8 bits. Speed 1 gives 2.5e9 * 8/10 / 8 =
  // 250e6, and speed 3 gives about 984.6e6. An unknown speed gives 0, which DirectionFigures turns
  // into a utilization of 0.
  switch (speed) {
    case 1:
      return 250e6;  // 2.5 GT/s, 8b/10b
    case 2:
      return 500e6;  // 5 GT/s, 8b/10b
    case 3:
      return 8e9 * 128.0 / 130.0 / 8.0;  // 8 GT/s, 128b/130b
    default:
      return 0;
  }
}

// Turns two readings of one direction's counters into byte totals, rates and a percentage of the
// link's capacity. Both arrays need PLX_PERF_COUNTERS entries, and elapsedMs must not be 0 because
// the rates divide by it; PlxPci_PerformanceCalcStatistics rejects 0 beforehand.
void DirectionFigures(const uint32_t* now, const uint32_t* before, double linkByteRate, uint32_t elapsedMs,
                      PlxPerfDirection* out) {
  uint64_t d[PLX_PERF_COUNTERS];
  // The 32-bit difference stays right across one wrap: before 0xFFFFFFFE and now 5 gives 7. A
  // counter that wraps more than once between readings loses whole multiples of 2^32, so the
  // readings must be close enough together.
  for (int i = 0; i < PLX_PERF_COUNTERS; ++i) d[i] = static_cast<uint32_t>(now[i] - before[i]);  // wraps at 2^32
  const uint64_t tlps = d[PLX_PERF_POSTED_TLPS] + d[PLX_PERF_NONPOSTED_TLPS] + d[PLX_PERF_CPL_TLPS];
  // The DW counters count four-byte words. For example, 100 TLPs with 3200 words and 50 DLLPs give
  // 12800 payload bytes and 12800 + 2000 + 400 = 15200 bytes in total.
  out->PayloadBytes = 4 * (d[PLX_PERF_POSTED_DW] + d[PLX_PERF_NONPOSTED_DW] + d[PLX_PERF_CPL_DW]);
  out->TotalBytes = out->PayloadBytes + kTlpOverheadBytes * tlps + kDllpBytes * d[PLX_PERF_DLLPS];
  const double seconds = elapsedMs / 1000.0;
  out->TotalByteRate = static_cast<double>(out->TotalBytes) / seconds;
  out->PayloadByteRate = static_cast<double>(out->PayloadBytes) / seconds;
  // A link rate of 0, from an unknown speed or a width of 0, would divide by zero, so the
  // utilization is reported as 0 instead.
  out->LinkUtilization = linkByteRate > 0 ? out->TotalByteRate / linkByteRate * 100.0 : 0.0;
}

}  // namespace

// Answers from compile-time constants and needs no device. All three pointers are required, and
// nothing is written if one of them is null.
PLX_STATUS PlxPci_ApiVersion(uint8_t* major, uint8_t* minor, uint8_t* revision) {
  if (major == nullptr || minor == nullptr || revision == nullptr) return ApiNullParam;
  *major = PLX_SDK_VERSION_MAJOR;
  *minor = PLX_SDK_VERSION_MINOR;
  *revision = PLX_SDK_VERSION_REVISION;
  return ApiSuccess;
}

// Answers from the device key alone, without a request to the driver. ApiMode 1 has one fixed
// name, ApiMode 0 takes its name from the driver table by ApiIndex, and other modes are refused.
PLX_STATUS PlxPci_DriverProperties(PlxDeviceObject* device, PlxDriverProperties* properties) {
  if (device == nullptr || properties == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  // Cleared before the mode is looked at, so the error returns below leave an all-zero record with
  // an empty name.
  std::memset(properties, 0, sizeof(*properties));
  const char* name = nullptr;
  if (device->Key.ApiMode == 1) {
    name = "PlxI2cAardvark";
    properties->bIsServiceDriver = 1;
  } else if (device->Key.ApiMode == 0) {
    // ApiIndex is used as a table index on the next line, so it has to be below PLX_DRIVER_COUNT.
    if (device->Key.ApiIndex >= PLX_DRIVER_COUNT) return ApiInvalidDeviceInfo;
    name = PlxDriverNames[device->Key.ApiIndex];
    properties->bIsServiceDriver = std::strstr(name, "PlxSvc") != nullptr ? 1 : 0;
  } else {
    return ApiInvalidAccessType;
  }
  // A name longer than the field is cut off, and the field is terminated in either case.
  std::snprintf(properties->Name, sizeof(properties->Name), "%s", name);
  return ApiSuccess;
}

PLX_STATUS PlxPci_DriverScheduleRescan(PlxDeviceObject* device) {
  return ValuesRequest(device, PLX_IOCTL_DRIVER_SCHEDULE_RESCAN, false, 0);
}

// The outputs are set to 0 before the device is checked, so a closed device or a failed request
// leaves zeros and not the caller's old values. The chip type comes back in value 0 and the
// revision in byte 48.
PLX_STATUS PlxPci_ChipTypeGet(PlxDeviceObject* device, uint16_t* chipType, uint8_t* revision) {
  if (device == nullptr || chipType == nullptr || revision == nullptr) return ApiNullParam;
  *chipType = 0;
  *revision = 0;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_CHIP_TYPE_GET, true, &m, 0);
  if (s != ApiSuccess) return s;
  *chipType = static_cast<uint16_t>(m.value[0]);
  *revision = Byte48(m);
  // Later requests copy the key into their message, so they carry the chip type found here.
  device->Key.PlxChip = *chipType;
  device->Key.PlxRevision = *revision;
  return s;
}

PLX_STATUS PlxPci_ChipTypeSet(PlxDeviceObject* device, uint16_t chipType, uint8_t revision) {
  // A null or closed device comes back as an error status, so the device pointer below is followed
  // only after a successful request.
  const PLX_STATUS s = ValuesRequest(device, PLX_IOCTL_CHIP_TYPE_SET, true, chipType, revision);
  // Over I2C the path has put what it set (or detected, for type 0) into the key already.
  if (s == ApiSuccess && device->Key.ApiMode != 1) {
    device->Key.PlxChip = chipType;
    device->Key.PlxRevision = revision;
  }
  return s;
}

// Any failure past the null check, a closed device included, leaves a zeroed record with PortType
// 0xFF. A failed call can thus be told from a port whose type is 0.
PLX_STATUS PlxPci_GetPortProperties(PlxDeviceObject* device, PlxPortProperties* properties) {
  if (device == nullptr || properties == nullptr) return ApiNullParam;
  const PLX_STATUS s = ReadRecord(device, PLX_IOCTL_GET_PORT_PROPERTIES, true, properties);
  if (s != ApiSuccess) {
    std::memset(properties, 0, sizeof(*properties));
    properties->PortType = 0xFF;
  }
  return s;
}

PLX_STATUS PlxPci_PciBarProperties(PlxDeviceObject* device, uint8_t bar, PlxBarProperties* properties) {
  if (device == nullptr || properties == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  // A PCI header has six BARs, numbered 0 to 5.
  if (bar > 5) return ApiInvalidIndex;
  return ReadRecord(device, PLX_IOCTL_PCI_BAR_PROPERTIES, true, properties, bar);
}

// All ones is returned when the request can't be sent, but a register may hold that value too, so
// only the status tells the two apart. The status pointer may be null.
uint32_t PlxPci_PlxMappedRegisterRead(PlxDeviceObject* device, uint32_t offset, PLX_STATUS* status) {
  return ReadValueRequest(device, PLX_IOCTL_MAPPED_REGISTER_READ, offset, false, status);
}

PLX_STATUS PlxPci_PlxMappedRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value) {
  return WriteValueRequest(device, PLX_IOCTL_MAPPED_REGISTER_WRITE, offset, value);
}

// The record travels both ways: the driver gets the caller's fields, and on success the record is
// overwritten with the answer. The contiguous flag goes in value 0.
PLX_STATUS PlxPci_PhysicalMemoryAllocate(PlxDeviceObject* device, PlxPhysicalMemory* memory, uint8_t contiguous) {
  return ExchangeRecord(device, PLX_IOCTL_PHYSICAL_MEM_ALLOCATE, true, memory, contiguous);
}

// Unmaps the buffer first when the record still has a user address, and gives up without freeing
// if that fails. If the free itself fails after the unmap, the record keeps its buffer data with
// UserAddr 0, so a second call goes straight to the free.
PLX_STATUS PlxPci_PhysicalMemoryFree(PlxDeviceObject* device, PlxPhysicalMemory* memory) {
  if (device == nullptr || memory == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (memory->UserAddr != 0) {
    const PLX_STATUS s = PlxPci_PhysicalMemoryUnmap(device, memory);
    if (s != ApiSuccess) return s;
  }
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_PHYSICAL_MEM_FREE, true, &m, 0, 0, 0, memory, sizeof(*memory));
  // The cleared record no longer describes a buffer, so a later map or unmap with it is refused
  // with ApiInvalidData.
  if (s == ApiSuccess) std::memset(memory, 0, sizeof(*memory));
  return s;
}

// Needs a record that already describes a buffer, such as one filled by an allocation. On success
// the whole record is replaced by the driver's answer, which brings the user address.
PLX_STATUS PlxPci_PhysicalMemoryMap(PlxDeviceObject* device, PlxPhysicalMemory* memory) {
  if (device == nullptr || memory == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (!RecordDescribesBuffer(*memory)) return ApiInvalidData;
  return ExchangeRecord(device, PLX_IOCTL_PHYSICAL_MEM_MAP, true, memory);
}

// Only UserAddr is cleared on success. The physical address and size stay, so the same record can
// be mapped again or freed. A buffer that is not mapped gives ApiInvalidAddress.
PLX_STATUS PlxPci_PhysicalMemoryUnmap(PlxDeviceObject* device, PlxPhysicalMemory* memory) {
  if (device == nullptr || memory == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (!RecordDescribesBuffer(*memory)) return ApiInvalidData;
  if (memory->UserAddr == 0) return ApiInvalidAddress;
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_PHYSICAL_MEM_UNMAP, true, &m, 0, 0, 0, memory, sizeof(*memory));
  if (s == ApiSuccess) memory->UserAddr = 0;
  return s;
}

// On success the cached record is replaced as a whole, UserAddr included, and later map and unmap
// calls work from that copy.
PLX_STATUS PlxPci_CommonBufferProperties(PlxDeviceObject* device, PlxPhysicalMemory* memory) {
  const PLX_STATUS s = ReadRecord(device, PLX_IOCTL_COMMON_BUFFER_PROPERTIES, false, memory);
  if (s == ApiSuccess) CacheCommonBuffer(device, *memory);
  return s;
}

// Works from the record cached in the device object. If that describes no buffer, the driver is
// asked first; if it has no user address yet, the buffer is mapped and the result cached. The
// output is null after any failure past the pointer check.
PLX_STATUS PlxPci_CommonBufferMap(PlxDeviceObject* device, void** address) {
  if (device == nullptr || address == nullptr) return ApiNullParam;
  *address = nullptr;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxPhysicalMemory memory = CachedCommonBuffer(device);
  if (!RecordDescribesBuffer(memory)) {
    const PLX_STATUS s = PlxPci_CommonBufferProperties(device, &memory);
    if (s != ApiSuccess) return s;
  }
  if (memory.UserAddr == 0) {  // mapped once; later maps give the same address
    const PLX_STATUS s = PlxPci_PhysicalMemoryMap(device, &memory);
    if (s != ApiSuccess) return s;
    // Without this write-back the next call would map the buffer again, and
    // PlxPci_CommonBufferUnmap would find no address to release.
    CacheCommonBuffer(device, memory);
  }
  *address = reinterpret_cast<void*>(static_cast<uintptr_t>(memory.UserAddr));
  return ApiSuccess;
}

// The address to unmap comes from the cached record; the pointer passed in is never read, only set
// to null on success.
PLX_STATUS PlxPci_CommonBufferUnmap(PlxDeviceObject* device, void** address) {
  if (device == nullptr || address == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxPhysicalMemory memory = CachedCommonBuffer(device);
  if (memory.UserAddr == 0) return ApiInvalidAddress;
  const PLX_STATUS s = PlxPci_PhysicalMemoryUnmap(device, &memory);
  if (s != ApiSuccess) return s;
  // Stores the cleared UserAddr, so the next PlxPci_CommonBufferMap maps the buffer anew instead
  // of returning the old address.
  CacheCommonBuffer(device, memory);
  *address = nullptr;
  return ApiSuccess;
}

PLX_STATUS PlxPci_IoPortRead(PlxDeviceObject* device, uint64_t port, void* buffer, uint32_t byteCount,
                             int32_t accessType) {
  return IoPortAccess(PLX_IOCTL_IO_PORT_READ, device, port, buffer, byteCount, accessType);
}

PLX_STATUS PlxPci_IoPortWrite(PlxDeviceObject* device, uint64_t port, const void* buffer, uint32_t byteCount,
                              int32_t accessType) {
  return IoPortAccess(PLX_IOCTL_IO_PORT_WRITE, device, port, buffer, byteCount, accessType);
}

uint32_t PlxPci_VpdRead(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status) {
  return ReadValueRequest(device, PLX_IOCTL_VPD_READ, offset, false, status);
}

PLX_STATUS PlxPci_VpdWrite(PlxDeviceObject* device, uint16_t offset, uint32_t value) {
  return WriteValueRequest(device, PLX_IOCTL_VPD_WRITE, offset, value);
}

// Returns the low byte of value 0, or 0 when the request cannot be sent. Callers that need to tell
// a failure from a probe result of 0 must pass the status pointer.
uint8_t PlxPci_EepromProbe(PlxDeviceObject* device, PLX_STATUS* status) {
  const PLX_STATUS check = CheckDevice(device);
  if (check != 0) {
    if (status) *status = check;
    return 0;
  }
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_EEPROM_PROBE, true, &m, 0);
  if (status) *status = s;
  return static_cast<uint8_t>(m.value[0]);
}

PLX_STATUS PlxPci_EepromSetAddressWidth(PlxDeviceObject* device, uint8_t width) {
  return ValuesRequest(device, PLX_IOCTL_EEPROM_SET_ADDRESS_WIDTH, true, width);
}

// Both outputs read 0 unless the driver succeeds. The CRC comes back in value 0 and its status in
// byte 48.
PLX_STATUS PlxPci_EepromCrcGet(PlxDeviceObject* device, uint32_t* crc, uint8_t* crcStatus) {
  if (device == nullptr || crc == nullptr || crcStatus == nullptr) return ApiNullParam;
  *crc = 0;
  *crcStatus = 0;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_EEPROM_CRC_GET, true, &m, 0);
  if (s == ApiSuccess) {
    *crc = static_cast<uint32_t>(m.value[0]);
    *crcStatus = Byte48(m);
  }
  return s;
}

PLX_STATUS PlxPci_EepromCrcUpdate(PlxDeviceObject* device, uint32_t* crc, uint8_t updateEeprom) {
  if (device == nullptr || crc == nullptr) return ApiNullParam;
  *crc = 0;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  // The update flag travels in value 1; value 0 goes out as 0 and brings the CRC back.
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_EEPROM_CRC_UPDATE, true, &m, 0, updateEeprom);
  if (s == ApiSuccess) *crc = static_cast<uint32_t>(m.value[0]);
  return s;
}

// The output is 0xFFFF until a read succeeds. Since a stored word can have that value as well, the
// status decides.
PLX_STATUS PlxPci_Eeprom16ReadByOffset(PlxDeviceObject* device, uint16_t offset, uint16_t* value) {
  if (device == nullptr || value == nullptr) return ApiNullParam;
  *value = 0xFFFF;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  const PLX_STATUS s = SendValues(device, PLX_IOCTL_EEPROM_16_READ, true, &m, offset);
  if (s == ApiSuccess) *value = static_cast<uint16_t>(m.value[1]);
  return s;
}

PLX_STATUS PlxPci_Eeprom16WriteByOffset(PlxDeviceObject* device, uint16_t offset, uint16_t value) {
  return WriteValueRequest(device, PLX_IOCTL_EEPROM_16_WRITE, offset, value);
}

uint32_t PlxPci_MailboxRead(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status) {
  return ReadValueRequest(device, PLX_IOCTL_MAILBOX_READ, offset, false, status);
}

PLX_STATUS PlxPci_MailboxWrite(PlxDeviceObject* device, uint16_t offset, uint32_t value) {
  return WriteValueRequest(device, PLX_IOCTL_MAILBOX_WRITE, offset, value);
}

PLX_STATUS PlxPci_NotificationStatus(PlxDeviceObject* device, PlxNotifyObject* event, PlxInterruptSelect* interrupts) {
  if (device == nullptr || event == nullptr || interrupts == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  // The event's address is sent to the driver as a plain number, so an object without the valid
  // tag is stopped here.
  if (event->IsValidTag != PLX_TAG_VALID) return ApiFailed;
  return ReadRecord(device, PLX_IOCTL_NOTIFICATION_STATUS, false, interrupts, reinterpret_cast<uintptr_t>(event));
}

PLX_STATUS PlxPci_DmaGetProperties(PlxDeviceObject* device, uint8_t channel, PlxDmaChannelProperties* properties) {
  return ReadRecord(device, PLX_IOCTL_DMA_GET_PROPERTIES, false, properties, channel);
}

// Shares the completion wait with the user-buffer transfer; only the request number and the kind
// of record differ.
PLX_STATUS PlxPci_DmaTransferBlock(PlxDeviceObject* device, uint8_t channel, const PlxDmaTransferRecord* record,
                                   uint64_t timeoutMs) {
  return DmaTransferWithCompletion(PLX_IOCTL_DMA_TRANSFER_BLOCK, device, channel, record, timeoutMs);
}

PLX_STATUS PlxPci_PerformanceInitializeProperties(PlxDeviceObject* device, PlxPerfProperties* counters) {
  if (device == nullptr || counters == nullptr) return ApiNullParam;
  const PLX_STATUS s = ValuesRequest(device, PLX_IOCTL_PERF_INIT_PROPERTIES, true, reinterpret_cast<uintptr_t>(counters));
  // The tag is set only after the driver has accepted the request, so a failed call does not mark
  // the object as valid.
  if (s == ApiSuccess) counters->IsValidTag = PLX_TAG_VALID;
  return s;
}

PLX_STATUS PlxPci_PerformanceMonitorControl(PlxDeviceObject* device, uint32_t command) {
  return ValuesRequest(device, PLX_IOCTL_PERF_MONITOR_CONTROL, true, command);
}

PLX_STATUS PlxPci_PerformanceResetCounters(PlxDeviceObject* device, PlxPerfProperties* list, uint8_t count) {
  return CounterList(PLX_IOCTL_PERF_RESET_COUNTERS, device, list, count);
}

PLX_STATUS PlxPci_PerformanceGetCounters(PlxDeviceObject* device, PlxPerfProperties* list, uint8_t count) {
  return CounterList(PLX_IOCTL_PERF_GET_COUNTERS, device, list, count);
}

// Pure arithmetic on two readings already held in the object; no device is involved. elapsedMs
// must be the time between the previous and the current reading, and 0 is refused because the
// rates divide by it.
PLX_STATUS PlxPci_PerformanceCalcStatistics(const PlxPerfProperties* counters, PlxPerfStatistics* statistics,
                                            uint32_t elapsedMs) {
  if (counters == nullptr || statistics == nullptr) return ApiNullParam;
  if (elapsedMs == 0) return ApiInvalidData;
  // Capacity of one direction: width 4 at speed 2 gives 4 * 500e6 = 2e9 bytes per second. Each
  // direction is measured against this full figure.
  const double link = counters->LinkWidth * LaneByteRate(counters->LinkSpeed);
  DirectionFigures(counters->Ingress, counters->PrevIngress, link, elapsedMs, &statistics->Ingress);
  DirectionFigures(counters->Egress, counters->PrevEgress, link, elapsedMs, &statistics->Egress);
  return ApiSuccess;
}

PLX_STATUS PlxPci_MH_GetProperties(PlxDeviceObject* device, PlxMultiHostProperties* properties) {
  return ReadRecord(device, PLX_IOCTL_MH_GET_PROPERTIES, true, properties);
}

PLX_STATUS PlxPci_MH_MigrateDsPorts(PlxDeviceObject* device, uint16_t sourceSwitch, uint16_t destinationSwitch,
                                    uint32_t portMask, uint8_t resetSource) {
  // Both switch numbers share value 0, the source in the low 16 bits and the destination above it:
  // source 1 and destination 2 give 0x00020001.
  return ValuesRequest(device, PLX_IOCTL_MH_MIGRATE_DS_PORTS, true,
                       static_cast<uint32_t>(sourceSwitch) | static_cast<uint32_t>(destinationSwitch) << 16, portMask,
                       resetSource);
}

// Formats one line and appends it to the log, opening and closing the file on each call. Failures
// are dropped silently, since the function returns nothing.
void PlxApiDebugLog(const char* format, ...) {
  if (format == nullptr) return;
  // Room for PLX_DEBUG_LINE_MAX characters, an added newline and one spare byte. The newline may
  // overwrite the terminator, which is fine because write gets an explicit length.
  char line[PLX_DEBUG_LINE_MAX + 2];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, PLX_DEBUG_LINE_MAX + 1, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, so a longer message must be capped
  // at what the buffer really holds.
  size_t length = static_cast<size_t>(n) < PLX_DEBUG_LINE_MAX ? static_cast<size_t>(n) : PLX_DEBUG_LINE_MAX;
  // The test for length 0 comes first so that line[-1] is never read; an empty message becomes a
  // blank line.
  if (length == 0 || line[length - 1] != '\n') line[length++] = '\n';
  // Opened as "a+" would, but only as a regular file of the current
  // directory: a link of that name is not followed, and neither a FIFO nor a
  // device takes the line.
  const int fd = open("PlxApi.Log", O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st {};
  // The check is made on the open descriptor, so it applies to the very file that gets the line.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t done = 0;
    // write may take only part of the line, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and any other error ends the line early.
    while (done < length) {
      const ssize_t w = write(fd, line + done, length - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
  close(fd);
}
