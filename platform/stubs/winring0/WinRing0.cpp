// Stand-in for the WinRing0 port-I/O library, exported by ordinal
// (qm_ordinal_<n>):
//   7  initialise (fails while the simulated card says so)
//   8  release
//   87 (vendor, device, index): configuration address bus << 8 | device << 3 |
//      function of the index-th matching device, or 0xFFFFFFFF
//   83 (address, register): 16-bit configuration word
//   86 (address, register, value): writes a 16-bit word (logged)
// The devices are the simulated machine's PEX 8111 bridges (vendor 0x10B5,
// device 0x8111).
#include <cstdint>

#include "platform/card/SimState.h"

namespace {

using qmcard::detail::Pex8111Raw;
using qmcard::detail::SegmentLock;
using qmcard::detail::SystemState;

constexpr uint16_t kVendor = 0x10B5;
constexpr uint16_t kDevice = 0x8111;

uint32_t AddressOf(const Pex8111Raw& p) {
  return static_cast<uint32_t>(p.bus) << 8 | static_cast<uint32_t>(p.slot & 0x1F) << 3 | (p.function & 7);
}

Pex8111Raw* Find(SystemState* s, uint32_t address) {
  for (uint32_t i = 0; i < s->pexCount; ++i) {
    if (AddressOf(s->pex[i]) == address) return &s->pex[i];
  }
  return nullptr;
}

}  // namespace

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

QM_EXPORT int qm_ordinal_7() { return qmcard::WinRing0InitFails() ? 0 : 1; }

QM_EXPORT void qm_ordinal_8() {}

QM_EXPORT uint32_t qm_ordinal_87(uint16_t vendorId, uint16_t deviceId, uint8_t index) {
  qmcard::detail::SystemRef s = qmcard::detail::System();
  if (s == nullptr || vendorId != kVendor || deviceId != kDevice) return 0xFFFFFFFFu;
  SegmentLock lock(&s->header);
  if (index >= s->pexCount) return 0xFFFFFFFFu;
  return AddressOf(s->pex[index]);
}

QM_EXPORT uint16_t qm_ordinal_83(uint32_t address, uint8_t reg) {
  qmcard::detail::SystemRef s = qmcard::detail::System();
  if (s == nullptr) return 0xFFFF;
  SegmentLock lock(&s->header);
  Pex8111Raw* p = Find(s.get(), address);
  if (p == nullptr) return 0xFFFF;
  switch (reg) {
    case 0x00: return kVendor;
    case 0x02: return kDevice;
    case 0x18: return static_cast<uint16_t>(p->bus | p->secondaryBus << 8);
    case 0x1A: return p->subordinateBus;
    case 0x68: return p->word68;
    default: return 0;
  }
}

QM_EXPORT void qm_ordinal_86(uint32_t address, uint8_t reg, uint16_t value) {
  qmcard::detail::SystemRef s = qmcard::detail::System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  if (s->configWriteCount < qmcard::detail::kMaxConfigWrites) {
    s->configWrites[s->configWriteCount++] = qmcard::detail::ConfigWriteRaw{address, reg, value, 0};
  }
  Pex8111Raw* p = Find(s.get(), address);
  if (p != nullptr && reg == 0x68) p->word68 = value;
}
