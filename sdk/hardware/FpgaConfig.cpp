// Serial configuration device programming (see FpgaConfig.h).
#include "sdk/hardware/FpgaConfig.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/hardware/PciBridge.h"

namespace {

// Serial device commands (sent most significant bit first).
constexpr BYTE kWriteEnable = 0x06;
constexpr BYTE kEraseDevice = 0xC7;
constexpr BYTE kReadStatus = 0x05;
constexpr BYTE kPageProgram = 0x02;
constexpr BYTE kReadData = 0x03;
constexpr BYTE kReadSiliconId = 0xAB;

constexpr DWORD kPageBytes = 256;
constexpr DWORD kProgressStepBytes = 256;
// The image size that CheckSiliconId does not compare with the capacity.
constexpr DWORD kNoSizeCheck = 255;
constexpr int kWrongProgrammingFile = -20;

void SystemYield() { SwitchToThread(); }
// Never holds null: SetFpgaConfigYield stores SystemYield in its place, so YieldProcessor can call
// it without a test.
std::atomic<FpgaConfigYield> g_yield{&SystemYield};

void YieldProcessor() { g_yield.load(std::memory_order_relaxed)(); }

// Console texts of the programmer: the standard output, at once.
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  // Some texts, such as "Info: Erase Done", end without a newline, so a line-buffered output would
  // hold them back.
  std::fflush(stdout);
}

// ReceiveByte puts the first bit received in bit 0, while the device sends its ID and status most
// significant bit first. Such bytes therefore arrive mirrored: an ID of 0x14 is received as 0x28
// and turned back here.
BYTE Reversed(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<BYTE>(r << 1 | ((b >> i) & 1));
  return r;
}

int PercentOf(DWORD done, DWORD total) {
  // The product is formed in 64 bits because done * 100 overflows a DWORD from 42949673 on. An
  // empty total counts as complete, which also avoids a division by zero.
  return total == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
}

}  // namespace

void SetFpgaConfigYield(FpgaConfigYield yield) { g_yield.store(yield != nullptr ? yield : &SystemYield); }

// ------------------------------------------------------ CAlteraFpgaAsConfig

CAlteraFpgaAsConfig::CAlteraFpgaAsConfig()
    : m_pProgramFile(new CAlteraFpgaProgramFile),
      m_nProgressState(0),
      m_nProgressPercent(0),
      m_nDeviceSizeCode(16),
      m_dwDeviceCapacity(16u << 17),
      m_pCallerBuffer(nullptr),
      m_dwCallerSize(0) {
  InitializeCriticalSection(&m_csProgress);
}

CAlteraFpgaAsConfig::~CAlteraFpgaAsConfig() {
  // Frees only the programming file. CloseDevice is not called from here, so ending a device
  // session is up to the runs.
  ReleaseProgramFile();
  DeleteCriticalSection(&m_csProgress);
}

int CAlteraFpgaAsConfig::OpenDevice() { return 1; }
int CAlteraFpgaAsConfig::CloseDevice() { return 1; }
int CAlteraFpgaAsConfig::Reserved9() { return 1; }
// Succeeds without writing a level, so a caller must initialise its variable first, as ReceiveByte
// does.
int CAlteraFpgaAsConfig::GetData0(int*) { return 1; }
int CAlteraFpgaAsConfig::SetDclk(int) { return 1; }
int CAlteraFpgaAsConfig::SetNConfig(int) { return 1; }
int CAlteraFpgaAsConfig::SetAsdi(int) { return 1; }
int CAlteraFpgaAsConfig::SetNcs(int) { return 1; }
int CAlteraFpgaAsConfig::SetNce(int) { return 1; }
int CAlteraFpgaAsConfig::Reserved16() { return 1; }
int CAlteraFpgaAsConfig::Reserved17() { return 1; }
int CAlteraFpgaAsConfig::Reserved18() { return 1; }
int CAlteraFpgaAsConfig::Reserved19() { return 1; }
int CAlteraFpgaAsConfig::Delay() { return 1; }

// Makes a new object when the last run released the old one. Returns null when memory runs out, so
// callers test the result.
CAlteraFpgaProgramFile* CAlteraFpgaAsConfig::ProgramFile() {
  if (m_pProgramFile == nullptr) m_pProgramFile = new (std::nothrow) CAlteraFpgaProgramFile;
  return m_pProgramFile;
}

void CAlteraFpgaAsConfig::ReleaseProgramFile() {
  if (m_pProgramFile != nullptr) {
    m_pProgramFile->Close();
    delete m_pProgramFile;
    m_pProgramFile = nullptr;
  }
  // The caller's buffer is forgotten together with the file, so a later run cannot write into
  // memory from an earlier one.
  m_pCallerBuffer = nullptr;
  m_dwCallerSize = 0;
}

void CAlteraFpgaAsConfig::OpenProgramFile(CString path) {
  // Choosing a file drops an earlier SetProgramData buffer; the file itself is opened by the run.
  m_pCallerBuffer = nullptr;
  m_dwCallerSize = 0;
  if (CAlteraFpgaProgramFile* file = ProgramFile()) file->SetFileName(path);
}

void CAlteraFpgaAsConfig::SetProgramData(BYTE* buffer, DWORD size) {
  // Only the pointer is kept here, and ReadDevice copies into it at its end, so the buffer must
  // stay valid until that run has returned.
  m_pCallerBuffer = buffer;
  m_dwCallerSize = size;
  if (CAlteraFpgaProgramFile* file = ProgramFile()) file->SetBuffer(buffer, size);
}

int CAlteraFpgaAsConfig::GetProgress(DWORD* state, DWORD* percent) {
  // State and percent are read under one lock, so the pair comes from the same SetProgress call.
  // Either pointer may be null.
  qmwin::CriticalSectionLock lock(&m_csProgress);
  if (state != nullptr) *state = static_cast<DWORD>(m_nProgressState);
  if (percent != nullptr) *percent = static_cast<DWORD>(m_nProgressPercent);
  return 1;
}

void CAlteraFpgaAsConfig::SetProgress(int state, int percent) {
  qmwin::CriticalSectionLock lock(&m_csProgress);
  m_nProgressState = state;
  m_nProgressPercent = percent;
}

// ---- bit level ----

int CAlteraFpgaAsConfig::SendByte(BYTE value, bool leastSignificantFirst) {
  for (int k = 0; k < 8; ++k) {
    const int bit = leastSignificantFirst ? (value >> k) & 1 : (value >> (7 - k)) & 1;
    // The data bit is set up while DCLK is low, because the device samples it on the rising edge.
    // DCLK is left high after the last bit, so the first SetDclk(0) of a following ReceiveByte is
    // a real falling edge.
    if (!SetDclk(0) || !SetAsdi(bit) || !SetDclk(1)) return 0;
  }
  return 1;
}

// The first bit received lands in bit 0.
int CAlteraFpgaAsConfig::ReceiveByte(BYTE* value) {
  if (!Delay()) return 0;
  BYTE v = 0;
  for (int k = 0; k < 8; ++k) {
    // The device shifts its next bit out on the falling edge; the level is read after the clock is
    // high again, when it has settled.
    if (!SetDclk(0)) return 0;
    YieldProcessor();
    if (!SetDclk(1)) return 0;
    YieldProcessor();
    int bit = 0;
    if (!Delay() || !GetData0(&bit)) return 0;
    v = static_cast<BYTE>(v | (bit & 1) << k);
  }
  *value = v;
  return 1;
}

int CAlteraFpgaAsConfig::Select() { return SetNcs(0); }

// Raising nCS ends the command. For an erase or a page program it is also what starts the device's
// internal write.
int CAlteraFpgaAsConfig::Deselect() { return SetNcs(1) && Delay(); }

int CAlteraFpgaAsConfig::SimpleCommand(BYTE command) {
  return Select() && SendByte(command, false) && Deselect();
}

// With nCONFIG low and nCE high the FPGA is held in reset and stays off the serial device's pins,
// leaving them to the host.
int CAlteraFpgaAsConfig::EnterProgrammingMode() { return SetNConfig(0) && SetNce(1) && SetNcs(1) && Delay(); }

// nCE goes low before nCONFIG rises, so the FPGA is already enabled when it begins to load its
// configuration.
int CAlteraFpgaAsConfig::LeaveProgrammingMode() { return SetNce(0) && SetNConfig(1) && SetNcs(1) && Delay(); }

// ---- protocol steps ----

int CAlteraFpgaAsConfig::CheckSiliconId(DWORD imageSize) {
  // The failing paths from here on return with nCS still low; in CQm1600ioFpgaConfig it is
  // CloseDevice, reached through EndRun, that raises it again.
  if (!Select() || !SendByte(kReadSiliconId, false)) return 0;
  // The device expects three dummy bytes before it answers with the ID.
  for (int i = 0; i < 3; ++i) {
    if (!SendByte(0, false)) return 0;
  }
  BYTE received = 0;
  if (!Delay() || !ReceiveByte(&received)) return 0;
  const BYTE id = Reversed(received);
  int sizeCode = 0;
  switch (id) {
    case 0x10:
      sizeCode = 1;
      break;
    case 0x12:
      sizeCode = 4;
      break;
    case 0x14:
      sizeCode = 16;
      break;
    default:
      Console("\nError: Unsupported Device");
      return 0;
  }
  Console("\nInfo: Silicon ID - 0x%x \n", id);
  Console("Info: Serial Configuration Device - EPCS%d\n", sizeCode);
  m_nDeviceSizeCode = sizeCode;
  // The size code is in megabits, and 1 << 17 is one megabit in bytes: code 1 gives 131072 bytes,
  // 4 gives 524288 and 16 gives 2097152.
  m_dwDeviceCapacity = static_cast<DWORD>(sizeCode) << 17;
  if (imageSize > m_dwDeviceCapacity && imageSize != kNoSizeCheck) {
    Console("\nError: Wrong programming file");
    // This value is nonzero and would pass as true in an && chain, which is why the runs compare
    // the result with 1.
    return kWrongProgrammingFile;
  }
  return Deselect();
}

// Receives status bytes (the read-status command is under way) until the
// write-in-progress bit is clear, for at most boundMs of the tick counter.
int CAlteraFpgaAsConfig::WaitWhileBusy(ULONGLONG boundMs, const char* timeoutText) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    BYTE received = 0;
    // The device repeats its status byte as long as nCS stays low and the clock runs, so no new
    // command is needed per poll. The caller deselects afterwards.
    if (!ReceiveByte(&received)) return 0;
    if ((Reversed(received) & 1) == 0) return 1;
    // The clock is looked at only after a busy status, so a device that is ready at the first poll
    // succeeds however late that poll comes.
    const ULONGLONG now = GetTickCount64();
    if (now < start) start = now;  // a counter set back starts the bound again
    if (now - start >= boundMs) {
      Console("%s", timeoutText);
      return 0;
    }
  }
}

int CAlteraFpgaAsConfig::EraseDevice() {
  // The device accepts an erase only after a write enable. Each command has its own select and
  // deselect, since it takes effect when nCS rises.
  if (!SimpleCommand(kWriteEnable) || !SimpleCommand(kEraseDevice)) return 0;
  if (!Select() || !SendByte(kReadStatus, false) || !Delay()) return 0;
  Console("Info: Erasing...\n");
  if (!WaitWhileBusy(FPGA_CONFIG_ERASE_WAIT_MS, "\nError: Erase timed out\n")) return 0;
  Console("Info: Erase Done");
  return Deselect();
}

int CAlteraFpgaAsConfig::ProgramImage(DWORD size) {
  CAlteraFpgaProgramFile* file = m_pProgramFile;
  Console("\nInfo: Start programming process.\n");
  SetProgress(FPGA_CONFIG_PROGRAMMING, 0);
  // Rounds up without the overflow that size + 255 could cause: 600 bytes give 3 pages, and 0
  // bytes give none.
  const DWORD pages = size / kPageBytes + (size % kPageBytes != 0 ? 1 : 0);
  if (!SimpleCommand(kWriteEnable)) return 0;
  Console("\nInfo: Programming...\n");
  for (DWORD page = 0; page < pages; ++page) {
    // The device drops its write enable after each completed write, so every page needs a new one.
    if (!SimpleCommand(kWriteEnable)) return 0;
    // The 24-bit address is the page index followed by a zero byte: page 0x123 is sent as 01 23
    // 00, the address 0x012300. Each write thus starts on a page boundary and cannot wrap within
    // the page.
    if (!Select() || !SendByte(kPageProgram, false) || !SendByte(static_cast<BYTE>((page >> 8) & 0xFF), false) ||
        !SendByte(static_cast<BYTE>(page & 0xFF), false) || !SendByte(0, false) || !Delay()) {
      return 0;
    }
    // Only the last page can be short: with 600 bytes the pages take 256, 256 and 88.
    const DWORD bytes = (page + 1 < pages || size % kPageBytes == 0) ? kPageBytes : size % kPageBytes;
    for (DWORD i = 0; i < bytes; ++i) {
      BYTE b = 0;
      // Image bytes go out least significant bit first, unlike commands and addresses. ReceiveByte
      // uses the same order, so VerifyImage and ReadImage handle image bytes without Reversed.
      if (!file->Read(&b, 1) || !SendByte(b, true)) return 0;
    }
    // The page write begins only when nCS rises, so this must come before the status poll.
    if (!Deselect()) return 0;
    if (!Select() || !SendByte(kReadStatus, false) || !Delay()) return 0;
    if (!WaitWhileBusy(FPGA_CONFIG_PAGE_WAIT_MS, "\nError: Page program timed out\n") || !Deselect()) return 0;
    // Uses the index of the page just written, so three pages report 0, 33 and 66; 100 appears
    // only after the loop.
    SetProgress(FPGA_CONFIG_PROGRAMMING, PercentOf(page, pages));
  }
  SetProgress(FPGA_CONFIG_PROGRAMMING, 100);
  Console("Info: Programming successful\n");
  return 1;
}

int CAlteraFpgaAsConfig::VerifyImage(DWORD size) {
  CAlteraFpgaProgramFile* file = m_pProgramFile;
  Console("Info: Verifying...\n");
  SetProgress(FPGA_CONFIG_VERIFYING, 0);
  // After ProgramImage the file position is at the end of the image; the comparison has to start
  // at its first byte.
  file->Rewind();
  // One read command from address 0 covers the whole image, because the device advances the
  // address itself while nCS stays low.
  if (!Select() || !SendByte(kReadData, false)) return 0;
  for (int i = 0; i < 3; ++i) {
    if (!SendByte(0, false)) return 0;
  }
  if (!Delay()) return 0;
  for (DWORD i = 0; i < size; ++i) {
    if (i % kProgressStepBytes == 0) SetProgress(FPGA_CONFIG_VERIFYING, PercentOf(i, size));
    BYTE got = 0, want = 0;
    if (!ReceiveByte(&got) || !file->Read(&want, 1)) return 0;
    // The first difference ends the run with 0 and no console text; the progress keeps its last
    // verifying value.
    if (got != want) return 0;
  }
  Console("Info: Verify completed\n");
  SetProgress(FPGA_CONFIG_VERIFYING, 100);
  return Deselect();
}

int CAlteraFpgaAsConfig::ReadImage() {
  CAlteraFpgaProgramFile* file = m_pProgramFile;
  // Set by CheckSiliconId, which must have run first. A read-back covers the whole device, not the
  // length of some image.
  const DWORD capacity = m_dwDeviceCapacity;
  Console("Info: Reading...\n");
  SetProgress(FPGA_CONFIG_READING, 0);
  if (!Select() || !SendByte(kReadData, false)) return 0;
  for (int i = 0; i < 3; ++i) {
    if (!SendByte(0, false)) return 0;
  }
  if (!Delay()) return 0;
  for (DWORD i = 0; i < capacity; ++i) {
    if (i % kProgressStepBytes == 0) SetProgress(FPGA_CONFIG_READING, PercentOf(i, capacity));
    BYTE b = 0;
    if (!ReceiveByte(&b) || !file->Write(&b, 1)) return 0;
  }
  if (!Deselect()) return 0;
  Console("Info: Read successful\n");
  SetProgress(FPGA_CONFIG_READING, 100);
  return 1;
}

// ---- programming runs ----

int CAlteraFpgaAsConfig::BeginImageRun(DWORD* size) {
  CAlteraFpgaProgramFile* file = m_pProgramFile;
  // The object is null after an earlier run until a new source is given, so repeating a run
  // without one returns 0.
  if (file == nullptr || !file->Open(0)) {
    ReleaseProgramFile();
    return 0;
  }
  // CloseDevice is not needed on this path, since an OpenDevice that fails undoes its own steps.
  if (!OpenDevice()) {
    ReleaseProgramFile();
    return 0;
  }
  *size = 0;
  file->GetSize(size);
  return 1;
}

int CAlteraFpgaAsConfig::EndRun(int result) {
  // CloseDevice also lets the FPGA load its configuration again (nCONFIG 1):
  // a run whose close failed is not a success.
  const int closed = CloseDevice();
  ReleaseProgramFile();
  return result && closed ? 1 : 0;
}

int CAlteraFpgaAsConfig::ProgramAndVerify() {
  DWORD size = 0;
  if (!BeginImageRun(&size)) return 0;
  // The order matters: the ID check rejects an unknown device or an oversized image before
  // anything is erased, and programming needs erased memory. The first failing step skips the
  // rest, and EndRun still closes the device.
  const int ok = EnterProgrammingMode() && CheckSiliconId(size) == 1 && EraseDevice() && ProgramImage(size) &&
                 VerifyImage(size) && LeaveProgrammingMode();
  return EndRun(ok);
}

int CAlteraFpgaAsConfig::Program() {
  DWORD size = 0;
  if (!BeginImageRun(&size)) return 0;
  const int ok = EnterProgrammingMode() && CheckSiliconId(size) == 1 && EraseDevice() && ProgramImage(size) &&
                 LeaveProgrammingMode();
  return EndRun(ok);
}

int CAlteraFpgaAsConfig::Verify() {
  DWORD size = 0;
  if (!BeginImageRun(&size)) return 0;
  const int ok = EnterProgrammingMode() && CheckSiliconId(size) == 1 && VerifyImage(size) && LeaveProgrammingMode();
  return EndRun(ok);
}

int CAlteraFpgaAsConfig::ReadDevice() {
  CAlteraFpgaProgramFile* file = m_pProgramFile;
  // A read into memory needs the caller's memory to copy the result into.
  if (file == nullptr || (file->m_nSource == 0 && m_pCallerBuffer == nullptr)) {
    ReleaseProgramFile();
    return 0;
  }
  if (!OpenDevice()) {
    ReleaseProgramFile();
    return 0;
  }
  // The device is already open here, so a failure goes through EndRun to close it as well.
  if (!file->Open(1)) return EndRun(0);
  int ok = EnterProgrammingMode() && CheckSiliconId(kNoSizeCheck) == 1 && ReadImage() && LeaveProgrammingMode();
  if (ok && file->m_nSource == 0) {
    // The programming file keeps what it was given in its own image, which
    // its release discards: the caller's buffer receives the bytes read.
    BYTE* image = nullptr;
    file->GetBuffer(&image);
    // Copies no more than either side holds: a 1000-byte buffer gets the first 1000 bytes, and a
    // buffer larger than the device keeps its tail unchanged. This must precede EndRun, which
    // frees the image and clears m_pCallerBuffer.
    const DWORD n = std::min(m_dwCallerSize, m_dwDeviceCapacity);
    if (image != nullptr && n > 0) std::memcpy(m_pCallerBuffer, image, n);
  }
  return EndRun(ok);
}

int CAlteraFpgaAsConfig::ReconfigureFpga() {
  if (!OpenDevice()) return 0;
  // The low-to-high pulse on nCONFIG makes the FPGA load its configuration from the serial device
  // again.
  const int pulsed = SetNConfig(0) && SetNConfig(1);
  const int closed = CloseDevice();
  return pulsed && closed ? 1 : 0;
}

int CAlteraFpgaAsConfig::RestartFpga() {
  if (!OpenDevice()) return 0;
  return SetNConfig(0) && SetNConfig(1) && Reserved9() ? 1 : 0;
}

// ------------------------------------------------------ CQm1600ioFpgaConfig

namespace {

constexpr DWORD kPinNce = 1u << 2;
constexpr DWORD kPinNconfig = 1u << 3;
constexpr DWORD kPinAsdi = 1u << 4;
constexpr DWORD kPinNcs = 1u << 5;
constexpr DWORD kPinDclk = 1u << 6;
constexpr DWORD kPinFixedBits = (1u << 8) | (1u << 9) | (1u << 12);
constexpr DWORD kPinData0Bits = (1u << 8) | (1u << 9);

constexpr DWORD kControlRegister = 0x18;
constexpr int kControlBit = 6;
constexpr int kConfigWindowBar = 2;

}  // namespace

// The initial pin word 0x132C is the idle state: nCE, nCONFIG and nCS high, ASDI and DCLK low, and
// the fixed bits set.
CQm1600ioFpgaConfig::CQm1600ioFpgaConfig(int cardIndex, CPlxPciBridge* bridge)
    : m_nCardIndex(cardIndex),
      m_pBridge(bridge),
      m_pRegisterWindow(nullptr),
      m_dwPinControl(0x132C),
      m_bOwnBridge(false) {}

CQm1600ioFpgaConfig::~CQm1600ioFpgaConfig() = default;

bool CQm1600ioFpgaConfig::BridgeInUse() const {
  // Dereferences m_pBridge, so OpenDevice tests it for null first.
  return m_pBridge->IsNoHardware() ||
         (m_pBridge->m_pDevice != nullptr && m_pBridge->m_pDevice->IsValidTag == PLX_TAG_VALID);
}

int CQm1600ioFpgaConfig::OpenDevice() {
  if (m_pBridge == nullptr) return 0;
  if (!m_bOwnBridge && !BridgeInUse()) {
    int count = 0;
    if (!m_pBridge->GetDeviceCount(&count) || m_nCardIndex < 0 || m_nCardIndex >= count) return 0;
    if (!m_pBridge->SelectCard(m_nCardIndex) || !m_pBridge->Open()) return 0;
    m_bOwnBridge = true;
  }
  bool ok = m_pBridge->SetPlxRegisterBit(kControlRegister, kControlBit, 0) != 0;
  // A window that is still mapped, as after RestartFpga, is used again instead of being mapped
  // twice.
  if (ok && m_pRegisterWindow == nullptr) {
    void* window = nullptr;
    ok = m_pBridge->MapBar(kConfigWindowBar, &window) != 0;
    m_pRegisterWindow = window;  // stays null without hardware: the pins then write nothing
  }
  // Brings the pins to their idle levels before user output 0 is cleared; CloseDevice goes the
  // other way and sets that output first.
  ok = ok && SetDclk(0) && SetNConfig(1) && SetAsdi(0) && SetNcs(1) && SetNce(1) && m_pBridge->SetUserOutputPin(0, 0);
  if (ok) return 1;
  // Nothing stays open after a failed open.
  if (m_pRegisterWindow != nullptr) m_pBridge->UnmapBar(&m_pRegisterWindow);
  m_pRegisterWindow = nullptr;
  if (m_bOwnBridge) m_pBridge->Close();
  m_bOwnBridge = false;
  return 0;
}

int CQm1600ioFpgaConfig::CloseDevice() {
  if (m_pBridge == nullptr) return 0;
  // Every step is taken even when one fails: the FPGA must get nCONFIG 1.
  int ok = m_pBridge->SetUserOutputPin(0, 1);
  // Unlike &&, &= makes the call even when ok is already 0, while still recording the failure.
  ok &= SetDclk(0);
  ok &= SetNConfig(1);
  ok &= SetAsdi(0);
  ok &= SetNcs(1);
  ok &= SetNce(1);
  ok &= m_pBridge->SetPlxRegisterBit(kControlRegister, kControlBit, 1);
  // The window goes after the last pin change, because WritePins without one succeeds but writes
  // nothing.
  if (m_pRegisterWindow != nullptr) ok &= m_pBridge->UnmapBar(&m_pRegisterWindow);
  m_pRegisterWindow = nullptr;
  if (m_bOwnBridge) ok &= m_pBridge->Close();
  m_bOwnBridge = false;
  return ok != 0 ? 1 : 0;
}

int CQm1600ioFpgaConfig::WritePins(DWORD word) {
  if (m_pRegisterWindow == nullptr) return 1;
  // The address carries the information and the value stored is always 0: the word 0x132C becomes
  // a write at byte offset 0x4CB0.
  return m_pBridge->WriteMappedBar(static_cast<BYTE*>(m_pRegisterWindow) + 4 * static_cast<size_t>(word), 0);
}

int CQm1600ioFpgaConfig::SetPin(DWORD bit, int value) {
  if (value != 0 && value != 1) return 0;
  // The other pins keep their levels because the whole word is held here. From 0x132C, SetDclk(1)
  // gives 0x136C and SetNcs(0) gives 0x130C.
  m_dwPinControl = (value != 0 ? (m_dwPinControl | bit) : (m_dwPinControl & ~bit)) | kPinFixedBits;
  return WritePins(m_dwPinControl);
}

int CQm1600ioFpgaConfig::GetData0(int* value) {
  if (value == nullptr) return 0;
  *value = 0;
  if (!WritePins(m_dwPinControl | kPinData0Bits)) return 0;
  // Without a window the level reads as 0, so CheckSiliconId sees ID 0 and a run without hardware
  // ends there as an unsupported device.
  if (m_pRegisterWindow == nullptr) return 1;
  int level = 0;
  if (!m_pBridge->GetUserInputPin(0, &level)) return 0;
  *value = level & 1;
  return 1;
}

int CQm1600ioFpgaConfig::SetDclk(int value) { return SetPin(kPinDclk, value); }
int CQm1600ioFpgaConfig::SetNConfig(int value) { return SetPin(kPinNconfig, value); }
int CQm1600ioFpgaConfig::SetAsdi(int value) { return SetPin(kPinAsdi, value); }
int CQm1600ioFpgaConfig::SetNcs(int value) { return SetPin(kPinNcs, value); }
int CQm1600ioFpgaConfig::SetNce(int value) { return SetPin(kPinNce, value); }
