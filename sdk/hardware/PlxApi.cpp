// PLX API layer: kernel-driver path (see PlxApi.h).
#include "sdk/hardware/PlxApi.h"

#include <cstdio>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/hardware/PlxApiInternal.h"

using namespace plxapi;

// Turns each device operation into a request message for the kernel driver or, when the key has
// ApiMode 1, for the I2C dispatcher. A caller finds a device key, opens it into a device object,
// issues requests on that object and closes it. Requests generally check the pointers, then the
// device's valid tag, then clear and fill a message whose reply arrives in the same memory. A
// row's position in this table is stored in the key as ApiIndex, so finding and opening depend on
// the same order. The device object also carries the BAR mappings and their reference counts.
const char* const PlxDriverNames[PLX_DRIVER_COUNT + 1] = {
    "QM8K",   "QM1KPLAY", "QM1KIO", "RK310",  "QM8KPRO", "QM3KIO",  "RK320",   "QM4KIO",
    "QM4KPLAY", "QM4KCG", "QM4KASI", "QM4600", "QM4700", "QM4710",  "QM4800",  "QM4810",
    "QM4322", "Plx9030",  "Plx9054", "Plx8311", "PlxDma", "PlxSvc", "0",
};

namespace {

// The range tests come first, so a bad index never reaches the table. A leading '0' marks the end,
// so no driver name may start with that character.
bool IsEndOfTable(int row) { return row < 0 || row > PLX_DRIVER_COUNT || PlxDriverNames[row][0] == '0'; }

// Shared by the read and the write, which differ only in the request number n. The message carries
// the buffer's address, not its contents, so for a read the caller's memory is filled in spite of
// the const here.
PLX_STATUS BarSpaceAccess(unsigned n, PlxDeviceObject* device, uint8_t bar, uint32_t offset, const void* buffer,
                          uint32_t byteCount, int32_t accessType, uint8_t flag) {
  if (device == nullptr || buffer == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (bar > 5) return ApiInvalidIndex;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = bar;
  m.value[1] = SignExtend(accessType);
  m.value[2] = flag;
  PutU64(&m, PLX_MSG_BUFFER, reinterpret_cast<uintptr_t>(buffer));
  PutU32(&m, PLX_MSG_LOCAL_ADDR, offset);
  PutU32(&m, PLX_MSG_BYTE_COUNT, byteCount);
  return Send(device, n, &m, false);
}

// The selection is copied whole into the message's u area, the same place
// PlxPci_NotificationRegisterFor puts it, so the structure must fit there.
PLX_STATUS InterruptRequest(unsigned n, PlxDeviceObject* device, const PlxInterruptSelect* select) {
  if (device == nullptr || select == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  std::memcpy(m.u, select, sizeof(*select));
  return Send(device, n, &m, false);
}

PLX_STATUS ChannelRequest(unsigned n, PlxDeviceObject* device, uint8_t channel) {
  if (device == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = channel;
  return Send(device, n, &m, false);
}

}  // namespace

// Fails instead of returning a shortened path: snprintf reports the length it needed, so a result
// equal to or above size means the text was cut.
bool PlxBuildDevicePath(int driverIndex, int instance, char* path, size_t size) {
  if (path == nullptr || size == 0 || IsEndOfTable(driverIndex)) return false;
  const char* name = PlxDriverNames[driverIndex];
  int n;
  // The service driver's device name has no instance suffix, so the instance argument has no
  // effect on it. The other drivers end in a suffix such as -2 for instance 2.
  if (std::strstr(name, "PlxSvc") != nullptr) {
    n = std::snprintf(path, size, "\\\\.\\%s_v%d%d%d", name, PLX_SDK_VERSION_MAJOR, PLX_SDK_VERSION_MINOR,
                      PLX_SDK_VERSION_REVISION);
  } else {
    n = std::snprintf(path, size, "\\\\.\\%s_v%d%d%d-%d", name, PLX_SDK_VERSION_MAJOR, PLX_SDK_VERSION_MINOR,
                      PLX_SDK_VERSION_REVISION, instance);
  }
  return n > 0 && static_cast<size_t>(n) < size;
}

// Value initialisation zeroes the whole record, so only bytes 8 and 10 differ from zero.
PlxDmaChannelProperties PlxDefaultDmaChannelProperties() {
  PlxDmaChannelProperties p{};
  p.bytes[8] = 0x07;
  p.bytes[10] = 0x02;
  return p;
}

// The handle is set to INVALID_HANDLE_VALUE before the path is built, so a caller finds a
// recognisable value there even when the driver index is out of range.
bool PlxDriverOpen(HANDLE* handle, int driverIndex, int instance) {
  if (handle == nullptr) return false;
  *handle = INVALID_HANDLE_VALUE;
  char path[64];
  if (!PlxBuildDevicePath(driverIndex, instance, path, sizeof(path))) return false;
  *handle = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  return *handle != INVALID_HANDLE_VALUE && *handle != nullptr;
}

// There is no return value: the outcome is read from the message's ReturnCode. One buffer serves
// as input and output, so the reply overwrites the request.
void PlxIoMessage(PlxDeviceObject* device, DWORD code, PlxRequestMessage* message) {
  if (device == nullptr || message == nullptr) return;
  if (device->Key.ApiMode == 0) {
    DWORD returned = 0;
    DeviceIoControl(device->hDevice, code, message, sizeof(*message), message, sizeof(*message), &returned, nullptr);
  } else if (device->Key.ApiMode == 1 && code >= PlxIoctlCode(0) && (code - PlxIoctlCode(0)) % 4 == 0) {
    // Control codes lie 4 apart, so a code 12 above PlxIoctlCode(0) is request number 3. Codes
    // below the base or off this step are dropped by the condition above.
    PlxI2cDispatch(device, (code - PlxIoctlCode(0)) / 4, message);
  }
  // Any other mode sends nothing.
}

// The index counts matching devices across all drivers in table order, not within one driver. The
// caller's key is the search pattern and is overwritten only on success, so each driver is asked
// with the same pattern.
PLX_STATUS PlxPci_DeviceFind(PlxDeviceKey* key, uint16_t index) {
  if (key == nullptr) return ApiNullParam;
  bool anyOpened = false;
  uint32_t counted = 0;
  for (int row = 0; !IsEndOfTable(row); ++row) {
    PlxDeviceObject temp;
    // Clearing the object also sets ApiMode to 0, which makes PlxIoMessage take the kernel-driver
    // path.
    std::memset(&temp, 0, sizeof(temp));
    if (!PlxDriverOpen(&temp.hDevice, row, 0)) continue;
    anyOpened = true;
    PlxRequestMessage m;
    ClearMessage(&m);
    m.Key = *key;
    // Each driver gets the index that remains after the earlier drivers' matches. For index 3, if
    // the first driver reports 2 matches, the next one is asked for index 1.
    m.value[0] = SignExtend(static_cast<int32_t>(index) - static_cast<int32_t>(counted));
    PlxIoMessage(&temp, PlxIoctlCode(PLX_IOCTL_DEVICE_FIND), &m);
    CloseHandle(temp.hDevice);
    if (m.ReturnCode == ApiSuccess) {
      *key = m.Key;
      // PlxPci_DeviceOpen uses this row to build the path of the driver that owns the device.
      key->ApiIndex = static_cast<uint8_t>(row);
      key->ApiMode = 0;
      key->IsValidTag = PLX_TAG_VALID;
      return ApiSuccess;
    }
    // A driver that did not hold the requested device leaves its number of matches in value[0];
    // only the low byte is counted.
    counted += static_cast<uint8_t>(m.value[0] & 0xFF);
  }
  // Tells "no driver could be opened" apart from "drivers answered, but none had the device".
  return anyOpened ? ApiInvalidDeviceInfo : ApiNoActiveDriver;
}

// Mode 0 searches the kernel drivers and ignores properties, while mode 1 searches over I2C and
// needs them. Mode 2 is recognised but unsupported; other values are invalid.
PLX_STATUS PlxPci_DeviceFindEx(PlxDeviceKey* key, uint16_t index, int mode, const PlxModeProperties* properties) {
  if (key == nullptr) return ApiNullParam;
  switch (mode) {
    case 0:
      return PlxPci_DeviceFind(key, index);
    case 1:
      return properties == nullptr ? ApiNullParam : PlxI2cDeviceFind(key, index, properties);
    case 2:
      return ApiUnsupportedFunction;
    default:
      return ApiInvalidAccessType;
  }
}

PLX_STATUS PlxPci_DeviceOpen(PlxDeviceKey* key, PlxDeviceObject* device) {
  if (key == nullptr || device == nullptr) return ApiNullParam;
  // An object that is still open is refused, because the memset below would lose its handle. The
  // tag is read before anything is written, so a new object must be zeroed before its first open.
  if (device->IsValidTag == PLX_TAG_VALID) return ApiInvalidDeviceInfo;
  std::memset(device, 0, sizeof(*device));
  device->IsValidTag = PLX_TAG_INVALID;
  device->hDevice = INVALID_HANDLE_VALUE;
  device->Key = *key;
  // A key without the valid tag is taken as a search pattern and its first match is opened. The
  // result goes into device->Key, and the caller's key stays as it was.
  if (device->Key.IsValidTag != PLX_TAG_VALID) {
    PLX_STATUS s = PlxPci_DeviceFind(&device->Key, 0);
    if (s != ApiSuccess) return s;
  } else if (device->Key.ApiMode == 1) {
    return PlxI2cDeviceOpen(device);
  }
  if (!PlxDriverOpen(&device->hDevice, device->Key.ApiIndex, device->Key.DeviceNumber)) {
    device->hDevice = INVALID_HANDLE_VALUE;
    return ApiInvalidDeviceInfo;
  }
  // The tag has to be set before the version query, since PlxPci_DriverVersion rejects an untagged
  // device. A mismatch takes it back.
  device->IsValidTag = PLX_TAG_VALID;
  uint8_t major = 0, minor = 0, revision = 0;
  PlxPci_DriverVersion(device, &major, &minor, &revision);
  // All three parts must be equal; a newer driver is refused just like an older one.
  if (major != PLX_SDK_VERSION_MAJOR || minor != PLX_SDK_VERSION_MINOR || revision != PLX_SDK_VERSION_REVISION) {
    CloseHandle(device->hDevice);
    device->hDevice = INVALID_HANDLE_VALUE;
    device->IsValidTag = PLX_TAG_INVALID;
    return ApiInvalidDriverVersion;
  }
  return ApiSuccess;
}

PLX_STATUS PlxPci_DeviceClose(PlxDeviceObject* device) {
  if (device == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PLX_STATUS status = ApiSuccess;
  if (device->Key.ApiMode == 1) {
    status = PlxI2cDeviceClose(device);
  } else if (device->Key.ApiMode == 0 && device->hDevice != INVALID_HANDLE_VALUE && device->hDevice != nullptr) {
    CloseHandle(device->hDevice);
  }
  // The object is invalidated whatever the I2C close returned, so a second close gets
  // ApiInvalidDeviceInfo.
  device->hDevice = INVALID_HANDLE_VALUE;
  device->IsValidTag = PLX_TAG_INVALID;
  // With its tag cleared, this key makes a later PlxPci_DeviceOpen search again instead of going
  // straight to the stored driver and device number.
  device->Key.IsValidTag = PLX_TAG_INVALID;
  return status;
}

// The driver packs the version into one value: 0x00070B02 unpacks to major 7, minor 11, revision
// 2. The outputs are zeroed first, so an invalid device reads as 0.0.0.
PLX_STATUS PlxPci_DriverVersion(PlxDeviceObject* device, uint8_t* major, uint8_t* minor, uint8_t* revision) {
  if (device == nullptr || major == nullptr || minor == nullptr || revision == nullptr) return ApiNullParam;
  *major = *minor = *revision = 0;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  PLX_STATUS s = Send(device, PLX_IOCTL_DRIVER_VERSION, &m, false);
  *major = static_cast<uint8_t>((m.value[0] >> 16) & 0xFF);
  *minor = static_cast<uint8_t>((m.value[0] >> 8) & 0xFF);
  *revision = static_cast<uint8_t>(m.value[0] & 0xFF);
  return s;
}

PLX_STATUS PlxPci_DeviceReset(PlxDeviceObject* device) {
  if (device == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  return Send(device, PLX_IOCTL_DEVICE_RESET, &m, true);
}

namespace {
// Opens the first device of the first driver that has one, for the
// by-location configuration requests.
PLX_STATUS OpenAnyDevice(PlxDeviceObject* temp) {
  PlxDeviceKey key;
  // All-ones fields name no particular device, and the cleared tag makes PlxPci_DeviceOpen search
  // instead of treating the key as a found one.
  std::memset(&key, 0xFF, sizeof(key));
  key.IsValidTag = 0;
  // The valid-tag test in PlxPci_DeviceOpen reads this object, so it cannot be left uninitialised.
  std::memset(temp, 0, sizeof(*temp));
  return PlxPci_DeviceOpen(&key, temp);
}

// Addresses the request to a location of the caller's choice, which need not be the device that
// was opened to reach the driver. The remaining key fields stay all ones.
void LocationKey(PlxRequestMessage* m, uint8_t bus, uint8_t slot, uint8_t function) {
  std::memset(&m->Key, 0xFF, sizeof(m->Key));
  m->Key.bus = bus;
  m->Key.slot = slot;
  m->Key.function = function;
}
}  // namespace

// Each call finds, opens, version-checks and closes a temporary device, so
// PlxPci_PciRegisterReadFast is the cheaper choice when the device is already open.
uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, PLX_STATUS* status) {
  PlxDeviceObject temp;
  PLX_STATUS s = OpenAnyDevice(&temp);
  if (s != ApiSuccess) {
    if (status) *status = s;
    return 0xFFFFFFFFu;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  LocationKey(&m, bus, slot, function);
  m.value[0] = offset;
  // Preset to all ones, the value a PCI read of an absent device gives, so an unanswered request
  // returns the same as the failure path above.
  m.value[1] = 0xFFFFFFFFu;
  PlxIoMessage(&temp, PlxIoctlCode(PLX_IOCTL_PCI_REG_READ), &m);
  if (status) *status = m.ReturnCode;
  PlxPci_DeviceClose(&temp);
  return static_cast<uint32_t>(m.value[1]);
}

PLX_STATUS PlxPci_PciRegisterWrite(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, uint32_t value) {
  PlxDeviceObject temp;
  PLX_STATUS s = OpenAnyDevice(&temp);
  if (s != ApiSuccess) return s;
  PlxRequestMessage m;
  ClearMessage(&m);
  LocationKey(&m, bus, slot, function);
  m.value[0] = offset;
  m.value[1] = value;
  PlxIoMessage(&temp, PlxIoctlCode(PLX_IOCTL_PCI_REG_WRITE), &m);
  PlxPci_DeviceClose(&temp);
  return m.ReturnCode;
}

// Reads from the device that is already open, so it takes no bus, slot or function.
uint32_t PlxPci_PciRegisterReadFast(PlxDeviceObject* device, uint16_t offset, PLX_STATUS* status) {
  return ReadValueRequest(device, PLX_IOCTL_PCI_REG_READ_FAST, offset, true, status);
}

PLX_STATUS PlxPci_PciRegisterWriteFast(PlxDeviceObject* device, uint16_t offset, uint32_t value) {
  return WriteValueRequest(device, PLX_IOCTL_PCI_REG_WRITE_FAST, offset, value);
}

uint32_t PlxPci_PlxRegisterRead(PlxDeviceObject* device, uint32_t offset, PLX_STATUS* status) {
  return ReadValueRequest(device, PLX_IOCTL_REGISTER_READ, offset, false, status);
}

PLX_STATUS PlxPci_PlxRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value) {
  return WriteValueRequest(device, PLX_IOCTL_REGISTER_WRITE, offset, value);
}

PLX_STATUS PlxPci_PciBarMap(PlxDeviceObject* device, uint8_t bar, void** address) {
  if (device == nullptr || address == nullptr) return ApiNullParam;
  *address = nullptr;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (bar > 5) return ApiInvalidIndex;
  // A BAR is mapped once per device object. Further calls return the same address and raise the
  // count, so each successful map needs its own unmap.
  if (device->PciBarVa[bar] != 0) {
    *address = reinterpret_cast<void*>(static_cast<uintptr_t>(device->PciBarVa[bar]));
    device->BarMapRef[bar]++;
    return ApiSuccess;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = bar;
  PLX_STATUS s = Send(device, PLX_IOCTL_PCI_BAR_MAP, &m, true);
  // A success status with a null address still counts as a failure, since zero in PciBarVa means
  // "not mapped".
  if (s != ApiSuccess || m.value[1] == 0) {
    device->PciBarVa[bar] = 0;
    device->BarMapRef[bar] = 0;
    return s == ApiSuccess ? ApiInsufficientResources : s;
  }
  // The full 64-bit process address is kept (this process is 64-bit).
  device->PciBarVa[bar] = m.value[1];
  device->BarMapRef[bar] = 1;
  *address = reinterpret_cast<void*>(static_cast<uintptr_t>(m.value[1]));
  return ApiSuccess;
}

// After two maps of one BAR the count is 2: the first unmap lowers it to 1 and only clears the
// caller's pointer, the second sends the unmap request.
PLX_STATUS PlxPci_PciBarUnmap(PlxDeviceObject* device, void** address) {
  if (device == nullptr || address == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (*address == nullptr) return ApiInvalidAddress;
  uint64_t va = reinterpret_cast<uintptr_t>(*address);
  for (uint8_t bar = 0; bar < 6; ++bar) {
    // The BAR is identified by its base address, so the caller must pass exactly what
    // PlxPci_PciBarMap returned, not an address inside the window.
    if (device->PciBarVa[bar] != va) continue;
    // The test keeps the count from wrapping below zero when an unmap is repeated after the driver
    // refused it.
    if (device->BarMapRef[bar] > 0) device->BarMapRef[bar]--;
    if (device->BarMapRef[bar] > 0) {
      *address = nullptr;
      return ApiSuccess;
    }
    PlxRequestMessage m;
    ClearMessage(&m);
    m.value[0] = bar;
    m.value[1] = va;
    // Any driver error becomes ApiInvalidAddress. The recorded address and the caller's pointer
    // are kept, so the call can be repeated.
    if (Send(device, PLX_IOCTL_PCI_BAR_UNMAP, &m, true) != ApiSuccess) return ApiInvalidAddress;
    device->PciBarVa[bar] = 0;
    *address = nullptr;
    return ApiSuccess;
  }
  return ApiInvalidAddress;
}

PLX_STATUS PlxPci_PciBarSpaceRead(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                  uint32_t byteCount, int32_t accessType, uint8_t flag) {
  return BarSpaceAccess(PLX_IOCTL_PCI_BAR_SPACE_READ, device, bar, offset, buffer, byteCount, accessType, flag);
}

PLX_STATUS PlxPci_PciBarSpaceWrite(PlxDeviceObject* device, uint8_t bar, uint32_t offset, const void* buffer,
                                   uint32_t byteCount, int32_t accessType, uint8_t flag) {
  return BarSpaceAccess(PLX_IOCTL_PCI_BAR_SPACE_WRITE, device, bar, offset, buffer, byteCount, accessType, flag);
}

// Zero can mean "no EEPROM" or a failed request, so a caller that needs the difference must pass
// status.
uint32_t PlxPci_EepromPresent(PlxDeviceObject* device, PLX_STATUS* status) {
  if (!DeviceValid(device)) {
    if (status) *status = device ? ApiInvalidDeviceInfo : ApiNullParam;
    return 0;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = 0;
  PLX_STATUS s = Send(device, PLX_IOCTL_EEPROM_PRESENT, &m, true);
  if (status) *status = s;
  return static_cast<uint32_t>(m.value[0]);
}

// On failure the output is all ones; it is left alone only when a pointer argument is null.
PLX_STATUS PlxPci_EepromReadByOffset_16(PlxDeviceObject* device, uint16_t offset, uint32_t* value) {
  if (device == nullptr || value == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) {
    *value = 0xFFFFFFFFu;
    return ApiInvalidDeviceInfo;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = offset;
  PLX_STATUS s = Send(device, PLX_IOCTL_EEPROM_READ_BY_OFFSET_16, &m, true);
  *value = s == ApiSuccess ? static_cast<uint32_t>(m.value[1]) : 0xFFFFFFFFu;
  return s;
}

PLX_STATUS PlxPci_EepromWriteByOffset_16(PlxDeviceObject* device, uint16_t offset, uint16_t value) {
  if (device == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = offset;
  m.value[1] = value;
  return Send(device, PLX_IOCTL_EEPROM_WRITE_BY_OFFSET_16, &m, true);
}

PLX_STATUS PlxPci_InterruptEnable(PlxDeviceObject* device, const PlxInterruptSelect* select) {
  return InterruptRequest(PLX_IOCTL_INTR_ENABLE, device, select);
}

PLX_STATUS PlxPci_InterruptDisable(PlxDeviceObject* device, const PlxInterruptSelect* select) {
  return InterruptRequest(PLX_IOCTL_INTR_DISABLE, device, select);
}

PLX_STATUS PlxPci_NotificationRegisterFor(PlxDeviceObject* device, const PlxInterruptSelect* select,
                                          PlxNotifyObject* event) {
  if (device == nullptr || select == nullptr || event == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  // A manual-reset event, initially unsignalled: an interrupt that arrives before the wait stays
  // recorded until PlxPci_NotificationWait resets it.
  HANDLE h = CreateEvent(nullptr, TRUE, FALSE, static_cast<LPCWSTR>(nullptr));
  if (h == nullptr) return ApiWaitCanceled;
  // Stored before the request goes out, because the driver is handed the address of this object.
  event->hEvent = reinterpret_cast<uintptr_t>(h);
  PlxRequestMessage m;
  ClearMessage(&m);
  // The object's address is sent here and again on cancel, so the object must not move or go out
  // of scope while registered.
  m.value[0] = reinterpret_cast<uintptr_t>(event);
  std::memcpy(m.u, select, sizeof(*select));
  PLX_STATUS s = Send(device, PLX_IOCTL_NOTIFICATION_REGISTER_FOR, &m, false);
  if (s == ApiSuccess) {
    // Set only after the driver accepted; waiting and cancelling both refuse an object without
    // this tag.
    event->IsValidTag = PLX_TAG_VALID;
  } else {
    CloseHandle(h);
    event->hEvent = 0;
  }
  return s;
}

PLX_STATUS PlxPci_NotificationWait(PlxDeviceObject* device, PlxNotifyObject* event, uint64_t timeoutMs) {
  if (device == nullptr || event == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (event->IsValidTag != PLX_TAG_VALID) return ApiFailed;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->hEvent));
  // Only the low 32 bits count: 0 polls, 0xFFFFFFFF waits without limit, and 0x100000000 becomes 0
  // and so also polls.
  DWORD r = WaitForSingleObject(h, static_cast<DWORD>(timeoutMs & 0xFFFFFFFFu));
  switch (r) {
    case WAIT_OBJECT_0:
      // Without this reset the next wait would return at once for the same interrupt. Several
      // interrupts before the reset count as one.
      ResetEvent(h);
      return ApiSuccess;
    case WAIT_TIMEOUT:
      return ApiWaitTimeout;
    case WAIT_ABANDONED:
      return ApiWaitAbandoned;
    case WAIT_FAILED:
      return GetLastError() == ERROR_INVALID_HANDLE ? ApiInvalidHandle : ApiFailed;
    default:
      return ApiFailed;
  }
}

PLX_STATUS PlxPci_NotificationCancel(PlxDeviceObject* device, PlxNotifyObject* event) {
  if (device == nullptr || event == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  if (event->IsValidTag != PLX_TAG_VALID) return ApiFailed;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = reinterpret_cast<uintptr_t>(event);
  PLX_STATUS s = Send(device, PLX_IOCTL_NOTIFICATION_CANCEL, &m, false);
  // The event is closed only after the driver has let go of it. On failure the handle and tag
  // stay, so the cancel can be tried again.
  if (s == ApiSuccess) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->hEvent)));
    event->hEvent = 0;
    event->IsValidTag = PLX_TAG_INVALID;
  }
  return s;
}

// Null properties leave the channel's settings untouched. An error from the second step comes back
// with the channel already opened, so the caller still has to close it.
PLX_STATUS PlxPci_DmaChannelOpen(PlxDeviceObject* device, uint8_t channel, const PlxDmaChannelProperties* properties) {
  PLX_STATUS s = ChannelRequest(PLX_IOCTL_DMA_CHANNEL_OPEN, device, channel);
  if (s != ApiSuccess || properties == nullptr) return s;
  return PlxPci_DmaSetProperties(device, channel, properties);
}

PLX_STATUS PlxPci_DmaSetProperties(PlxDeviceObject* device, uint8_t channel, const PlxDmaChannelProperties* properties) {
  if (device == nullptr || properties == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = channel;
  std::memcpy(m.u, properties, sizeof(*properties));
  return Send(device, PLX_IOCTL_DMA_SET_PROPERTIES, &m, false);
}

PLX_STATUS PlxPci_DmaControl(PlxDeviceObject* device, uint8_t channel, int32_t command) {
  if (device == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = channel;
  m.value[1] = SignExtend(command);
  return Send(device, PLX_IOCTL_DMA_CONTROL, &m, false);
}

PLX_STATUS PlxPci_DmaStatus(PlxDeviceObject* device, uint8_t channel) {
  return ChannelRequest(PLX_IOCTL_DMA_STATUS, device, channel);
}

PLX_STATUS PlxPci_DmaChannelClose(PlxDeviceObject* device, uint8_t channel) {
  return ChannelRequest(PLX_IOCTL_DMA_CHANNEL_CLOSE, device, channel);
}

PLX_STATUS PlxPci_DmaTransferUserBuffer(PlxDeviceObject* device, uint8_t channel, const PlxDmaTransferRecord* record,
                                        uint64_t timeoutMs) {
  return DmaTransferWithCompletion(PLX_IOCTL_DMA_TRANSFER_USER_BUFFER, device, channel, record, timeoutMs);
}

// With a zero time-out this only starts the transfer, and the caller watches for completion
// through a notification of its own. Otherwise it registers a one-time notification, starts the
// transfer, waits and cancels the notification.
PLX_STATUS plxapi::DmaTransferWithCompletion(unsigned n, PlxDeviceObject* device, uint8_t channel,
                                             const PlxDmaTransferRecord* record, uint64_t timeoutMs) {
  if (device == nullptr || record == nullptr) return ApiNullParam;
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxNotifyObject once;
  std::memset(&once, 0, sizeof(once));
  bool registered = false;
  if (timeoutMs != 0) {
    // Checked only when waiting, because the channel number then selects the DMA-done interrupt
    // bit.
    if (channel > 3) return ApiDmaChannelInvalid;
    PlxInterruptSelect select{0, PlxIntrDmaDone(channel), 0};
    // Registration comes before the transfer request, so a transfer that finishes very quickly
    // still leaves its event signalled for the wait.
    registered = PlxPci_NotificationRegisterFor(device, &select, &once) == ApiSuccess;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = channel;
  std::memcpy(m.u, record, sizeof(*record));
  PLX_STATUS s = Send(device, n, &m, false);
  if (timeoutMs == 0) return s;
  if (s == ApiSuccess) {
    PLX_STATUS w = PlxPci_NotificationWait(device, &once, timeoutMs);
    // A time-out keeps its own status so that callers can recognise it; other wait errors are
    // reported as ApiFailed.
    if (w == ApiWaitTimeout) {
      s = ApiWaitTimeout;
    } else if (w != ApiSuccess) {
      s = ApiFailed;
    }
  }
  // The notification object is on this stack frame and the driver holds its address, so it is
  // cancelled on the failure and time-out paths too.
  if (registered) PlxPci_NotificationCancel(device, &once);
  return s;
}

// Stores the word through the mapped window first, then sends the driver the same address and
// value. The volatile access keeps the compiler from dropping or merging the store.
PLX_STATUS PlxPci_MappedBarWrite32(PlxDeviceObject* device, void* address, uint32_t value) {
  if (device == nullptr || address == nullptr) return ApiNullParam;
  *static_cast<volatile uint32_t*>(address) = value;
  // By this point the store has been made, so ApiInvalidDeviceInfo means the driver was not told,
  // not that memory is unchanged.
  if (!DeviceValid(device)) return ApiInvalidDeviceInfo;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = reinterpret_cast<uintptr_t>(address);
  m.value[1] = value;
  return Send(device, PLX_IOCTL_MAPPED_WRITE_NOTIFY, &m, false);
}
