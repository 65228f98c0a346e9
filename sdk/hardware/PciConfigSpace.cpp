// PCI configuration-space access (see PciConfigSpace.h).
#include "sdk/hardware/PciConfigSpace.h"

#include "platform/win/Library.h"

namespace {

// Rewrites one 16-bit configuration word on the bridge in front of a given PCI bus, through a
// port-I/O library that is loaded, used and unloaded within a single call. The entry points must
// all resolve before the library is initialised, and a successful initialise is paired with a
// release before the unload. The two processor-port functions at the end only report failure.
typedef BOOL (*InitializeFn)();
typedef void (*DeinitializeFn)();
typedef DWORD (*FindPciDeviceFn)(WORD vendorId, WORD deviceId, BYTE index);
typedef WORD (*ReadConfigWordFn)(DWORD address, BYTE reg);
typedef void (*WriteConfigWordFn)(DWORD address, BYTE reg, WORD value);

constexpr BYTE kBusNumbersRegister = 0x18;  // primary bus (low byte), secondary bus (high byte)
constexpr int kMaxBridges = 8;

template <class F>
F Ordinal(HMODULE module, WORD ordinal) {
  return reinterpret_cast<F>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

}  // namespace

// Bus 3, device 2, function 1 gives 0x80000000 | 0x30000 | 0x1000 | 0x100 = 0x80031100.
DWORD MakePciConfigAddress(DWORD bus, DWORD device, DWORD function) {
  return 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 7) << 8;
}

BOOL SetPciConfigWordOfDevices(WORD vendorId, WORD deviceId, BYTE reg, WORD value, WORD /*mask*/, int cardBus) {
  HMODULE library = LoadLibrary("WinRing0.dll");
  if (library == nullptr) return FALSE;
  auto initialize = Ordinal<InitializeFn>(library, 7);
  auto release = Ordinal<DeinitializeFn>(library, 8);
  auto find = Ordinal<FindPciDeviceFn>(library, 87);
  auto read = Ordinal<ReadConfigWordFn>(library, 83);
  auto write = Ordinal<WriteConfigWordFn>(library, 86);
  // The short-circuit order matters: initialise runs only once every pointer is known, and this
  // exit skips release because nothing was initialised.
  if (initialize == nullptr || release == nullptr || find == nullptr || read == nullptr || write == nullptr ||
      !initialize()) {
    FreeLibrary(library);
    return FALSE;
  }
  if (cardBus >= 0) {
    for (int index = 0; index < kMaxBridges; ++index) {
      DWORD address = find(vendorId, deviceId, static_cast<BYTE>(index));
      if (address == 0xFFFFFFFFu) continue;
      WORD busNumbers = read(address, kBusNumbersRegister);
      // A word of 0x0302 means primary bus 2 and secondary bus 3, so it matches cardBus 3.
      if (((busNumbers >> 8) & 0xFF) != static_cast<WORD>(cardBus)) continue;
      if (read(address, reg) != value) write(address, reg, value);
      break;  // only the bridge in front of the card
    }
  }
  release();
  FreeLibrary(library);
  return TRUE;
}

BOOL ReadPciConfigByPort(DWORD, DWORD, DWORD, WORD, WORD, BYTE, DWORD*, DWORD) { return FALSE; }

BOOL WritePciConfigByPort(DWORD, DWORD, DWORD, WORD, WORD, BYTE, DWORD, DWORD) { return FALSE; }
