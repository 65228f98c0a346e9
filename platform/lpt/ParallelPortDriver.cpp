// The parallel-port driver stand-in (see ParallelPortDriver.h).
#include "platform/lpt/ParallelPortDriver.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/Device.h"
#include "platform/win/Kernel.h"

namespace qmlpt {
namespace {

// The prefix is what gets registered, while Open compares the full name, so "\\.\ALTLPT2" reaches
// the provider and is refused there.
const char kNamePrefix[] = "\\\\.\\ALTLPT";
const char kPortName[] = "\\\\.\\ALTLPT1";

struct FaultState {
  RequestFault fault;
  // Requests of this code counted since the fault was injected, including those that passed or
  // were refused.
  int seen = 0;
};

// The state shared by all open devices and the test-side functions; its mutex guards every other
// field.
struct DriverState {
  std::mutex mutex;
  bool enabled = false;
  uint32_t version = kDefaultDriverVersion;
  std::array<uint32_t, kRegisterCount> registers{};
  DWORD openFailure = 0;
  std::map<DWORD, FaultState> faults;
  std::vector<Request> log;
  int openCount = 0;
  int openDevices = 0;

  // The caller holds the mutex. openDevices is left alone because files opened earlier still exist
  // and will each subtract one when destroyed.
  void ResetLocked() {
    version = kDefaultDriverVersion;
    registers.fill(0);
    openFailure = 0;
    faults.clear();
    log.clear();
    openCount = 0;
  }
};

DriverState& State() {
  static DriverState* state = new DriverState;  // lives as long as the process
  return *state;
}

// Copies bytes because the caller's buffer need not be aligned for a 32-bit read. The index counts
// words, and the caller has already checked the length.
uint32_t LoadWord(const void* in, int index) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(in) + 4 * index, 4);
  return v;
}

class PortFile final : public qmwin::IDeviceFile {
 public:
  PortFile() {
    std::lock_guard<std::mutex> lock(State().mutex);
    ++State().openDevices;
  }
  ~PortFile() override {
    std::lock_guard<std::mutex> lock(State().mutex);
    --State().openDevices;
  }
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  // Answers the request, lets an injected fault change the outcome, then logs what the caller will
  // see. One lock spans all of it, so log order matches the order in which requests took effect.
  BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    Request request;
    request.code = code;
    // Copied before answering, since input and output may be the same buffer and the answer would
    // overwrite the logged input.
    if (in != nullptr && inSize > 0)
      request.input.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
    request.outputSize = outSize;
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0;
    BOOL ok = Answer(s, code, in, inSize, out, outSize, &count, &error);
    // Runs after the answer, so a register write that is made to fail here has already stored its
    // value.
    ApplyFault(s, code, &ok, &count, &error);
    request.result = ok;
    request.returned = ok ? count : 0;
    s.log.push_back(std::move(request));
    *returned = ok ? count : 0;
    if (!ok) SetLastError(error);
    return ok;
  }

 private:
  static BOOL Refuse(DWORD* error, DWORD code) {
    *error = code;
    return FALSE;
  }

  // Checks sizes and values before touching the state or the output, so a refused request changes
  // neither. Fixed-size inputs must match exactly, while an output buffer may be larger than
  // needed.
  static BOOL Answer(DriverState& s, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* count,
                     DWORD* error) {
    switch (code) {
      case kRequestVersion:
        if (out == nullptr || outSize < 4) return Refuse(error, ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, &s.version, 4);
        *count = 4;
        return TRUE;
      case kRequestReadRegister: {
        if (in == nullptr || inSize != 4) return Refuse(error, ERROR_INVALID_PARAMETER);
        if (out == nullptr || outSize < 4) return Refuse(error, ERROR_INSUFFICIENT_BUFFER);
        uint32_t offset = LoadWord(in, 0);
        // The offset is unsigned, so a negative number passed by the caller shows up as a huge one
        // and is refused too.
        if (offset >= kRegisterCount) return Refuse(error, ERROR_INVALID_PARAMETER);
        std::memcpy(out, &s.registers[offset], 4);
        *count = 4;
        return TRUE;
      }
      case kRequestWriteRegister: {
        if (in == nullptr || inSize != 8) return Refuse(error, ERROR_INVALID_PARAMETER);
        uint32_t offset = LoadWord(in, 0);
        if (offset >= kRegisterCount) return Refuse(error, ERROR_INVALID_PARAMETER);
        s.registers[offset] = LoadWord(in, 1);
        *count = 0;
        return TRUE;
      }
      case kRequestRunWriteList: {
        // Accepts 1 to 256 whole entries, that is 4 to 1024 bytes; a size of 0 or 6 is refused.
        if (in == nullptr || inSize == 0 || inSize % 4 != 0 || inSize > 4u * kMaxListEntries)
          return Refuse(error, ERROR_INVALID_PARAMETER);
        if (out == nullptr || outSize < inSize) return Refuse(error, ERROR_INSUFFICIENT_BUFFER);
        const uint8_t* entries = static_cast<const uint8_t*>(in);
        // A first pass over all commands, so a bad entry late in the list leaves the data register
        // unchanged.
        for (DWORD i = 0; i < inSize; i += 4) {
          uint16_t command;
          std::memcpy(&command, entries + i, 2);
          if (command != kListWriteData) return Refuse(error, ERROR_INVALID_PARAMETER);
        }
        for (DWORD i = 0; i < inSize; i += 4) {
          uint16_t value;
          std::memcpy(&value, entries + i + 2, 2);
          // Each entry overwrites the one before, so the last value remains. The 16-bit value is
          // widened, which clears the register's upper half.
          s.registers[0] = value;
        }
        // The driver hands the list back in the output buffer.
        if (out != in) std::memmove(out, in, inSize);
        *count = inSize;
        return TRUE;
      }
      default:
        return Refuse(error, ERROR_INVALID_FUNCTION);
    }
  }

  // Counts every request of a faulted code; one already refused stays so.
  static void ApplyFault(DriverState& s, DWORD code, BOOL* ok, DWORD* count, DWORD* error) {
    auto it = s.faults.find(code);
    if (it == s.faults.end()) return;
    FaultState& f = it->second;
    // Counted before any check, so a request that Answer refused still uses up a place. With skip
    // 2 and count 3, indexes 0 and 1 pass, 2 to 4 are faulted, and those from 5 on pass again.
    int index = f.seen++;
    if (!*ok || index < f.fault.skip) return;
    if (f.fault.count >= 0 && index >= f.fault.skip + f.fault.count) return;
    // The request still succeeds; only the reported byte count changes, and the output already
    // written stays.
    if (f.fault.kind == RequestFault::kWrongByteCount) {
      *count = f.fault.returned;
      return;
    }
    *ok = FALSE;
    *error = ERROR_GEN_FAILURE;
  }
};

class PortProvider final : public qmwin::IDeviceProvider {
 public:
  std::unique_ptr<qmwin::IDeviceFile> Open(const std::string& path, DWORD* error) override {
    DriverState& s = State();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Counted before the checks, so refused opens are included.
      ++s.openCount;
      // A disabled driver or another port name wins over the failure set by the test; openFailure
      // 0 means the open succeeds.
      DWORD failure = !s.enabled || path != kPortName ? ERROR_FILE_NOT_FOUND : s.openFailure;
      if (failure != 0) {
        if (error != nullptr) *error = failure;
        return nullptr;
      }
    }
    // Built after the lock is released, because the PortFile constructor takes the same
    // non-recursive mutex.
    return std::make_unique<PortFile>();
  }
};

PortProvider* Provider() {
  static PortProvider* provider = new PortProvider;  // lives as long as the process
  return provider;
}

}  // namespace

void Enable() {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().ResetLocked();
    State().enabled = true;
  }
  // Registered once the state is ready and with the mutex free, so no open can meet half-reset
  // state.
  qmwin::AddDeviceProvider(kNamePrefix, Provider());
}

void Disable() {
  // The provider goes first and the flag second; an open that still gets through in between is
  // judged by the flag in Open.
  qmwin::RemoveDeviceProvider(Provider());
  std::lock_guard<std::mutex> lock(State().mutex);
  State().enabled = false;
}

bool IsEnabled() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().enabled;
}

void SetDriverVersion(uint32_t version) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().version = version;
}

void SetRegister(int offset, uint32_t value) {
  // An offset outside 0 to 2 is ignored here, and Register answers 0 for it.
  if (offset < 0 || offset >= kRegisterCount) return;
  std::lock_guard<std::mutex> lock(State().mutex);
  State().registers[offset] = value;
}

uint32_t Register(int offset) {
  if (offset < 0 || offset >= kRegisterCount) return 0;
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().registers[offset];
}

void SetOpenFailure(DWORD error) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().openFailure = error;
}

void InjectFault(const RequestFault& fault) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Replacing a fault also restarts its count, so skip applies to requests made from now on.
  State().faults[fault.code] = FaultState{fault, 0};
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().faults.clear();
}

std::vector<Request> RequestLog() {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // sending requests.
  return State().log;
}

void ClearRequestLog() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().log.clear();
}

int OpenCount() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().openCount;
}

int OpenDevices() {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Unlike the open count, this falls when a file is destroyed and is not reset by Enable.
  return State().openDevices;
}

std::vector<std::pair<uint16_t, uint16_t>> Request::Entries() const {
  std::vector<std::pair<uint16_t, uint16_t>> entries;
  if (code != kRequestRunWriteList) return entries;
  // Takes whole entries only; one to three bytes left at the end, possible in a refused request,
  // are skipped.
  for (size_t i = 0; i + 4 <= input.size(); i += 4) {
    uint16_t command, value;
    std::memcpy(&command, input.data() + i, 2);
    std::memcpy(&value, input.data() + i + 2, 2);
    entries.emplace_back(command, value);
  }
  return entries;
}

uint32_t Request::Word(int index) const {
  // Needs the whole word: index 1 requires at least 8 bytes of input, so a 4-byte read request
  // gives 0 for it.
  if (index < 0 || input.size() < 4u * static_cast<size_t>(index + 1)) return 0;
  return LoadWord(input.data(), index);
}

}  // namespace qmlpt
