// ByteBlaster cable access through the parallel-port driver (see ByteBlaster.h).
#include "sdk/jtag/ByteBlaster.h"

#include <cstdio>

#include "platform/win/Kernel.h"

namespace {

constexpr DWORD kRequestVersion = 0x00166A00;
constexpr DWORD kRequestReadRegister = 0x00166A04;
constexpr DWORD kRequestWriteRegister = 0x0016AA08;
constexpr DWORD kRequestRunWriteList = 0x0016AA1C;

HANDLE g_device = INVALID_HANDLE_VALUE;
const int g_port = 1;
ByteBlasterListEntry g_writeList[kByteBlasterMaxListEntries];
int g_entryCount = 0;

void CloseDevice() {
  if (g_device != INVALID_HANDLE_VALUE) CloseHandle(g_device);
  g_device = INVALID_HANDLE_VALUE;
}

// A request that failed or answered another byte count: the device is
// closed, and stays so for every later request.
void AccessFailed() {
  std::fputs("I/O error:  Cannot access ByteBlaster hardware\n", stderr);
  CloseDevice();
}

bool Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD expected) {
  DWORD returned = 0;
  if (DeviceIoControl(g_device, code, in, inSize, out, outSize, &returned, nullptr) && returned == expected)
    return true;
  AccessFailed();
  return false;
}

}  // namespace

int ByteBlasterCheckDriver() {
  char name[16];
  std::snprintf(name, sizeof name, "\\\\.\\ALTLPT%d", g_port);
  CloseDevice();  // a device left open by an earlier check is not leaked
  g_device = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "I/O error:  cannot open device %s\nCheck port number and device driver installation", name);
    return 0;
  }
  uint32_t version = 0;
  DWORD returned = 0;
  bool passed = false;
  if (DeviceIoControl(g_device, kRequestVersion, nullptr, 0, &version, sizeof version, &returned, nullptr)) {
    if (returned != sizeof version)
      std::fprintf(stderr, "I/O error:  device driver %s is not compatible.\n", name);
    else if (version != kByteBlasterDriverVersion)
      std::fprintf(stderr,
                   "I/O error:  device driver %s is not compatible\n(Driver version is %lu, expected version %lu.\n",
                   name, static_cast<unsigned long>(version), static_cast<unsigned long>(kByteBlasterDriverVersion));
    else
      passed = true;
  }
  if (!passed) CloseDevice();
  return passed ? 1 : 0;
}

void ByteBlasterOpen() {
  ByteBlasterCheckDriver();
  ByteBlasterWrite(2, 0x0C);
}

void ByteBlasterClose() {
  ByteBlasterWrite(2, 0x0E);
  if (g_device == INVALID_HANDLE_VALUE) return;
  if (g_entryCount > 0) ByteBlasterFlush();
  CloseDevice();
}

void ByteBlasterFlush() {
  if (g_entryCount == 0) return;  // nothing queued: no request
  const DWORD bytes = static_cast<DWORD>(sizeof(ByteBlasterListEntry) * g_entryCount);
  Request(kRequestRunWriteList, g_writeList, bytes, g_writeList, bytes, bytes);
  g_entryCount = 0;
}

void ByteBlasterWrite(int offset, int value) {
  if (offset == 0) {
    if (g_entryCount == kByteBlasterMaxListEntries) ByteBlasterFlush();
    g_writeList[g_entryCount++] = {kByteBlasterWriteData, static_cast<uint16_t>(value)};
    ByteBlasterFlush();
    return;
  }
  if (g_entryCount > 0) ByteBlasterFlush();
  int32_t request[2] = {offset, value};
  Request(kRequestWriteRegister, request, sizeof request, nullptr, 0, 0);
}

int ByteBlasterRead(int offset) {
  if (g_entryCount > 0) ByteBlasterFlush();
  int32_t request = offset;
  uint32_t answer = 0;
  if (!Request(kRequestReadRegister, &request, sizeof request, &answer, sizeof answer, sizeof answer)) return 0;
  return static_cast<int>(answer & 0xFF);
}
