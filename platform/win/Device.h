// The hook by which CreateFile on a device path (starting with \\.\) reaches a
// simulated kernel driver.
#pragma once

#include <memory>
#include <string>

#include "platform/win/WinTypes.h"

namespace qmwin {

class IDeviceFile {
 public:
  virtual ~IDeviceFile() = default;
  // Answers one I/O control request; returns TRUE/FALSE, sets *returned.
  virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
};

class IDeviceProvider {
 public:
  virtual ~IDeviceProvider() = default;
  // path is UTF-8 as given to CreateFile; return nullptr and set *error (e.g.
  // ERROR_FILE_NOT_FOUND) when no such device.
  virtual std::unique_ptr<IDeviceFile> Open(const std::string& path, DWORD* error) = 0;
};

// The provider of every device name that no provider added below claims
// (the simulated card's driver); nullptr removes it; not owned.
void SetDeviceProvider(IDeviceProvider* provider);
IDeviceProvider* GetDeviceProvider();

// Further providers, each claiming the device names that begin with its
// prefix (compared as given, e.g. "\\.\ALTLPT"). The longest claiming prefix
// chooses the provider; its answer is final, so a name it refuses goes to no
// other provider. Adding a provider again replaces its prefix. Not owned: a
// provider stays alive until it is removed (removal waits for an open that is
// under way in it).
void AddDeviceProvider(const std::string& namePrefix, IDeviceProvider* provider);
void RemoveDeviceProvider(IDeviceProvider* provider);

// True when path names a device (starts with \\.\).
bool IsDevicePath(const std::string& path);

}  // namespace qmwin
