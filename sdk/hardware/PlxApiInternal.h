// PLX API layer: the message helpers its sources share (internal).
#pragma once

#include <cstring>

#include "sdk/hardware/PlxApi.h"

namespace plxapi {

inline void ClearMessage(PlxRequestMessage* m) { std::memset(m, 0, sizeof(*m)); }

inline uint8_t* MessageBytes(PlxRequestMessage* m) { return reinterpret_cast<uint8_t*>(m); }
inline void PutU64(PlxRequestMessage* m, size_t offset, uint64_t v) { std::memcpy(MessageBytes(m) + offset, &v, 8); }
inline void PutU32(PlxRequestMessage* m, size_t offset, uint32_t v) { std::memcpy(MessageBytes(m) + offset, &v, 4); }
// The byte at offset 48 (the low byte of value 1), where some answers put a second result.
inline uint8_t Byte48(const PlxRequestMessage& m) { return reinterpret_cast<const uint8_t*>(&m)[48]; }
inline void SetByte48(PlxRequestMessage* m, uint8_t b) { MessageBytes(m)[48] = b; }

inline bool DeviceValid(const PlxDeviceObject* device) {
  return device != nullptr && device->IsValidTag == PLX_TAG_VALID;
}

// The status of an operation that needs an open device: 514 without one,
// 518 when it is not open, else 0 (go on).
inline PLX_STATUS CheckDevice(const PlxDeviceObject* device) {
  if (device == nullptr) return ApiNullParam;
  return DeviceValid(device) ? PLX_STATUS{0} : PLX_STATUS{ApiInvalidDeviceInfo};
}

// Sends operation n with the device's key copied in (when withKey) and
// returns the driver's status.
inline PLX_STATUS Send(PlxDeviceObject* device, unsigned n, PlxRequestMessage* m, bool withKey) {
  if (withKey) m->Key = device->Key;
  PlxIoMessage(device, PlxIoctlCode(n), m);
  return m->ReturnCode;
}

inline uint64_t SignExtend(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// A register read of an opened device: offset in value 0, the value comes
// back in value 1 (all ones when the request cannot be sent).
inline uint32_t ReadValueRequest(PlxDeviceObject* device, unsigned n, uint32_t offset, bool presetAllOnes,
                                 PLX_STATUS* status) {
  if (!DeviceValid(device)) {
    if (status) *status = device ? ApiInvalidDeviceInfo : ApiNullParam;
    return 0xFFFFFFFFu;
  }
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = offset;
  if (presetAllOnes) m.value[1] = 0xFFFFFFFFu;
  PLX_STATUS s = Send(device, n, &m, true);
  if (status) *status = s;
  return static_cast<uint32_t>(m.value[1]);
}

// A register write of an opened device: offset in value 0, the value in value 1.
inline PLX_STATUS WriteValueRequest(PlxDeviceObject* device, unsigned n, uint32_t offset, uint32_t value) {
  if (PLX_STATUS s = CheckDevice(device)) return s;
  PlxRequestMessage m;
  ClearMessage(&m);
  m.value[0] = offset;
  m.value[1] = value;
  return Send(device, n, &m, true);
}

// A DMA transfer (request 53 or 54) with the completion wait of the
// user-buffer transfer.
PLX_STATUS DmaTransferWithCompletion(unsigned n, PlxDeviceObject* device, uint8_t channel,
                                     const PlxDmaTransferRecord* record, uint64_t timeoutMs);

}  // namespace plxapi
