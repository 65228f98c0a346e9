// The transport-stream stand-ins (see TsDoubles.h).
#include "tests/sdk/engine/common/TsDoubles.h"

#include <cstring>
#include <mutex>

#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/sdk/engine/common/CallJournal.h"

namespace tsdouble {
namespace {

// Stands in for the transport-stream demultiplexer and multiplexer of an engine, moving no
// packets. Install puts the doubles into the engine, whose calls then land in the overrides; each
// one asks Answer for the result the test has set, 1 by default, and journals the call. One
// journal serves both kinds of double, so the order of calls between them can be checked, while
// answers and out values belong to each object. Operations that start or set something mostly
// change the inherited members only after a nonzero answer, and those that stop something change
// them first.
qmtest::CallJournal<Call>& J() {
  static auto* journal = new qmtest::CallJournal<Call>;  // outlives engines torn down at exit
  return *journal;
}

void Record(const Call& call) { J().Record(call); }

// The object's address tells two doubles of the same kind apart in the shared journal. The name is
// assigned only when present, because a std::wstring must not be built from a null pointer.
Call C(const void* object, const char* who, const char* operation, std::vector<LONGLONG> args = {},
       const wchar_t* name = nullptr) {
  Call call;
  call.object = object;
  call.who = who;
  call.operation = operation;
  call.args = std::move(args);
  if (name) call.name = name;
  return call;
}

}  // namespace

// Names and CallsOf work with Call::Name(), whereas SetResult on a double takes the bare
// operation, such as "Start".
std::vector<Call> TakeCalls() { return J().Take(); }
std::vector<Call> Calls() { return J().All(); }
std::vector<std::string> Names() {
  return J().Names([](const Call& c) { return c.Name(); });
}
std::vector<Call> CallsOf(const std::string& name) {
  return J().Where([&](const Call& c) { return c.Name() == name; });
}
void ClearCalls() { J().Clear(); }
void SetHook(std::function<void(const Call&)> hook) { J().SetHook(std::move(hook)); }

// Builds one entry for ProgramTable. Clearing the whole entry first leaves the unused stream
// places at zero.
TsProgramEntry Program(DWORD serviceId, const std::vector<Stream>& streams, DWORD scrambled, uint16_t pmtPid) {
  TsProgramEntry e;
  std::memset(&e, 0, sizeof e);
  e.wPmtPid = pmtPid;
  e.dwScrambled = scrambled;
  e.dwServiceId = serviceId;
  // Streams beyond the 32nd are dropped and the count follows what was kept: 40 streams give a
  // count of 32.
  const size_t n = streams.size() < 32 ? streams.size() : 32;
  e.nStreamCount = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) {
    e.streams[i].nStreamType = streams[i].type;
    e.streams[i].wPid = streams[i].pid;
  }
  return e;
}

ProgramInformation ProgramTable(const std::vector<TsProgramEntry>& programs, DWORD transportStreamId) {
  ProgramInformation t;
  std::memset(&t, 0, sizeof t);
  t.dwTransportStreamId = transportStreamId;
  // The same clipping for programs: 61 entries give a table of 60 and a count of 60.
  const size_t n = programs.size() < 60 ? programs.size() : 60;
  t.dwProgramCount = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) t.programs[i] = programs[i];
  return t;
}

// ---- demultiplexer ----

struct Demultiplexer::State {
  // Guards the values below it that a test may change while engine threads read them; the answer
  // table is used without it.
  std::mutex mutex;
  qmtest::AnswerTable answers;
  ProgramInformation table{};
  DWORD status = 1;
  DWORD fillCount = 0;
  uint8_t transportFill = 0;
};

// The State is owned through a raw pointer and freed in the destructor, so no engine thread may
// still be calling the double at that point.
Demultiplexer::Demultiplexer(CIoCardBoardSupport* pBoardSupport, int bNoHardware, int nCardIndex)
    : CTsDemultiplexer(pBoardSupport, bNoHardware, nCardIndex, nullptr), m_pState(new State) {}

Demultiplexer::~Demultiplexer() { delete m_pState; }

void Demultiplexer::SetResult(const std::string& operation, int result) { m_pState->answers.Set(operation, result); }

// Table and status change under one lock, so GetProgramInformation reads a pair that belongs
// together. SetProgramStatus changes the status and keeps the table.
void Demultiplexer::SetProgramTable(const ProgramInformation& table, DWORD status) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->table = table;
  m_pState->status = status;
}

void Demultiplexer::SetProgramStatus(DWORD status) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->status = status;
}

void Demultiplexer::SetFillPacketCount(DWORD count) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->fillCount = count;
}

void Demultiplexer::SetTransportFill(uint8_t value) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->transportFill = value;
}

// The result is settled before the call is journaled, so a SetResult made by a hook counts from
// the next call on. Overrides that wait for the result update their members after this returns,
// and the hook still sees the old values.
int Demultiplexer::Answer(const Call& call) {
  const int result = m_pState->answers.Get(call.operation, 1);
  Record(call);
  return result;
}

// The inherited members are filled only on a nonzero answer, so a refused Init leaves the double
// as it was. The reader channel is only journaled.
int Demultiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nReaderChannel) {
  const int r = Answer(C(this, "demux", "Init", {nPacketLength, dwWindowStart, dwWindowEnd, nReaderChannel}));
  if (r) {
    m_nPacketLength = nPacketLength;
    m_dwWindowStart = dwWindowStart;
    m_dwWindowEnd = dwWindowEnd;
    m_bInitialized = 1;
  }
  return r;
}

// The flags change before the call is journaled and whatever the answer is: even an Uninit that
// answers 0 leaves the double stopped and uninitialized.
int Demultiplexer::Uninit() {
  m_bStopped = 1;
  m_bInitialized = 0;
  return Answer(C(this, "demux", "Uninit"));
}

int Demultiplexer::Start() {
  const int r = Answer(C(this, "demux", "Start"));
  if (r) m_bStopped = 0;
  return r;
}

// Also ends the IP input, so a later Start alone does not bring it back; StartIpInput has to be
// called again.
int Demultiplexer::Stop() {
  m_bStopped = 1;
  m_bIpInputRunning = 0;
  return Answer(C(this, "demux", "Stop"));
}

int Demultiplexer::SetAnalyzeMode(int nMode) {
  const int r = Answer(C(this, "demux", "SetAnalyzeMode", {nMode}));
  if (r) m_nAnalyzeMode = nMode;
  return r;
}

// Gives back the last mode that SetAnalyzeMode accepted, and writes it even when the answer is 0.
int Demultiplexer::GetAnalyzeMode(int* pnMode) {
  if (pnMode) *pnMode = m_nAnalyzeMode;
  return Answer(C(this, "demux", "GetAnalyzeMode"));
}

// The count is copied out under the lock, which is released before Answer, so a hook may call
// SetFillPacketCount. The journaled argument is 1 or 0 for whether a pointer was given.
int Demultiplexer::GetFillPacketCount(DWORD* pdwCount) {
  DWORD count;
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    count = m_pState->fillCount;
  }
  if (pdwCount) *pdwCount = count;
  return Answer(C(this, "demux", "GetFillPacketCount", {pdwCount != nullptr}));
}

// The buffer is not written; only its presence and the count are recorded.
int Demultiplexer::ReadPackets(BYTE* pBuffer, DWORD dwCount) {
  return Answer(C(this, "demux", "ReadPackets", {pBuffer != nullptr, dwCount}));
}

int Demultiplexer::GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus) {
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (pInformation) *pInformation = m_pState->table;
    if (pdwStatus) *pdwStatus = m_pState->status;
  }
  return Answer(C(this, "demux", "GetProgramInformation", {pInformation != nullptr, pdwStatus != nullptr}));
}

// The list is recorded as an address and its entries are not read, so a test can check that the
// pointer was passed on but not what it pointed to.
int Demultiplexer::SetFilteredProgram(DWORD dwCount, const void* pProgramList) {
  return Answer(C(this, "demux", "SetFilteredProgram",
                  {dwCount, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pProgramList))}));
}

// The last field depends on the service id, so a test can see that the right id arrived: 1027
// gives 1027 % 25 = 2. It is written whatever the answer is.
int Demultiplexer::GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) {
  if (pTime) *pTime = MediaTimeCode{1, 2, 3, static_cast<int32_t>(dwServiceId % 25)};
  return Answer(C(this, "demux", "GetRecordTime", {dwServiceId}));
}

int Demultiplexer::GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus) {
  // As the input channel does: the status is written only with 1.
  const int result = Answer(C(this, "demux", "GetRecordStatus", {dwServiceId}));
  // The value again carries the id: service 7 gives 2007.
  if (result && pdwStatus) *pdwStatus = 2000 + dwServiceId;
  return result;
}

int Demultiplexer::EnableCardCapture() { return Answer(C(this, "demux", "EnableCardCapture")); }
int Demultiplexer::DisableCardCapture() { return Answer(C(this, "demux", "DisableCardCapture")); }

// Stored before the call is journaled and kept even when the answer is 0.
int Demultiplexer::SetDmaChannel(int nChannel) {
  m_nDmaChannel = nChannel;
  return Answer(C(this, "demux", "SetDmaChannel", {nChannel}));
}

int Demultiplexer::ResetQueues() { return Answer(C(this, "demux", "ResetQueues")); }

// The fill value is read before Answer and used after it, so a SetTransportFill from a hook
// affects the next call. Every byte of the record gets that value, which lets a test check that
// the whole record was passed on; with 0 it is left untouched.
int Demultiplexer::GetTransportInformation(TransportInformation* pInformation) {
  uint8_t fill;
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    fill = m_pState->transportFill;
  }
  const int r = Answer(C(this, "demux", "GetTransportInformation", {pInformation != nullptr}));
  if (r && pInformation) std::memset(pInformation, fill, sizeof *pInformation);
  return r;
}

int Demultiplexer::StopIpInput() {
  m_bIpInputRunning = 0;
  return Answer(C(this, "demux", "StopIpInput"));
}

int Demultiplexer::StartIpInput() {
  const int r = Answer(C(this, "demux", "StartIpInput"));
  if (r) m_bIpInputRunning = 1;
  return r;
}

// Nothing is kept in the double. The address goes into Call::name, so the port is the first number
// in args; a null address leaves the name empty.
int Demultiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                   DWORD dwFlag1, DWORD dwFlag2) {
  return Answer(C(this, "demux", "SetIpParameters", {dwPort, dwValue1, dwValue2, dwFlag1, dwFlag2}, pszAddress));
}

int Demultiplexer::SetInputSource(int nSource) {
  const int r = Answer(C(this, "demux", "SetInputSource", {nSource}));
  if (r) m_nInputSource = nSource;
  return r;
}

namespace {
// The request is copied as it stands, including its file name pointer, which may no longer be
// valid when the test reads the journal. The text is therefore copied into requestFileName, and
// that is the one to compare. A null request shows as 0 in the first argument.
Call TaskCall(const void* object, const char* operation, const RecordTaskRequest* pRequest) {
  Call call = C(object, "demux", operation, {pRequest != nullptr});
  if (pRequest) {
    call.request = *pRequest;
    if (pRequest->pszFileName) call.requestFileName = pRequest->pszFileName;
  }
  return call;
}
}  // namespace

int Demultiplexer::StartRecordTask(const RecordTaskRequest* pRequest) {
  return Answer(TaskCall(this, "StartRecordTask", pRequest));
}

int Demultiplexer::StopRecordTask(const RecordTaskRequest* pRequest) {
  return Answer(TaskCall(this, "StopRecordTask", pRequest));
}

// The first argument separates a null name from an empty one, which look alike in Call::name.
int Demultiplexer::StartTsFileWrite(const wchar_t* pszFileName) {
  return Answer(C(this, "demux", "StartTsFileWrite", {pszFileName != nullptr}, pszFileName));
}

int Demultiplexer::StopTsFileWrite() { return Answer(C(this, "demux", "StopTsFileWrite")); }

// The journal keeps bSinglePid as passed while the member is reduced to 0 or 1: a 5 is recorded as
// 5 and stored as 1.
int Demultiplexer::StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid) {
  const int r = Answer(C(this, "demux", "StartPidDump", {bSinglePid, dwPid}, pszFileName));
  if (r) {
    m_bDumpOn = 1;
    m_bDumpSinglePid = bSinglePid ? 1 : 0;
    m_dwDumpPid = dwPid;
  }
  return r;
}

// Clears the two switches but leaves m_dwDumpPid at its last value.
int Demultiplexer::StopPidDump() {
  m_bDumpOn = 0;
  m_bDumpSinglePid = 0;
  return Answer(C(this, "demux", "StopPidDump"));
}

// ---- multiplexer ----

struct Multiplexer::State {
  std::mutex mutex;
  qmtest::AnswerTable answers;
  DWORD fillCount = 0;
};

Multiplexer::Multiplexer(CIoCardBoardSupport* pBoardSupport, CMpegEncoder* pEncoder)
    : CTsMultiplexer(pBoardSupport, pEncoder, 0, 0), m_pState(new State) {}

Multiplexer::~Multiplexer() { delete m_pState; }

void Multiplexer::SetResult(const std::string& operation, int result) { m_pState->answers.Set(operation, result); }

void Multiplexer::SetFillPacketCount(DWORD count) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->fillCount = count;
}

// Works as the demultiplexer's Answer does, but with this object's own table: a 0 set for "Start"
// on one double does not affect the other.
int Multiplexer::Answer(const Call& call) {
  const int result = m_pState->answers.Get(call.operation, 1);
  Record(call);
  return result;
}

int Multiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nWriterChannel) {
  const int r = Answer(C(this, "mux", "Init", {nPacketLength, dwWindowStart, dwWindowEnd, nWriterChannel}));
  if (r) {
    m_nPacketLength = nPacketLength;
    m_dwWindowStart = dwWindowStart;
    m_dwWindowEnd = dwWindowEnd;
    m_bInitialized = 1;
  }
  return r;
}

int Multiplexer::Uninit() {
  m_bStopped = 1;
  m_bInitialized = 0;
  return Answer(C(this, "mux", "Uninit"));
}

int Multiplexer::SetDmaChannel(int nChannel) {
  m_nDmaChannel = nChannel;
  return Answer(C(this, "mux", "SetDmaChannel", {nChannel}));
}

int Multiplexer::SetBitrate(DWORD dwBitsPerSecond) {
  const int r = Answer(C(this, "mux", "SetBitrate", {dwBitsPerSecond}));
  if (r) m_dwBitrate = dwBitsPerSecond;
  return r;
}

// Start has no parameters; the output mode is journaled as its argument so that a test sees which
// mode was in force at that moment.
int Multiplexer::Start() {
  const int r = Answer(C(this, "mux", "Start", {m_nOutputMode}));
  if (r) m_bStopped = 0;
  return r;
}

// Switches the encoder feed off as well, so it must be enabled again after a restart.
// m_bIpOutputRunning is left to StopIpOutput.
int Multiplexer::Stop() {
  m_bStopped = 1;
  m_bEncoderFeed = 0;
  return Answer(C(this, "mux", "Stop"));
}

// Any nonzero value is stored as 1, while the journal shows the value as passed. A 0 answer leaves
// the feed unchanged.
int Multiplexer::EnableEncoderFeed(int bEnable) {
  const int r = Answer(C(this, "mux", "EnableEncoderFeed", {bEnable}));
  if (r) m_bEncoderFeed = bEnable ? 1 : 0;
  return r;
}

int Multiplexer::StartIpOutput() {
  const int r = Answer(C(this, "mux", "StartIpOutput"));
  if (r) m_bIpOutputRunning = 1;
  return r;
}

int Multiplexer::StopIpOutput() {
  m_bIpOutputRunning = 0;
  return Answer(C(this, "mux", "StopIpOutput"));
}

int Multiplexer::GetFillPacketCount(DWORD* pdwCount) {
  DWORD count;
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    count = m_pState->fillCount;
  }
  if (pdwCount) *pdwCount = count;
  return Answer(C(this, "mux", "GetFillPacketCount", {pdwCount != nullptr}));
}

int Multiplexer::WritePackets(const BYTE* pBuffer, DWORD dwCount) {
  return Answer(C(this, "mux", "WritePackets", {pBuffer != nullptr, dwCount}));
}

int Multiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                 DWORD dwFlag1, DWORD dwFlag2) {
  return Answer(C(this, "mux", "SetIpParameters", {dwPort, dwValue1, dwValue2, dwFlag1, dwFlag2}, pszAddress));
}

// The flag is kept whatever the answer is.
int Multiplexer::SetCommandFlag(BYTE value) {
  m_bCommandFlag = value;
  return Answer(C(this, "mux", "SetCommandFlag", {value}));
}

// ---- engine ----

Installed Install(CQm4400ruzplayMainFunc& engine, bool withDemultiplexer, bool withMultiplexer) {
  // Deletes what the engine held before its pointers are overwritten, so Install can be repeated.
  // With both flags false it only empties the engine.
  Remove(engine);
  Installed d;
  if (withDemultiplexer) {
    d.demux = new Demultiplexer(engine.m_pCardBoardSupport);
    engine.m_pTsDemultiplexer = d.demux;
  }
  if (withMultiplexer) {
    // The encoder pointer is read once, here, as it stands in the engine at this moment.
    d.mux = new Multiplexer(engine.m_pCardBoardSupport, engine.m_pTsEncoder);
    engine.m_pTsMultiplexer = d.mux;
  }
  // The returned pointers are for the test to use, not to delete: Remove, or another Install,
  // frees the same objects and leaves these pointers dangling.
  return d;
}

// Deleting a null pointer does nothing, so this may run on an engine with one double or none, and
// clearing the pointers makes a second call harmless. No lock is taken, so no engine thread may be
// using the objects. Journal entries keep their addresses, which are then good only for comparing.
void Remove(CQm4400ruzplayMainFunc& engine) {
  delete engine.m_pTsDemultiplexer;
  engine.m_pTsDemultiplexer = nullptr;
  delete engine.m_pTsMultiplexer;
  engine.m_pTsMultiplexer = nullptr;
}

}  // namespace tsdouble
