// The media-file player stand-in (see PlayerDouble.h).
#include "tests/sdk/engine/capture_source/PlayerDouble.h"

#include "sdk/media/MediaFilePlayer.h"

namespace playerdouble {
namespace {
// Guards both the list and the answer below, so the engine may record a call on one thread while a
// test takes the list or changes the answer on another.
std::mutex g_mutex;
std::vector<DeviceCall> g_calls;
// Kept until the next SetDeviceResult: TakeCalls empties the list but leaves this value, so an
// answer of 0 outlives the check it was set for.
int g_result = 1;

// Appends the call and reads the answer under one lock, so the answer returned is the one in force
// when the call was stored. Whether it reaches the engine is up to the member: SetStartReference
// and StopDeviceGraph drop it and answer 1.
int Record(DeviceCall call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(std::move(call));
  return g_result;
}
}  // namespace

// The swap with an empty local hands over the list and clears it in one locked step. A call
// recorded at the same moment lands either in this result or in the next one, but is neither lost
// nor returned twice.
std::vector<DeviceCall> TakeCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<DeviceCall> calls;
  calls.swap(g_calls);
  return calls;
}

// One value serves both operations that return it, so after SetDeviceResult(0) starting the graph
// and showing the properties fail together.
void SetDeviceResult(int result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_result = result;
}

}  // namespace playerdouble

// No device or file is opened here. The initializers give the numbers, the event handle and the
// settings a zero state, because the class has no other constructor in this double to do it.
CMediaFilePlayer::CMediaFilePlayer()
    : m_dwOutputMode(0),
      m_hEndOfFileEvent(nullptr),
      m_nCurrentRenderTarget(0),
      m_settings{},
      m_nCardIndex(0),
      m_nBoardId(0),
      m_bInitialized(0),
      m_rtStartReference(0),
      m_bRecordGraphBuilt{0, 0} {
  // Paired with DeleteCriticalSection in the destructor. The members below do not enter it;
  // recording relies on g_mutex instead.
  InitializeCriticalSection(&m_csLock);
}

CMediaFilePlayer::~CMediaFilePlayer() { DeleteCriticalSection(&m_csLock); }

// Stores the card and board and succeeds without recording anything, so opening a card adds no
// entry through this member.
int CMediaFilePlayer::Initialize(int cardIndex, int boardId) {
  m_nCardIndex = cardIndex;
  m_nBoardId = boardId;
  m_bInitialized = 1;
  return 1;
}

// Answers 1, unlike the file operations below, so closing a player that holds nothing counts as
// done.
int CMediaFilePlayer::CloseAll() { return 1; }

// DeviceCall is filled by position: operation, value, name, width, height. Reordering its fields
// would silently move the reference or the sizes elsewhere. The answer stays 1 even after
// SetDeviceResult(0).
int CMediaFilePlayer::SetStartReference(LONGLONG rtReference) {
  m_rtStartReference = rtReference;
  playerdouble::Record({"SetStartReference", rtReference, {}, 0, 0});
  return 1;
}

// The call is stored whatever the answer, so a test can still check the name and size handed to a
// graph that was told to fail.
int CMediaFilePlayer::StartDeviceGraph(CString strDeviceName, int nWidth, int nHeight) {
  return playerdouble::Record({"StartDeviceGraph", 0, strDeviceName.GetString(), nWidth, nHeight});
}

// Ignores the prepared answer, so leaving a device still succeeds while starts are set to fail.
int CMediaFilePlayer::StopDeviceGraph() {
  playerdouble::Record({"StopDeviceGraph", 0, {}, 0, 0});
  return 1;
}

int CMediaFilePlayer::ShowDeviceProperties() { return playerdouble::Record({"ShowDeviceProperties", 0, {}, 0, 0}); }

// A player without a file.
int CMediaFilePlayer::AnalyzeFile(CString /*strFileName*/, DWORD /*dwOption*/, MediaFileRecord* /*pRecord*/) {
  // Answers 0 without writing to the record. The same holds for every query below that takes a
  // pointer: the caller's variable keeps what it held before the call.
  return 0;
}
int CMediaFilePlayer::OpenNext(CString /*strFileName*/) { return 0; }
int CMediaFilePlayer::NextSetRateConversion(int /*bPal*/) { return 0; }
int CMediaFilePlayer::NextGetFileInformation(MediaFileRecord* /*pRecord*/) { return 0; }
int CMediaFilePlayer::GetFileInformation(MediaFileRecord* /*pRecord*/) { return 0; }
int CMediaFilePlayer::NextSeek(MediaTimeCode /*tcStart*/, MediaTimeCode /*tcStop*/) { return 0; }
int CMediaFilePlayer::Seek(MediaTimeCode /*tcStart*/, MediaTimeCode /*tcStop*/) { return 0; }
int CMediaFilePlayer::SeekForward(MediaTimeCode /*tcStep*/) { return 0; }
int CMediaFilePlayer::NextPeek(MediaTimeCode* /*ptcStart*/, MediaTimeCode* /*ptcStop*/) { return 0; }
int CMediaFilePlayer::Peek(MediaTimeCode* /*ptcStart*/, MediaTimeCode* /*ptcStop*/) { return 0; }
int CMediaFilePlayer::NextGetPositions(LONGLONG* /*pllStart*/, LONGLONG* /*pllStop*/) { return 0; }
int CMediaFilePlayer::GetPositions(LONGLONG* /*pllStart*/, LONGLONG* /*pllStop*/) { return 0; }
int CMediaFilePlayer::NextGetCurrentPosition(LONGLONG* /*pllPosition*/) { return 0; }
int CMediaFilePlayer::GetCurrentPosition(LONGLONG* /*pllPosition*/) { return 0; }
int CMediaFilePlayer::GetTimeCode(MediaTimeCode* /*ptcPosition*/) { return 0; }
int CMediaFilePlayer::NextRun() { return 0; }
int CMediaFilePlayer::NextPause() { return 0; }
int CMediaFilePlayer::NextStop() { return 0; }
int CMediaFilePlayer::NextApplySettings() { return 0; }
int CMediaFilePlayer::Play() { return 0; }
int CMediaFilePlayer::Pause() { return 0; }
int CMediaFilePlayer::Stop() { return 0; }
int CMediaFilePlayer::SwitchToNext() { return 0; }
// Agrees with the failing operations around it: no file is ever reported open, neither the current
// one nor the next.
int CMediaFilePlayer::IsFileOpen() { return 0; }
int CMediaFilePlayer::NextIsFileOpen() { return 0; }
int CMediaFilePlayer::GetStatus(DWORD* /*pdwStatus*/) { return 0; }
int CMediaFilePlayer::NextGetStatus(DWORD* /*pdwStatus*/) { return 0; }
// The flag behind the pointer is left alone, so a caller has to look at the answer before reading
// it.
int CMediaFilePlayer::CheckEndOfStream(int* /*pbEnded*/) { return 0; }
int CMediaFilePlayer::SignalEndOfFileEvent() { return 0; }
int CMediaFilePlayer::ResetEndOfFileEvent() { return 0; }
int CMediaFilePlayer::SetDveDestWindow(DWORD /*dwX*/, DWORD /*dwY*/, DWORD /*dwWidth*/, DWORD /*dwHeight*/) {
  return 0;
}
int CMediaFilePlayer::SetDveSourceWindow(DWORD /*dwX*/, DWORD /*dwY*/, DWORD /*dwWidth*/, DWORD /*dwHeight*/) {
  return 0;
}
int CMediaFilePlayer::NextSetDveDestWindow(DWORD /*dwX*/, DWORD /*dwY*/, DWORD /*dwWidth*/, DWORD /*dwHeight*/) {
  return 0;
}
int CMediaFilePlayer::NextSetDveSourceWindow(DWORD /*dwX*/, DWORD /*dwY*/, DWORD /*dwWidth*/, DWORD /*dwHeight*/) {
  return 0;
}
int CMediaFilePlayer::NextSetMosaicRectangles(const DWORD* /*pEntries*/, DWORD /*dwCount*/) { return 0; }
int CMediaFilePlayer::SetAudioVolumn(DWORD /*dwVolume*/) { return 0; }
int CMediaFilePlayer::NextSetAudioVolumn(DWORD /*dwVolume*/) { return 0; }
int CMediaFilePlayer::SetAudioChannel(DWORD /*dwMode*/) { return 0; }
int CMediaFilePlayer::NextSetAudioChannel(DWORD /*dwMode*/) { return 0; }
int CMediaFilePlayer::SetContrast(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::SetBrightness(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::SetHue(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::SetSaturation(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::NextSetContrast(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::NextSetBrightness(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::NextSetHue(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::NextSetSaturation(DWORD /*dwValue*/) { return 0; }
int CMediaFilePlayer::SetRate(double /*dRate*/) { return 0; }
int CMediaFilePlayer::NextSetRate(double /*dRate*/) { return 0; }
int CMediaFilePlayer::SetDvdAudioIndex(DWORD /*dwIndex*/) { return 0; }
int CMediaFilePlayer::SetDvdSubPictureIndex(DWORD /*dwIndex*/) { return 0; }
int CMediaFilePlayer::NextSetDvdAudioIndex(DWORD /*dwIndex*/) { return 0; }
int CMediaFilePlayer::NextSetDvdSubPictureIndex(DWORD /*dwIndex*/) { return 0; }
int CMediaFilePlayer::NextSetDemultiplexerNumber(DWORD /*dwNumber*/) { return 0; }
int CMediaFilePlayer::SetDvdSubEnable(DWORD /*dwFlag*/) { return 0; }
int CMediaFilePlayer::StartTsPlayback(DWORD /*dwVideoPid*/, DWORD /*dwAudioPid*/, DWORD /*dwAudioType*/,
                                      DWORD /*dwServiceId*/, int /*nPacketLength*/, int /*nProgramCount*/,
                                      CLogFile* /*pLog*/) {
  return 0;
}
int CMediaFilePlayer::StopTsPlayback() { return 0; }
int CMediaFilePlayer::OpenRecordGraph(CString /*strFileName*/, int /*nKind*/, int /*nWidth*/, int /*nHeight*/,
                                      int /*nChannel*/) {
  // Fails before any state changes, so m_bRecordGraphBuilt keeps the zeros of the constructor for
  // both entries.
  return 0;
}
int CMediaFilePlayer::ConfigRecordGraph(DWORD /*dwBitRate*/, DWORD /*dwValue1*/, DWORD /*dwValue2*/, DWORD /*dwValue3*/,
                                        int /*nChannel*/) {
  return 0;
}
int CMediaFilePlayer::StartRecordGraph(int /*nChannel*/) { return 0; }
int CMediaFilePlayer::StopRecordGraph(int /*nChannel*/) { return 0; }
