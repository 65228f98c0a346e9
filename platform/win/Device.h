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

// nullptr removes it; not owned.
void SetDeviceProvider(IDeviceProvider* provider);
IDeviceProvider* GetDeviceProvider();

// True when path names a device (starts with \\.\).
bool IsDevicePath(const std::string& path);

}  // namespace qmwin
