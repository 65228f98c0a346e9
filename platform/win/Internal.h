// Internal parts of the platform layer shared between its source files.
#pragma once

#include <memory>
#include <string>

#include "platform/win/Device.h"
#include "platform/win/Kernel.h"

namespace qmwin::internal {

// Anything a handle can refer to.
struct KObject {
  virtual ~KObject() = default;
};

HANDLE AddHandle(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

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

// Windows error code of an errno value.
DWORD ErrorFromErrno(int error);

// Path of a module loaded by LoadLibrary ("" when unknown).
std::string LoadedModulePath(HMODULE module);

}  // namespace qmwin::internal
