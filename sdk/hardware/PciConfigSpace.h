// PCI configuration-space access without the card's kernel driver.
//
// The PEX 8111 fix-up goes through the WinRing0 port-I/O library, loaded as
// "WinRing0.dll" and called by ordinal: 7 initialise, 87 find the index-th
// device by vendor and device ID (its configuration address, or 0xFFFFFFFF),
// 83 read and 86 write a 16-bit configuration word, 8 release.
#pragma once

#include "platform/win/WinTypes.h"

// 0x80000000 | bus << 16 | device << 11 | function << 8 (register offset 0).
DWORD MakePciConfigAddress(DWORD bus, DWORD device, DWORD function);

// Sets configuration word `reg` to `value` on the bridge with these IDs that
// sits in front of the card on PCI bus `cardBus` (the bridge whose secondary
// bus is cardBus), writing only when the word differs. With no such bridge
// (or cardBus < 0) nothing is written. Of the first eight devices with these
// IDs, only that one is touched. The mask is not used. Returns FALSE when the
// library is missing or cannot initialise, else TRUE.
BOOL SetPciConfigWordOfDevices(WORD vendorId, WORD deviceId, BYTE reg, WORD value, WORD mask, int cardBus);

// Configuration access through the processor's configuration ports. A user
// process on this system has no port access, so both report failure and
// leave the out value untouched. Nothing calls them.
BOOL ReadPciConfigByPort(DWORD bus, DWORD device, DWORD function, WORD vendorId, WORD deviceId, BYTE reg,
                         DWORD* value, DWORD mask);
BOOL WritePciConfigByPort(DWORD bus, DWORD device, DWORD function, WORD vendorId, WORD deviceId, BYTE reg,
                          DWORD value, DWORD mask);
