// The FFmpeg encoder stand-in (see EncoderDouble.h).
#include "tests/sdk/engine/common/EncoderDouble.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sdk/ts/FFmpegApi.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/sdk/engine/common/CallJournal.h"

namespace encoderdouble {
namespace {

// Replaces the encoder's work with bookkeeping: no library is loaded and no packet is produced.
// The operations build a Call with C and pass it to Record, which looks up the answer, journals
// the call and runs the test's hook. Setters copy their input into the encoder's members when the
// answer is nonzero, so a test can make an operation fail and see the old values kept. The
// journal, the answers and the list of live encoders are one process-wide state shared by all
// encoders, so a test calls Reset to drop calls and answers left by an earlier one.
struct State {
  qmtest::CallJournal<Call> journal;
  qmtest::AnswerTable answers;
  std::mutex mutex;  // the encoders alive
  std::vector<CFFmpegEncoderPro*> encoders;
};

// The function-local static is built once, on first use, even if several threads get here
// together.
State& S() {
  static State* state = new State;  // outlives the engines torn down at exit
  return *state;
}

// Packet operations default to 0, so a polling caller finds nothing to move; the others default to
// 1.
int Record(const Call& call) {
  const bool countsPackets = call.operation == "GetReadablePacketCount" || call.operation == "ReadTsPackets" ||
                             call.operation == "WriteTsPackets";
  // The answer is fetched before the hook runs, so a hook that calls SetResult for this operation
  // changes the next call, not this one.
  const int result = S().answers.Get(call.operation, countsPackets ? 0 : 1);
  S().journal.Record(call);
  return result;
}

Call C(const CFFmpegEncoderPro* encoder, const char* operation, std::vector<LONGLONG> args = {},
       std::wstring name = {}) {
  Call call;
  call.encoder = encoder;
  call.operation = operation;
  call.args = std::move(args);
  call.name = std::move(name);
  return call;
}

}  // namespace

std::vector<Call> TakeCalls() { return S().journal.Take(); }
std::vector<Call> Calls() { return S().journal.All(); }
std::vector<std::string> Operations() {
  return S().journal.Names([](const Call& c) { return c.operation; });
}

void SetResult(const std::string& operation, int result) { S().answers.Set(operation, result); }

// The hook and the list of live encoders survive; pass an empty function to SetHook to remove the
// hook.
void Reset() {
  S().journal.Clear();
  S().answers.Clear();
}

void SetHook(std::function<void(const Call&)> hook) { S().journal.SetHook(std::move(hook)); }

// Returns a copy of the list, but the pointers are not owned and dangle once their encoder is
// destroyed.
std::vector<CFFmpegEncoderPro*> Encoders() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().encoders;
}

}  // namespace encoderdouble

// A count of 0 goes with the null table, so a loop bounded by the count never touches it.
const FFmpegEntryPoint* FFmpegEntryPoints(int* pnCount) {
  if (pnCount) *pnCount = 0;
  return nullptr;
}

using encoderdouble::C;
using encoderdouble::Call;
using encoderdouble::Record;

CFFmpegEncoderPro::CFFmpegEncoderPro(CLogFile* pLog)
    : m_pLog(pLog), m_pApi(new FFmpegApi) {
  InitializeCriticalSection(&m_csLock);
  std::lock_guard<std::mutex> lock(encoderdouble::S().mutex);
  encoderdouble::S().encoders.push_back(this);
}

CFFmpegEncoderPro::~CFFmpegEncoderPro() {
  {
    std::lock_guard<std::mutex> lock(encoderdouble::S().mutex);
    auto& v = encoderdouble::S().encoders;
    // Erasing keeps the order of the rest, which Encoders relies on for oldest first.
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  delete m_pApi;
  DeleteCriticalSection(&m_csLock);
}

int CFFmpegEncoderPro::FailLoad(const CString& /*what*/) { return 0; }

int CFFmpegEncoderPro::LoadLibraries(CString strFormatLibrary, CString strCodecLibrary, CString strUtilityLibrary) {
  std::wstring names = std::wstring(strFormatLibrary.GetString()) + L"|" + strCodecLibrary.GetString() + L"|" +
                       strUtilityLibrary.GetString();
  int result = Record(C(this, "LoadLibraries", {}, names));
  // The flag is normalised while the raw answer is returned: an answer of 5 gives flag 1 and
  // returns 5.
  m_bApiComplete = result ? 1 : 0;
  return result;
}

int CFFmpegEncoderPro::Release() {
  m_bApiComplete = 0;
  return Record(C(this, "Release"));
}

int CFFmpegEncoderPro::OpenFile(CString strFileName) {
  int result = Record(C(this, "OpenFile", {}, strFileName.GetString()));
  // Set after Record, so a hook still sees the encoder as it was before opening. Mode 2 is file
  // output, mode 1 is the TS output.
  if (result) m_bOpen = 1, m_nOutputMode = 2;
  return result;
}

int CFFmpegEncoderPro::CloseFile() {
  // Cleared whatever the answer is, and before the hook runs.
  m_bOpen = 0;
  return Record(C(this, "CloseFile"));
}

int CFFmpegEncoderPro::SetVideoParameters(const VideoEncoderSettings* pSettings) {
  // A null record is journalled as argument 0 with a zeroed copy, and leaves the members alone.
  Call call = C(this, "SetVideoParameters", {pSettings ? 1 : 0});
  if (pSettings) call.video = *pSettings;
  int result = Record(call);
  if (result && pSettings) {
    m_nFileVideoRate = pSettings->nBitRate;
    m_nFilePixelFormat = pSettings->nPixelFormat;
    m_fFileAspectWidth = pSettings->fAspectWidth;
    m_fFileAspectHeight = pSettings->fAspectHeight;
  }
  return result;
}

int CFFmpegEncoderPro::OpenTsOutput() {
  int result = Record(C(this, "OpenTsOutput"));
  if (result) m_bOpen = 1, m_nOutputMode = 1;
  return result;
}

int CFFmpegEncoderPro::CloseTsOutput() {
  m_bOpen = 0;
  return Record(C(this, "CloseTsOutput"));
}

int CFFmpegEncoderPro::SetTsParameters(const TsEncoderSettings* pSettings) {
  Call call = C(this, "SetTsParameters", {pSettings ? 1 : 0});
  if (pSettings) call.ts = *pSettings;
  int result = Record(call);
  if (result && pSettings) {
    m_dwTsMuxRate = pSettings->dwMuxRate;
    m_dwTsVideoRate = pSettings->dwVideoRate;
    m_dwPmtPid = pSettings->dwPmtPid;
    m_dwVideoPid = pSettings->dwVideoPid;
    m_dwAudioPid = pSettings->dwAudioPid;
    std::memcpy(m_szProviderName, pSettings->szProviderName, sizeof m_szProviderName);
    std::memcpy(m_szServiceName, pSettings->szServiceName, sizeof m_szServiceName);
  }
  return result;
}

int CFFmpegEncoderPro::SetVideoQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) {
  int result = Record(C(this, "SetVideoQueues"));
  // Only the pointers are kept; the destructor does not delete the queues.
  if (result) m_pVideoReadyQueue = pReady, m_pVideoFreeQueue = pFree;
  return result;
}

int CFFmpegEncoderPro::SetAudioQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) {
  int result = Record(C(this, "SetAudioQueues"));
  if (result) m_pAudioReadyQueue = pReady, m_pAudioFreeQueue = pFree;
  return result;
}

int CFFmpegEncoderPro::SetVideoSize(int nWidth, int nHeight) {
  int result = Record(C(this, "SetVideoSize", {nWidth, nHeight}));
  if (result) m_nWidth = nWidth, m_nHeight = nHeight;
  return result;
}

int CFFmpegEncoderPro::SetTsReadPointer(uint8_t* /*pPosition*/) { return Record(C(this, "SetTsReadPointer")); }
int CFFmpegEncoderPro::SetAuxTsReadPointer(uint8_t* /*pPosition*/) { return Record(C(this, "SetAuxTsReadPointer")); }
int CFFmpegEncoderPro::GetReadablePacketCount() { return Record(C(this, "GetReadablePacketCount")); }
// The destination is never written, even when a test sets a nonzero answer.
int CFFmpegEncoderPro::ReadTsPackets(uint8_t* /*pDestination*/, int nMaximum, int nStride) {
  return Record(C(this, "ReadTsPackets", {nMaximum, nStride}));
}

int CFFmpegEncoderPro::WriteTsPackets(uint8_t* /*pDestination*/, int nCount, int nPacketLength) {
  return Record(C(this, "WriteTsPackets", {nCount, nPacketLength}));
}

int CFFmpegEncoderPro::SetIndexedSetting(int nValue, int nIgnored, double dValue, int nIndex) {
  // Indexes count from 1: index 1 fills slot 0. One outside the range stores nothing but is still
  // journalled, and the answer does not affect storing.
  if (nIndex >= 1 && nIndex <= kIndexedSettings) {
    m_indexedSettings[nIndex - 1].nValue = nValue;
    m_indexedSettings[nIndex - 1].dValue = dValue;
  }
  return Record(C(this, "SetIndexedSetting", {nValue, nIgnored, nIndex}));
}

int CFFmpegEncoderPro::Start() {
  int result = Record(C(this, "Start"));
  if (result) InterlockedExchange(&m_bStop, 0);
  return result;
}

int CFFmpegEncoderPro::Stop() {
  // Raised before Record, so a hook on Stop already sees the flag; Start lowers it only after a
  // nonzero answer.
  InterlockedExchange(&m_bStop, 1);
  return Record(C(this, "Stop"));
}

int CFFmpegEncoderPro::GetEncodedVideoTime(double* pdSeconds) {
  // The time is filled in even when the answer is 0.
  if (pdSeconds) *pdSeconds = m_dEncodedVideoTime;
  return Record(C(this, "GetEncodedVideoTime"));
}
