// The media-file player: the object, its set-up and the operations it
// forwards to the current and the next playback graph.
#include "sdk/media/MediaFilePlayer.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/win/Registry.h"
#include "sdk/media/TSFilterGraph.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr DWORD kSubpictureSupport = 1;

// Turns a position and size into edges, with right and bottom one past the last pixel. The sums
// are made in DWORD and wrap, so a negative position passed as a DWORD still comes out right: x =
// 0xFFFFFFF0 (-16) with width 720 gives left -16 and right 704.
RECT Window(DWORD x, DWORD y, DWORD width, DWORD height) {
  RECT r;
  r.left = static_cast<LONG>(x);
  r.top = static_cast<LONG>(y);
  r.right = static_cast<LONG>(x + width);
  r.bottom = static_cast<LONG>(y + height);
  return r;
}

// Opens the key for writing, creating it when it does not exist yet, and
// sets "Subpicture support" = 1. False when the key or the value cannot be
// written.
bool WriteSubpictureSupport(const std::wstring& key) {
  HKEY handle = nullptr;
  // Creation is tried only after the open has failed. Past this test handle is open and has to be
  // closed on the way out, whatever becomes of the value.
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &handle) != ERROR_SUCCESS &&
      RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                     &handle, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD value = kSubpictureSupport;
  const bool written = RegSetValueEx(handle, L"Subpicture support", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return written;
}

// The host program's file name (with its extension), white space trimmed.
std::wstring HostProgramFileName() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileName(nullptr, path, MAX_PATH);
  // GetModuleFileName answers 0 on failure, which gives an empty name that WriteRegistryValues
  // then skips, and the buffer size when the path was cut off. The length is therefore held to
  // MAX_PATH, and the buffer's extra element stays zero.
  std::wstring name(path, n < MAX_PATH ? n : MAX_PATH);
  const auto space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!name.empty() && space(name.back())) name.pop_back();
  size_t first = 0;
  while (first < name.size() && space(name[first])) ++first;
  name.erase(0, first);
  const size_t slash = name.find_last_of(L'/');
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace

const wchar_t* const CMediaFilePlayer::kMainConceptKey = L"Software\\MainConcept\\MainConcept MPEG Demultiplexes\\Default";
const wchar_t* const CMediaFilePlayer::kElecardKeyPrefix = L"Software\\Elecard\\Elecard MPEG Demultiplexer\\";

// The graphs are made with nothrow, so a failed allocation leaves a null pointer that Initialize
// reports, instead of an exception. Members are initialised in the order the class declares them:
// the channel graphs have to stay declared before m_pCurrentGraph and m_pNextGraph, which copy
// their pointers and start as channel 0 and channel 1.
CMediaFilePlayer::CMediaFilePlayer()
    : m_nOutputMode(0),
      m_nBoardId(4096),
      m_nSpareValue(0),
      m_hEndOfFileEvent(nullptr),
      m_hChannelEvents{},
      m_nChannel(0),
      m_nCardIndex(0),
      m_pChannelGraph0(new (std::nothrow) CFilterGraph(0, 0)),
      m_pChannelGraph1(new (std::nothrow) CFilterGraph(0, 1)),
      m_pAuxGraph(nullptr),
      m_pCurrentGraph(m_pChannelGraph0),
      m_pNextGraph(m_pChannelGraph1),
      m_pRecordGraph0(new (std::nothrow) CFilterGraph(0, 0)),
      m_pRecordGraph1(new (std::nothrow) CFilterGraph(0, 1)),
      m_pDeviceGraph(nullptr),
      m_pTsGraph(nullptr),
      m_pProbeGraph(new (std::nothrow) CFilterGraph(0, 0)),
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
  InitializeCriticalSection(&m_csLock);
  // Manual-reset events, not signalled at first: once set, each stays set until someone resets it.
  // The loop goes by reference because it stores the handles in the member array.
  for (HANDLE& event : m_hChannelEvents) event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Events 0 and 2 belong to channel 0, 1 and 3 to channel 1.
  CFilterGraph* const owners[2] = {m_pChannelGraph0, m_pChannelGraph1};
  // The remainder picks the channel and the half of the array picks the slot: i = 2 gives channel
  // 0 and m_hChannelEvent2, i = 1 gives channel 1 and m_hChannelEvent1. A graph or event that
  // could not be made is passed over.
  for (int i = 0; i < 4; ++i) {
    CFilterGraph* graph = owners[i % 2];
    if (!graph || !m_hChannelEvents[i]) continue;
    (i < 2 ? graph->m_hChannelEvent1 : graph->m_hChannelEvent2) = m_hChannelEvents[i];
  }
}

// No other thread may still be inside a method or waiting for the lock, since the lock goes too.
// The order matters: the graphs first lose their event handles, then the handles are closed, then
// the graphs are deleted, so no graph is torn down while holding a closed handle.
CMediaFilePlayer::~CMediaFilePlayer() {
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1}) {
    if (!graph) continue;
    graph->m_hChannelEvent1 = nullptr;
    graph->m_hChannelEvent2 = nullptr;
  }
  for (HANDLE& event : m_hChannelEvents) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
  // The loop takes the addresses of the members so that each can be nulled after its delete;
  // deleting a null pointer does nothing. The current and next pointers are left out because they
  // are second names for the channel graphs, and listing them would delete those twice.
  for (CFilterGraph** slot : {&m_pChannelGraph0, &m_pChannelGraph1, &m_pRecordGraph0, &m_pRecordGraph1,
                              &m_pDeviceGraph, &m_pProbeGraph}) {
    delete *slot;
    *slot = nullptr;
  }
  // Kept apart from the loop because its type is different. The delete needs the full
  // CTSFilterGraph definition, hence the TSFilterGraph.h include; the player's own header only
  // declares the class.
  delete m_pTsGraph;
  m_pTsGraph = nullptr;
  m_pCurrentGraph = m_pNextGraph = nullptr;
  DeleteCriticalSection(&m_csLock);
}

// The card index and board id are stored even when the answer is 0. All five pointers are tested
// before the first graph is touched, so either every one of these graphs is initialised or none
// is. m_nOutputMode has to be set before this call to reach them here.
int CMediaFilePlayer::Initialize(int cardIndex, int boardId) {
  Locked lock(&m_csLock);
  m_nCardIndex = cardIndex;
  m_nBoardId = boardId;
  // A player whose graphs could not all be made has nothing to play with.
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1, m_pProbeGraph, m_pRecordGraph0, m_pRecordGraph1})
    if (!graph) return 0;
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1, m_pProbeGraph, m_pRecordGraph0, m_pRecordGraph1}) {
    graph->Initialize(cardIndex, 0, nullptr);
    graph->m_nOutputMode = m_nOutputMode;
    graph->m_nBoardId = m_nBoardId;
  }
  WriteRegistryValues();
  return 1;
}

// Both demultiplexers read "Subpicture support"; the values are only a
// preference of theirs, so a store that cannot take them (or a program name
// the second key cannot be made of) does not keep the card from opening.
void CMediaFilePlayer::WriteRegistryValues() {
  WriteSubpictureSupport(kMainConceptKey);
  const std::wstring program = HostProgramFileName();
  if (!program.empty()) WriteSubpictureSupport(kElecardKeyPrefix + program);
}

// Closes what the graphs hold but deletes none of them, so the current and next pointers stay
// valid afterwards. The transport-stream graph is not touched here.
int CMediaFilePlayer::CloseAll() {
  Locked lock(&m_csLock);
  for (CFilterGraph* graph : {m_pProbeGraph, m_pChannelGraph0, m_pChannelGraph1})
    if (graph) graph->Uninitialize();
  for (CFilterGraph* graph : {m_pRecordGraph0, m_pRecordGraph1})
    if (graph) graph->CloseRecordGraph();
  if (m_pDeviceGraph) m_pDeviceGraph->Uninitialize();
  return 1;
}

// ---------------------------------------------------------------- forwarding

#define QM_PLAYER_GRAPH(which) \
  Locked lock(&m_csLock);      \
  CFilterGraph* const graph = (which);

// QM_PLAYER_GRAPH declares two locals, lock and graph. It reads the slot after taking the lock, so
// a switch that holds the same lock cannot exchange the graphs in between, and the lock is held
// until the calling method returns. Code above the macro in a method runs without the lock.
int CMediaFilePlayer::NextSetRateConversion(int bFlag) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->SetRateConversion(bFlag);
}

int CMediaFilePlayer::OpenNext(CString strFileName) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  if (!graph->OpenFile(strFileName)) return 0;
  // Every successful open goes back to demultiplexer 0, so a NextSetDemultiplexerNumber meant for
  // this file has to come after OpenNext.
  graph->SetDemultiplexerNumber(0);
  return 1;
}

int CMediaFilePlayer::NextSetDemultiplexerNumber(DWORD dwNumber) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  graph->SetDemultiplexerNumber(dwNumber);
  return 1;
}

int CMediaFilePlayer::NextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->Seek(tcStart, tcStop);
}

// The running state is read before the change, because the change itself may stop the graph. When
// the change fails the graph is left as the change left it, with no rerun. One lock covers the
// whole sequence, so the graph cannot lose its role between the change and the rerun. Run's
// outcome is not reported.
template <typename Change>
int CMediaFilePlayer::ChangeCurrentAndRerun(Change change) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  const int wasRunning = graph->IsRunning();
  if (!change(graph)) return 0;
  if (wasRunning) {
    graph->SetStartReference(GetStartReference());
    graph->Run();
  }
  return 1;
}

int CMediaFilePlayer::StartWithinCurrentFile(MediaTimeCode tcStart) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph && graph->StartWithinFile(tcStart) ? 1 : 0;
}

int CMediaFilePlayer::Seek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  return ChangeCurrentAndRerun([&](CFilterGraph* g) { return g->Seek(tcStart, tcStop); });
}

// Goes straight to the graph, without the rerun step that Seek adds; whether the graph runs
// afterwards is up to the graph.
int CMediaFilePlayer::SeekForward(MediaTimeCode tcOffset) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->SeekForward(tcOffset);
}

int CMediaFilePlayer::Peek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->GetPositionsAsTimeCodes(ptcStart, ptcStop);
}

int CMediaFilePlayer::NextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->GetPositionsAsTimeCodes(ptcStart, ptcStop);
}

int CMediaFilePlayer::GetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->GetPositions(pllStart, pllStop);
}

int CMediaFilePlayer::NextGetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->GetPositions(pllStart, pllStop);
}

// The position queries take no lock: the watch and the API threads ask them
// while a switch may hold it.
int CMediaFilePlayer::GetCurrentPosition(LONGLONG* pllPosition) {
  // The pointer is loaded once, so the call stays with one graph even if the roles are exchanged
  // meanwhile; the answer may then be that of the graph that has just stopped being current. Both
  // channel graphs exist until the destructor, so the pointer does not dangle after a switch.
  return __atomic_load_n(&m_pCurrentGraph, __ATOMIC_ACQUIRE)->GetCurrentPosition(pllPosition);
}

int CMediaFilePlayer::NextGetCurrentPosition(LONGLONG* pllPosition) {
  return __atomic_load_n(&m_pNextGraph, __ATOMIC_ACQUIRE)->GetCurrentPosition(pllPosition);
}

int CMediaFilePlayer::Play() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  if (!graph->m_bFileOpen) return 0;
  // The reference has to be in the graph before it runs. The answer 1 means that a file was open
  // and the run was requested, not that the graph reached the running state.
  graph->SetStartReference(GetStartReference());
  graph->Run();
  return 1;
}

// The graph's stop is bounded; a graph that does not stop in time is
// reported as such.
int CMediaFilePlayer::Stop() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  if (!graph->m_bFileOpen) return 0;
  return graph->Stop();
}

int CMediaFilePlayer::Pause() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  if (!graph->m_bFileOpen) return 0;
  graph->PauseUnlessPaused();
  return 1;
}

int CMediaFilePlayer::Resume() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  if (!graph->m_bFileOpen) return 0;
  // SetStartReference stores the value in the player alone, so a reference changed during the
  // pause reaches the graph here.
  graph->SetStartReference(GetStartReference());
  graph->Resume();
  return 1;
}

int CMediaFilePlayer::StepFrame() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  graph->StepFrame();
  return 1;
}

// Rates below 0.1 (and a rate that is not a number) are refused; what the
// graph answers to the others is not reported.
int CMediaFilePlayer::SetRate(double dRate) {
  // Written as a negated comparison because any ordered comparison with a NaN is false: dRate <
  // 0.1 would let one through.
  if (!(dRate >= 0.1)) return 0;
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  graph->SetPlaybackRate(dRate);
  return 1;
}

int CMediaFilePlayer::NextSetRate(double dRate) {
  if (!(dRate >= 0.1)) return 0;
  QM_PLAYER_GRAPH(m_pNextGraph)
  graph->SetPlaybackRate(dRate);
  return 1;
}

int CMediaFilePlayer::GetRate(double* pdRate) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  graph->GetPlaybackRate(pdRate);
  return 1;
}

int CMediaFilePlayer::GetCurrentFrame(int32_t* pnFrame) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->GetCurrentFrame(pnFrame);
}

// Each use defines one complete method that passes the level to the graph without a range check
// and returns the graph's answer.
#define QM_PLAYER_LEVEL(Name, which, Operation)           \
  int CMediaFilePlayer::Name(DWORD dwValue) {             \
    QM_PLAYER_GRAPH(which)                                \
    return graph->Operation(static_cast<unsigned>(dwValue)); \
  }
QM_PLAYER_LEVEL(SetBrightness, m_pCurrentGraph, SetBrightness)
QM_PLAYER_LEVEL(SetContrast, m_pCurrentGraph, SetContrast)
QM_PLAYER_LEVEL(SetHue, m_pCurrentGraph, SetHue)
QM_PLAYER_LEVEL(SetSaturation, m_pCurrentGraph, SetSaturation)
QM_PLAYER_LEVEL(NextSetBrightness, m_pNextGraph, SetBrightness)
QM_PLAYER_LEVEL(NextSetContrast, m_pNextGraph, SetContrast)
QM_PLAYER_LEVEL(NextSetHue, m_pNextGraph, SetHue)
QM_PLAYER_LEVEL(NextSetSaturation, m_pNextGraph, SetSaturation)
#undef QM_PLAYER_LEVEL

int CMediaFilePlayer::SetAudioVolumn(DWORD dwVolume) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  m_nVolume = static_cast<int>(dwVolume);
  // The volume and its owner are noted before the graph is asked, so they are kept even if the
  // graph answers 0. The owner records whether the current (1) or the next file (2) had its volume
  // set last.
  m_nVolumeOwner = 1;
  return graph->SetVolume(static_cast<unsigned>(dwVolume));
}

int CMediaFilePlayer::NextSetAudioVolumn(DWORD dwVolume) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  m_nNextVolume = static_cast<int>(dwVolume);
  m_nVolumeOwner = 2;
  return graph->SetVolume(static_cast<unsigned>(dwVolume));
}

int CMediaFilePlayer::SetAudioChannel(DWORD dwMode) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->SetAudioChannel(static_cast<int>(dwMode));
}

int CMediaFilePlayer::NextSetAudioChannel(DWORD dwMode) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->SetAudioChannel(static_cast<int>(dwMode));
}

// The player keeps the window as edges while the graph receives position and size: 100, 50, 320,
// 240 is kept as left 100, top 50, right 420, bottom 290. Source and target calls share
// m_nWindowOwner, so the latest of either kind decides it.
#define QM_PLAYER_WINDOW(Name, which, kept, owner, Operation)                           \
  int CMediaFilePlayer::Name(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {     \
    QM_PLAYER_GRAPH(which)                                                              \
    kept = Window(dwX, dwY, dwWidth, dwHeight);                                         \
    m_nWindowOwner = owner;                                                             \
    return graph->Operation(static_cast<int>(dwX), static_cast<int>(dwY), static_cast<int>(dwWidth), \
                            static_cast<int>(dwHeight));                                \
  }
QM_PLAYER_WINDOW(SetDveDestWindow, m_pCurrentGraph, m_rcTarget, 1, SetDveDestWindow)
QM_PLAYER_WINDOW(SetDveSourceWindow, m_pCurrentGraph, m_rcSource, 1, SetDveSourceWindow)
QM_PLAYER_WINDOW(NextSetDveDestWindow, m_pNextGraph, m_rcNextTarget, 2, SetDveDestWindow)
QM_PLAYER_WINDOW(NextSetDveSourceWindow, m_pNextGraph, m_rcNextSource, 2, SetDveSourceWindow)
#undef QM_PLAYER_WINDOW

bool CMediaFilePlayer::RegionToRectangle(const DWORD* pRegion, MosaicRectangle* pRect) {
  const DWORD x = pRegion[0], y = pRegion[1], width = pRegion[2], height = pRegion[3], level = pRegion[4];
  // A refused level leaves the rectangle unwritten.
  if (level > 255) return false;
  DWORD cell = 1;
  // Scales level 0 to 255 to a cell size of 1 to 100, cutting off the fraction: 128 gives 50.2 and
  // so 50, and 255 gives just over 100 and so 100. Levels 1 and 2 come to 0 (2 gives 0.78) and are
  // raised to 1, the size level 0 has as well.
  if (level != 0) {
    // The single-precision value of 100 / 255.
    cell = static_cast<DWORD>(static_cast<double>(level) * static_cast<double>(0.39215687f));
    if (cell == 0) cell = 1;
  }
  pRect->top = y;
  // These edges are inclusive, unlike the ones Window makes: y = 50 with height 240 covers rows 50
  // to 289.
  pRect->bottom = y + height - 1;
  pRect->left = x;
  pRect->right = x + width - 1;
  pRect->cellWidth = pRect->cellHeight = cell;
  return true;
}

int CMediaFilePlayer::SetMosaicOn(CFilterGraph* pGraph, const DWORD* pRegions, DWORD dwCount) {
  // The count is checked before the fixed array is filled, which keeps the loop inside it. A null
  // pointer is refused even with a count of 0, while a valid pointer with a count of 0 hands the
  // graph an empty list.
  if (!pRegions || dwCount > kMaxMosaicRegions) return 0;
  MosaicRectangle rects[kMaxMosaicRegions];
  // Region i starts at value 5 * i, so region 2 begins at index 10. All regions are converted
  // before the graph is called, so one bad level refuses the whole set and leaves the graph's
  // rectangles as they were.
  for (DWORD i = 0; i < dwCount; ++i)
    if (!RegionToRectangle(pRegions + 5 * i, &rects[i])) return 0;
  return pGraph->SetMosaicRectangles(rects, dwCount);
}

int CMediaFilePlayer::SetMosaicRectangles(const DWORD* pRegions, DWORD dwCount) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return SetMosaicOn(graph, pRegions, dwCount);
}

int CMediaFilePlayer::NextSetMosaicRectangles(const DWORD* pRegions, DWORD dwCount) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return SetMosaicOn(graph, pRegions, dwCount);
}

int CMediaFilePlayer::SetDvdAudioIndex(DWORD dwIndex) {
  return ChangeCurrentAndRerun([&](CFilterGraph* g) { return g->SetDvdAudioIndex(dwIndex); });
}

int CMediaFilePlayer::SetDvdSubPictureIndex(DWORD dwIndex) {
  return ChangeCurrentAndRerun([&](CFilterGraph* g) { return g->SetDvdSubPictureIndex(dwIndex); });
}

// Unlike SetDvdAudioIndex, this neither reruns the graph nor reports its answer.
int CMediaFilePlayer::NextSetDvdAudioIndex(DWORD dwIndex) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  graph->SetDvdAudioIndex(dwIndex);
  return 1;
}

int CMediaFilePlayer::NextSetDvdSubPictureIndex(DWORD dwIndex) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  graph->SetDvdSubPictureIndex(dwIndex);
  return 1;
}

int CMediaFilePlayer::GetFileInformation(GraphFileInformation* pRecord) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  GraphFileInformation record{};
  const int result = graph->GetFileInformation(&record);
  // The player's copy is replaced even when the graph reports failure; the record starts zeroed,
  // so no fields of an earlier file survive. NextGetFileInformation leaves this copy alone, as it
  // describes the current file.
  m_FileInformation = record;
  if (pRecord) *pRecord = record;
  return result;
}

int CMediaFilePlayer::NextGetFileInformation(GraphFileInformation* pRecord) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  GraphFileInformation record{};
  const int result = graph->GetFileInformation(&record);
  if (pRecord) *pRecord = record;
  return result;
}

int CMediaFilePlayer::GetLastFrameTime(int* pbStreaming, LONGLONG* prtTime) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->GetLastFrameTime(pbStreaming, prtTime);
}

// Positions are in 100-ns units, and negative ones count as 0. With a frame length of 400000,
// 36615200000 is 3661 s and a rest of 5200000, which gives 1 h, 1 min, 1 s and frame 13. Hours do
// not wrap at 24, and a frame that has begun but not ended counts as the current one.
MediaTimeCode CMediaFilePlayer::PositionToTimeCode(LONGLONG rtPosition, LONGLONG rtFrameLength) {
  constexpr LONGLONG kSecond = 10000000;
  const LONGLONG length = rtFrameLength > 0 ? rtFrameLength : kDefaultFrameLength;
  const LONGLONG p = rtPosition > 0 ? rtPosition : 0;
  MediaTimeCode tc;
  tc.nHours = static_cast<int32_t>(p / kSecond / 3600);
  tc.nMinutes = static_cast<int32_t>((p / kSecond / 60) % 60);
  tc.nSeconds = static_cast<int32_t>((p / kSecond) % 60);
  tc.nFrames = static_cast<int32_t>((p % kSecond) / length);
  return tc;
}

// Each graph's position is counted in its own file's frames.
int CMediaFilePlayer::TimeCodeOf(CFilterGraph* pGraph, MediaTimeCode* ptcPosition) {
  LONGLONG position = 0;
  // On failure the caller's time code is zeroed rather than left as it was. A null ptcPosition is
  // allowed and just asks whether the position can be read.
  if (!pGraph->GetCurrentPosition(&position)) {
    if (ptcPosition) *ptcPosition = MediaTimeCode{};
    return 0;
  }
  if (ptcPosition) *ptcPosition = PositionToTimeCode(position, pGraph->m_FileInformation.rtAvgTimePerFrame);
  return 1;
}

int CMediaFilePlayer::GetTimeCode(MediaTimeCode* ptcPosition) {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return TimeCodeOf(graph, ptcPosition);
}

int CMediaFilePlayer::NextGetTimeCode(MediaTimeCode* ptcPosition) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return TimeCodeOf(graph, ptcPosition);
}

int CMediaFilePlayer::IsFileOpen() {
  QM_PLAYER_GRAPH(m_pCurrentGraph)
  return graph->m_bFileOpen ? 1 : 0;
}

int CMediaFilePlayer::NextIsFileOpen() {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->m_bFileOpen ? 1 : 0;
}

int CMediaFilePlayer::GetStatus(DWORD* pdwStatus) {
  if (!pdwStatus) return 0;
  CFilterGraph* graph = __atomic_load_n(&m_pCurrentGraph, __ATOMIC_ACQUIRE);
  int state = 0;
  // A state that cannot be read counts as 0. No lock is held, so the open flag is read again for
  // the result, and a file closed during the query is reported as 0.
  if (graph->m_bFileOpen && !graph->GetState(&state)) state = 0;
  *pdwStatus = static_cast<DWORD>(graph->m_bFileOpen ? state : 0);
  return 1;
}

// Tells only whether a file is open (1) or not (0); unlike GetStatus it does not ask the graph for
// its state.
int CMediaFilePlayer::NextGetStatus(DWORD* pdwStatus) {
  if (!pdwStatus) return 0;
  *pdwStatus = __atomic_load_n(&m_pNextGraph, __ATOMIC_ACQUIRE)->m_bFileOpen ? 1 : 0;
  return 1;
}

// Answers 1 even when the file does not open; NextIsFileOpen tells the difference. The same holds
// for NextOpenAtTimeCode.
int CMediaFilePlayer::NextOpenAtFrame(CString strFileName, LONGLONG llFrame) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  if (graph->OpenFile(strFileName)) graph->SeekToFrame(llFrame);
  return 1;
}

int CMediaFilePlayer::NextOpenAtTimeCode(CString strFileName, DWORD dwPackedTimeCode) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  if (!graph->OpenFile(strFileName)) return 1;
  // The four bytes are hours, minutes, seconds and frames in plain binary: 0x01020A05 is 1 h, 2
  // min, 10 s and 5 frames, so 3730 s. The terms are widened to LONGLONG because 3730 * 10000000
  // does not fit in 32 bits.
  const LONGLONG seconds = static_cast<LONGLONG>(dwPackedTimeCode >> 24) * 3600 +
                           static_cast<LONGLONG>((dwPackedTimeCode >> 16) & 0xFF) * 60 +
                           static_cast<LONGLONG>((dwPackedTimeCode >> 8) & 0xFF);
  graph->SeekToTime(seconds * 10000000);
  const unsigned frames = dwPackedTimeCode & 0xFF;
  // The frames are stepped from the whole second, so no frame length is needed to turn them into
  // time.
  if (frames) graph->StepFrames(frames);
  return 1;
}

// Resets the graph but keeps the object, which stays the next graph and can open another file.
int CMediaFilePlayer::NextClose() {
  QM_PLAYER_GRAPH(m_pNextGraph)
  graph->ResetState();
  return 1;
}

int CMediaFilePlayer::NextSeekToTime(LONGLONG rtPosition) {
  QM_PLAYER_GRAPH(m_pNextGraph)
  return graph->SeekToTime(rtPosition);
}

int CMediaFilePlayer::NextSetReservedFlag(int nValue) {
  return __atomic_load_n(&m_pNextGraph, __ATOMIC_ACQUIRE)->SetReservedFlag(nValue);
}

int CMediaFilePlayer::NextSetAutoComplete(int nValue) {
  return __atomic_load_n(&m_pNextGraph, __ATOMIC_ACQUIRE)->SetAutoComplete(nValue);
}

// A static check that needs neither a graph nor the lock. The duration it fills in is dropped; the
// caller gets the check's result alone.
int CMediaFilePlayer::NextScanMpegDuration(CString strFileName, int nScan) {
  LONGLONG duration = 0;
  return CFilterGraph::CheckProgramStream(strFileName.GetString(), static_cast<unsigned>(nScan), &duration);
}

// ---------------------------------------------------------------- settings

// The write-to-card threads read the start reference without the lock.
int CMediaFilePlayer::SetStartReference(LONGLONG rtReference) {
  Locked lock(&m_csLock);
  // The lock keeps the value from changing during a locked operation such as Play. The atomic
  // store serves the readers without a lock, who must not see half of a 64-bit value.
  __atomic_store_n(&m_rtStartReference, rtReference, __ATOMIC_RELEASE);
  return 1;
}

LONGLONG CMediaFilePlayer::GetStartReference() const {
  return __atomic_load_n(&m_rtStartReference, __ATOMIC_ACQUIRE);
}

// The current and next graphs are normally the two channel graphs again, so the second write just
// repeats the value. The device graph is made on demand, so this call reaches it only if it
// already exists.
int CMediaFilePlayer::SetDvdSubEnable(DWORD dwFlag) {
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1, m_pCurrentGraph, m_pNextGraph, m_pRecordGraph0,
                              m_pRecordGraph1, m_pDeviceGraph})
    if (graph) graph->m_bSubpictureEnable = static_cast<int>(dwFlag);
  return 1;
}

// The event belongs to the engine, so the player signals it but does not close it. Without an
// event the answer is 0.
int CMediaFilePlayer::SignalEndOfFileEvent() { return m_hEndOfFileEvent ? SetEvent(m_hEndOfFileEvent) : 0; }

int CMediaFilePlayer::ResetEndOfFileEvent() { return m_hEndOfFileEvent ? ResetEvent(m_hEndOfFileEvent) : 0; }

int CMediaFilePlayer::PropagateSpareValue() {
  Locked lock(&m_csLock);
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1})
    if (graph) graph->m_nSpareValue = m_nSpareValue;
  return 1;
}

// Assigning m_hEndOfFileEvent changes the player's copy alone. This call hands it to both playback
// graphs and has to be repeated after each change, also when the handle becomes null.
int CMediaFilePlayer::PropagateEndOfFileEvent() {
  Locked lock(&m_csLock);
  for (CFilterGraph* graph : {m_pChannelGraph0, m_pChannelGraph1})
    if (graph) graph->m_hEndOfFileEvent = m_hEndOfFileEvent;
  return 1;
}

// ---------------------------------------------------------------- the auxiliary slot

int CMediaFilePlayer::AuxOpenAtByte(CString /*strFileName*/, DWORD /*dwHigh*/, DWORD /*dwLow*/) { return 0; }
int CMediaFilePlayer::AuxClose() { return 0; }
int CMediaFilePlayer::AuxRun() { return 0; }
int CMediaFilePlayer::AuxStop() { return 0; }
int CMediaFilePlayer::AuxPause() { return 0; }
int CMediaFilePlayer::AuxResume() { return 0; }

#undef QM_PLAYER_GRAPH
