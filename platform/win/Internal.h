// Internal parts of the platform layer shared between its source files.
#pragma once

#include <memory>
#include <string>

#include "platform/win/Device.h"
#include "platform/win/Kernel.h"
#include "platform/win/kernel/Handles.h"

namespace qmwin::internal {

// A file opened by CreateFile.
struct FileObject : KObject {
  explicit FileObject(int f, std::string p) : fd(f), path(std::move(p)) {}
  ~FileObject() override;
  int fd;
  std::string path;
};

// A device opened by CreateFile through the device provider.
struct DeviceObject : KObject {
  explicit DeviceObject(std::unique_ptr<IDeviceFile> d) : device(std::move(d)) {}
  std::unique_ptr<IDeviceFile> device;
};

}  // namespace qmwin::internal
