// The media-file player stand-in (see PlayerDouble.h).
#include "tests/sdk/engine/common/PlayerDouble.h"

#include <cstring>
#include <mutex>

#include "sdk/media/MediaFilePlayer.h"
#include "tests/sdk/engine/common/CallJournal.h"

namespace playerdouble {
namespace {

// Answers the player's operations without opening or playing anything. A typical operation builds
// a Call with C, passes it to Record, which looks up the answer and journals the call, and then a
// Pass helper copies out the value the test has set. Journal, answers and out values sit in one
// State shared by every player object in the program, while the channel, start reference and card
// numbers belong to the object and are written under m_csLock. Calls are recorded with neither
// lock held, so a hook may block or use the setters without a deadlock.
struct Positions {
  LONGLONG start = 0, stop = 0, current = 0;
};

// In the two-element arrays slot 0 is the current file and slot 1 the next, which is why the
// helpers index with next ? 1 : 0. The slots do not trade places in SwitchToNext; a test that
// wants that sets them again.
struct State {
  qmtest::CallJournal<Call> journal;
  qmtest::AnswerTable answers;
  std::mutex mutex;  // the out values below
  MediaFileRecord info[2]{};
  DWORD status[2]{};
  Positions positions[2];
  DWORD timeCode = 0;
  bool endOfStream = false;
};

// The local static is built on first use, and the language makes that safe when several engine
// threads arrive together.
State& S() {
  static State* state = new State;  // outlives the engines torn down at exit
  return *state;
}

// The answers of a player without a file.
int DefaultResult(const std::string& operation) {
  // Matching is by exact text, so a new operation that needs an open file must be added here, or
  // it falls through to 1.
  static const char* const kZero[] = {
      "AnalyzeFile", "OpenNext", "NextGetFileInformation", "GetFileInformation", "NextSeek", "Seek",
      "SeekForward", "NextPeek", "Peek", "NextGetPositions", "GetPositions", "NextGetCurrentPosition",
      "GetCurrentPosition", "GetTimeCode", "NextRun", "NextPause", "NextStop", "Play", "Pause", "Stop",
      "IsFileOpen", "NextIsFileOpen", "GetStatus", "NextGetStatus", "CheckEndOfStream", "StartTsPlayback"};
  for (const char* name : kZero)
    if (operation == name) return 0;
  return 1;
}

// The answer is fetched before the call is journaled. A hook that calls SetResult for the running
// operation therefore changes its next call, not this one.
int Record(const Call& call) {
  const int result = S().answers.Get(call.operation, DefaultResult(call.operation));
  S().journal.Record(call);
  return result;
}

// One byte per field, hours on top: 1:02:03:04 becomes 0x01020304, or 16909060. Hours are widened
// before the shift so that 128 or more stays positive. Nothing is masked, so the other fields must
// stay within 0 to 255 or they spill into their neighbour.
LONGLONG Packed(const MediaTimeCode& tc) {
  return (static_cast<LONGLONG>(tc.nHours) << 24) | (tc.nMinutes << 16) | (tc.nSeconds << 8) | tc.nFrames;
}

// The reverse of Packed for values that fit 32 bits. The bytes are plain binary, not decimal
// digits: 0x10 in the lowest byte gives 16 frames. Hours need no mask because the shift of an
// unsigned value leaves only the top byte.
MediaTimeCode Unpacked(DWORD v) {
  MediaTimeCode tc{};
  tc.nHours = static_cast<int32_t>(v >> 24);
  tc.nMinutes = static_cast<int32_t>((v >> 16) & 0xFF);
  tc.nSeconds = static_cast<int32_t>((v >> 8) & 0xFF);
  tc.nFrames = static_cast<int32_t>(v & 0xFF);
  return tc;
}

// Operation must equal the member's name, since the same text is the key for the answer, for
// DefaultResult and for CallsOf.
Call C(const char* operation, std::vector<LONGLONG> args = {}, std::wstring name = {}, double rate = 0) {
  Call call;
  call.operation = operation;
  call.args = std::move(args);
  call.name = std::move(name);
  call.rate = rate;
  return call;
}

// The caller's Record has finished by the time this body runs, so a hook can still set the record
// that this same call passes out. The record is written whatever the result is, even with 0, and a
// null pointer is skipped.
int PassInformation(int result, bool next, MediaFileRecord* pRecord) {
  if (pRecord) {
    std::lock_guard<std::mutex> lock(S().mutex);
    *pRecord = S().info[next ? 1 : 0];
  }
  return result;
}

int PassStatus(int result, bool next, DWORD* pdwStatus) {
  if (pdwStatus) {
    std::lock_guard<std::mutex> lock(S().mutex);
    *pdwStatus = S().status[next ? 1 : 0];
  }
  return result;
}

// Both values are read under one lock, so a start and stop pair comes from a single SetPositions
// call. Either pointer may be null on its own.
int PassPositions(int result, bool next, LONGLONG* pllStart, LONGLONG* pllStop) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (pllStart) *pllStart = S().positions[next ? 1 : 0].start;
  if (pllStop) *pllStop = S().positions[next ? 1 : 0].stop;
  return result;
}

int PassCurrent(int result, bool next, LONGLONG* pllPosition) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (pllPosition) *pllPosition = S().positions[next ? 1 : 0].current;
  return result;
}

// There is one time code for the whole double and no next flag, so Peek, NextPeek and GetTimeCode
// all give the same value.
int PassTimeCode(int result, MediaTimeCode* ptc) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (ptc) *ptc = Unpacked(S().timeCode);
  return result;
}

}  // namespace

// Taking empties the journal, which lets a test look at one step at a time; the other readers
// below leave it as it is.
std::vector<Call> TakeCalls() { return S().journal.Take(); }
std::vector<Call> Calls() { return S().journal.All(); }
std::vector<std::string> Operations() {
  return S().journal.Names([](const Call& c) { return c.operation; });
}
std::vector<Call> CallsOf(const std::string& operation) {
  return S().journal.Where([&](const Call& c) { return c.operation == operation; });
}

// The name is not checked. A misspelled one is stored without complaint, and the real operation
// keeps its default answer.
void SetResult(const std::string& operation, int result) { S().answers.Set(operation, result); }

// Only the shared state goes back to its defaults. Members of existing player objects, such as the
// channel flipped by SwitchToNext, keep their values, so a test that counts on channel 0 needs a
// fresh player.
void Reset() {
  S().journal.Clear();
  S().answers.Clear();
  std::lock_guard<std::mutex> lock(S().mutex);
  std::memset(S().info, 0, sizeof S().info);
  S().status[0] = S().status[1] = 0;
  S().positions[0] = S().positions[1] = Positions{};
  S().timeCode = 0;
  S().endOfStream = false;
}

void SetFileInformation(bool next, const MediaFileRecord& record) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().info[next ? 1 : 0] = record;
}

void SetStatus(bool next, DWORD status) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().status[next ? 1 : 0] = status;
}

// Replaces all three values of the slot together; they stay until the next call for that slot or
// Reset.
void SetPositions(bool next, LONGLONG start, LONGLONG stop, LONGLONG current) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().positions[next ? 1 : 0] = Positions{start, stop, current};
}

// Takes the layout Unpacked reads: 0x01020304 comes out as hour 1, minute 2, second 3, frame 4.
void SetTimeCode(DWORD timeCode) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().timeCode = timeCode;
}

// This is a flag and not a counter, so two reports before the engine polls are seen as one.
void ReportEndOfStream() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().endOfStream = true;
}

void SetHook(std::function<void(const Call&)> hook) { S().journal.SetHook(std::move(hook)); }

}  // namespace playerdouble

using playerdouble::C;
using playerdouble::Record;

namespace {
using Locked = qmwin::CriticalSectionLock;
}  // namespace

CMediaFilePlayer::CMediaFilePlayer()
    : m_nOutputMode(0),
      m_nBoardId(4096),
      m_nSpareValue(0),
      m_hEndOfFileEvent(nullptr),
      m_hChannelEvents{},
      m_nChannel(0),
      m_nCardIndex(0),
      m_pChannelGraph0(nullptr),
      m_pChannelGraph1(nullptr),
      m_pAuxGraph(nullptr),
      m_pCurrentGraph(nullptr),
      m_pNextGraph(nullptr),
      m_pRecordGraph0(nullptr),
      m_pRecordGraph1(nullptr),
      m_pDeviceGraph(nullptr),
      m_pTsGraph(nullptr),
      m_pProbeGraph(nullptr),
      m_rtStartReference(0),
      m_nVolume(255),
      m_nNextVolume(255),
      m_nVolumeOwner(1),
      m_rcSource{0, 0, 720, 576},
      m_rcTarget{0, 0, 720, 576},
      m_rcNextSource{0, 0, 720, 576},
      m_rcNextTarget{0, 0, 720, 576},
      m_nWindowOwner(1),
      m_FileInformation{} {
  // The lock must exist before any member that takes Locked is called, and the destructor deletes
  // it, so no thread may still be inside such a member when the player is destroyed.
  InitializeCriticalSection(&m_csLock);
}

CMediaFilePlayer::~CMediaFilePlayer() { DeleteCriticalSection(&m_csLock); }

int CMediaFilePlayer::Initialize(int cardIndex, int boardId) {
  {
    // The inner block ends the lock before Record. A hook that holds the call there would
    // otherwise block other threads that want m_csLock. Both numbers are stored even when the test
    // makes Initialize answer 0.
    Locked lock(&m_csLock);
    m_nCardIndex = cardIndex;
    m_nBoardId = boardId;
  }
  return Record(C("Initialize", {cardIndex, boardId}));
}

int CMediaFilePlayer::CloseAll() { return Record(C("CloseAll")); }

// Fills the record from the next-file slot, the same one NextGetFileInformation reads, so one
// SetFileInformation(true, ...) serves both. The option goes into args and the file name into
// Call::name.
int CMediaFilePlayer::AnalyzeFile(CString strFileName, DWORD dwOption, GraphFileInformation* pRecord) {
  return playerdouble::PassInformation(Record(C("AnalyzeFile", {dwOption}, strFileName.GetString())), true, pRecord);
}
int CMediaFilePlayer::OpenNext(CString strFileName) { return Record(C("OpenNext", {}, strFileName.GetString())); }
int CMediaFilePlayer::NextSetRateConversion(int bPal) { return Record(C("NextSetRateConversion", {bPal})); }
int CMediaFilePlayer::NextGetFileInformation(MediaFileRecord* pRecord) {
  return playerdouble::PassInformation(Record(C("NextGetFileInformation")), true, pRecord);
}
int CMediaFilePlayer::GetFileInformation(MediaFileRecord* pRecord) {
  return playerdouble::PassInformation(Record(C("GetFileInformation")), false, pRecord);
}
// Start and stop are journaled as packed numbers, so a test compares Arg(0) and Arg(1) with values
// in the layout of Packed.
int CMediaFilePlayer::NextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  return Record(C("NextSeek", {playerdouble::Packed(tcStart), playerdouble::Packed(tcStop)}));
}
// A query the engine asks before a seek: answered (1 unless the test set
// another answer) but not journaled, so that the seek's own calls are what the
// journal shows.
int CMediaFilePlayer::StartWithinCurrentFile(MediaTimeCode /*tcStart*/) {
  return playerdouble::S().answers.Get("StartWithinCurrentFile", 1);
}
int CMediaFilePlayer::Seek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  return Record(C("Seek", {playerdouble::Packed(tcStart), playerdouble::Packed(tcStop)}));
}
int CMediaFilePlayer::SeekForward(MediaTimeCode tcStep) {
  return Record(C("SeekForward", {playerdouble::Packed(tcStep)}));
}
// Only the start comes from SetTimeCode; the stop is zeroed. Both are written even when the answer
// is the default 0.
int CMediaFilePlayer::NextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  int result = playerdouble::PassTimeCode(Record(C("NextPeek")), ptcStart);
  if (ptcStop) *ptcStop = MediaTimeCode{};
  return result;
}
int CMediaFilePlayer::Peek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  int result = playerdouble::PassTimeCode(Record(C("Peek")), ptcStart);
  if (ptcStop) *ptcStop = MediaTimeCode{};
  return result;
}
int CMediaFilePlayer::NextGetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  return playerdouble::PassPositions(Record(C("NextGetPositions")), true, pllStart, pllStop);
}
int CMediaFilePlayer::GetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  return playerdouble::PassPositions(Record(C("GetPositions")), false, pllStart, pllStop);
}
int CMediaFilePlayer::NextGetCurrentPosition(LONGLONG* pllPosition) {
  return playerdouble::PassCurrent(Record(C("NextGetCurrentPosition")), true, pllPosition);
}
int CMediaFilePlayer::GetCurrentPosition(LONGLONG* pllPosition) {
  return playerdouble::PassCurrent(Record(C("GetCurrentPosition")), false, pllPosition);
}
int CMediaFilePlayer::GetTimeCode(MediaTimeCode* ptcPosition) {
  return playerdouble::PassTimeCode(Record(C("GetTimeCode")), ptcPosition);
}
// Stored whatever the answer is, and the lock is released before the call is journaled, as in
// Initialize.
int CMediaFilePlayer::SetStartReference(LONGLONG rtReference) {
  {
    Locked lock(&m_csLock);
    m_rtStartReference = rtReference;
  }
  return Record(C("SetStartReference", {rtReference}));
}
int CMediaFilePlayer::NextRun() { return Record(C("NextRun")); }
int CMediaFilePlayer::NextPause() { return Record(C("NextPause")); }
int CMediaFilePlayer::NextStop() { return Record(C("NextStop")); }
int CMediaFilePlayer::NextApplySettings() { return Record(C("NextApplySettings")); }
int CMediaFilePlayer::Play() { return Record(C("Play")); }
int CMediaFilePlayer::Pause() { return Record(C("Pause")); }
int CMediaFilePlayer::Stop() { return Record(C("Stop")); }
// The call is recorded first, so a hook that holds it here still sees the old channel. Only a
// nonzero answer flips it, 0 to 1 and 1 to 0; with SetResult("SwitchToNext", 0) the channel stays.
int CMediaFilePlayer::SwitchToNext() {
  int result = Record(C("SwitchToNext"));
  if (result) {
    Locked lock(&m_csLock);
    m_nChannel = m_nChannel ? 0 : 1;
  }
  return result;
}
int CMediaFilePlayer::IsFileOpen() { return Record(C("IsFileOpen")); }
int CMediaFilePlayer::NextIsFileOpen() { return Record(C("NextIsFileOpen")); }
int CMediaFilePlayer::GetStatus(DWORD* pdwStatus) {
  return playerdouble::PassStatus(Record(C("GetStatus")), false, pdwStatus);
}
int CMediaFilePlayer::NextGetStatus(DWORD* pdwStatus) {
  return playerdouble::PassStatus(Record(C("NextGetStatus")), true, pdwStatus);
}
// Reading and clearing happen under one lock, so two threads polling at once cannot both get the
// same report. With nothing to report, pbEnded is left untouched.
int CMediaFilePlayer::CheckEndOfStream(int* pbEnded) {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(playerdouble::S().mutex);
    ended = playerdouble::S().endOfStream;
    playerdouble::S().endOfStream = false;
  }
  if (!ended) return 0;  // polled all the time: only reports are recorded
  if (pbEnded) *pbEnded = 1;
  // The answer from Record is dropped: a pending report returns 1 whatever SetResult holds for
  // this name.
  Record(C("CheckEndOfStream"));
  return 1;
}
// With a nonzero answer and an event handle the result is that of SetEvent; without a handle it is
// 0, even though the default answer is 1. The lock covers both the test of the handle and its use.
int CMediaFilePlayer::SignalEndOfFileEvent() {
  int result = Record(C("SignalEndOfFileEvent"));
  Locked lock(&m_csLock);
  return result && m_hEndOfFileEvent ? SetEvent(m_hEndOfFileEvent) : 0;
}
int CMediaFilePlayer::ResetEndOfFileEvent() {
  int result = Record(C("ResetEndOfFileEvent"));
  Locked lock(&m_csLock);
  return result && m_hEndOfFileEvent ? ResetEvent(m_hEndOfFileEvent) : 0;
}

// #Name turns the member's name into the journaled text, so the two cannot drift apart. The values
// are widened from unsigned: a coordinate of -8 passed as a DWORD is recorded as 4294967288.
#define QM_WINDOW_OPERATION(Name)                                                  \
  int CMediaFilePlayer::Name(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) { \
    return Record(C(#Name, {dwX, dwY, dwWidth, dwHeight}));                       \
  }
QM_WINDOW_OPERATION(SetDveDestWindow)
QM_WINDOW_OPERATION(SetDveSourceWindow)
QM_WINDOW_OPERATION(NextSetDveDestWindow)
QM_WINDOW_OPERATION(NextSetDveSourceWindow)
#undef QM_WINDOW_OPERATION

int CMediaFilePlayer::NextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount) {
  // The braces make one element holding the count; parentheses would make dwCount zeros.
  std::vector<LONGLONG> args{dwCount};
  // At most 100 entries are copied, while the first argument keeps the full count: 150 gives 101
  // arguments with Arg(0) still 150. A null pEntries records the count alone.
  for (DWORD i = 0; pEntries && i < dwCount && i < 100; ++i) args.push_back(pEntries[i]);
  return Record(C("NextSetMosaicRectangles", args));
}

// None of these names is listed in DefaultResult, so they answer 1. SetResult needs the exact
// spelling used here, for example SetAudioVolumn.
#define QM_SETTING_OPERATION(Name) \
  int CMediaFilePlayer::Name(DWORD dwValue) { return Record(C(#Name, {dwValue})); }
QM_SETTING_OPERATION(SetAudioVolumn)
QM_SETTING_OPERATION(NextSetAudioVolumn)
QM_SETTING_OPERATION(SetAudioChannel)
QM_SETTING_OPERATION(NextSetAudioChannel)
QM_SETTING_OPERATION(SetContrast)
QM_SETTING_OPERATION(SetBrightness)
QM_SETTING_OPERATION(SetHue)
QM_SETTING_OPERATION(SetSaturation)
QM_SETTING_OPERATION(NextSetContrast)
QM_SETTING_OPERATION(NextSetBrightness)
QM_SETTING_OPERATION(NextSetHue)
QM_SETTING_OPERATION(NextSetSaturation)
QM_SETTING_OPERATION(SetDvdAudioIndex)
QM_SETTING_OPERATION(SetDvdSubPictureIndex)
QM_SETTING_OPERATION(NextSetDvdAudioIndex)
QM_SETTING_OPERATION(NextSetDvdSubPictureIndex)
QM_SETTING_OPERATION(NextSetDemultiplexerNumber)
QM_SETTING_OPERATION(SetDvdSubEnable)
#undef QM_SETTING_OPERATION

int CMediaFilePlayer::SetRate(double dRate) { return Record(C("SetRate", {}, {}, dRate)); }
// The rate travels in its own field because args holds integers, where 0.5 would become 0.
int CMediaFilePlayer::NextSetRate(double dRate) { return Record(C("NextSetRate", {}, {}, dRate)); }

int CMediaFilePlayer::StartDeviceGraph(CString strDeviceName, int nWidth, int nHeight) {
  return Record(C("StartDeviceGraph", {nWidth, nHeight}, strDeviceName.GetString()));
}
int CMediaFilePlayer::StopDeviceGraph() { return Record(C("StopDeviceGraph")); }
int CMediaFilePlayer::ShowDeviceProperties() { return Record(C("ShowDeviceProperties")); }

// Answers 0 unless the test sets otherwise, unlike StopTsPlayback. The log pointer is not
// recorded.
int CMediaFilePlayer::StartTsPlayback(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwServiceId,
                                      int nPacketLength, int nProgramCount, CLogFile* /*pLog*/) {
  return Record(C("StartTsPlayback", {dwVideoPid, dwAudioPid, dwAudioType, dwServiceId, nPacketLength, nProgramCount}));
}
int CMediaFilePlayer::StopTsPlayback() { return Record(C("StopTsPlayback")); }

// The name is copied into the Call as a wide string, so the journal entry outlives strFileName.
// The channel is Arg(3) here but Arg(4) in ConfigRecordGraph.
int CMediaFilePlayer::OpenRecordGraph(CString strFileName, int nKind, int nWidth, int nHeight, int nChannel) {
  return Record(C("OpenRecordGraph", {nKind, nWidth, nHeight, nChannel}, strFileName.GetString()));
}
int CMediaFilePlayer::ConfigRecordGraph(DWORD dwBitRate, DWORD dwValue1, DWORD dwValue2, DWORD dwValue3,
                                        int nChannel) {
  return Record(C("ConfigRecordGraph", {dwBitRate, dwValue1, dwValue2, dwValue3, nChannel}));
}
int CMediaFilePlayer::StartRecordGraph(int nChannel) { return Record(C("StartRecordGraph", {nChannel})); }
int CMediaFilePlayer::StopRecordGraph(int nChannel) {
  return Record(C("StopRecordGraph", {nChannel}));
}
