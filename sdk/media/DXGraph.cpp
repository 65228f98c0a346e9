// CDXGraph: life of the graph, control, positions, video window, events,
// rendering and snapshots. The graph-building helpers are in
// DXGraphHelpers.cpp.
#include "sdk/media/DXGraph.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win/Kernel.h"

namespace qmmedia_dxgraph {
bool ClientSize(HWND window, LONG* width, LONG* height);  // DXGraphWindow.cpp
}  // namespace qmmedia_dxgraph

namespace {

// Automation booleans use -1 for true, so IsFullScreen compares with exactly this value and a
// plain 1 would not match.
constexpr LONG kOaTrue = -1;
constexpr LONG kOaFalse = 0;
// WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
constexpr LONG kChildWindowStyle = 0x46000000;
// The key-frame flag lets the graph land on a nearby key frame, so the position reached can differ
// from the one asked for.
constexpr DWORD kSeekKeyFrame = AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame;
// The longest GetState waits for a pending state change to finish before it answers.
constexpr LONG kStateTimeoutMs = 10;

// Takes the pointer by reference, so the member itself becomes null. A second call on the same
// member does nothing, which lets the teardown paths overlap.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Media time counts units of 100 ns, 10,000,000 to the second: 1.5 becomes 15000000. The cast
// drops the fraction towards zero, so 0.00000019 s becomes 1 unit.
LONGLONG SecondsToUnits(double seconds) { return static_cast<LONGLONG>(seconds * 10000000.0); }

}  // namespace

CDXGraph::CDXGraph()
    : m_pGraph(nullptr),
      mMediaControl(nullptr),
      m_pMediaEvent(nullptr),
      m_pBasicVideo(nullptr),
      m_pBasicAudio(nullptr),
      m_pVideoWindow(nullptr),
      m_pMediaSeeking(nullptr),
      m_pMediaFilter(nullptr),
      m_pFilterGraph(nullptr),
      m_dwRotRegister(0),
      m_pCaptureBuilder(nullptr),
      m_comInitialised(false),
      m_comThread(0) {}

// The order matters: the interfaces and the running object table entry go first, then the manager
// they belong to, and COM is closed last because each Release still needs it.
CDXGraph::~CDXGraph() {
  CDXGraph::ReleaseInterfaces();
  ReleaseAndClear(m_pGraph);
  // Only the initialisation this object's Create made is balanced, and only on
  // the thread it was made on: another thread's count is not this object's.
  if (m_comInitialised && m_comThread == GetCurrentThreadId()) CoUninitialize();
  m_comInitialised = false;
}

// ---------------------------------------------------------------- life of the graph

int CDXGraph::Create() {
  // Fails when the thread has already joined the multithreaded apartment. S_FALSE, for a thread
  // already initialised in this mode, is a success and needs its own CoUninitialize too.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return 0;
  // The object keeps one initialisation at most; a further one (a second
  // Create) is balanced at once.
  if (m_comInitialised) {
    CoUninitialize();
  } else {
    m_comInitialised = true;
    m_comThread = GetCurrentThreadId();
  }
  // A graph already held, whether created or attached, is kept unchanged and the call reports 0.
  if (m_pGraph) return 0;

  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&m_pGraph));
  if (FAILED(hr) || !m_pGraph) {
    m_pGraph = nullptr;
    return 0;
  }
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                        reinterpret_cast<void**>(&m_pCaptureBuilder));
  if (FAILED(hr) || !m_pCaptureBuilder) {
    m_pCaptureBuilder = nullptr;
    // The two objects are made together or not at all: without a capture builder the new manager
    // is given up, so a later Create can start afresh.
    ReleaseAndClear(m_pGraph);
    return 0;
  }
  // The builder must know the manager before it is used, otherwise it would work on a graph of its
  // own.
  m_pCaptureBuilder->SetFiltergraph(m_pGraph);
  AddToRot();
  // A 0 from here means that some interface is missing; the manager and the interfaces that were
  // obtained stay held.
  return QueryInterfaces();
}

// Asks for the interfaces one after another and goes on after a failure, so the result is 1 only
// if all are held, while those found remain usable. Members already set are skipped, so a repeated
// call fills gaps without leaking references.
int CDXGraph::QueryInterfaces() {
  if (!m_pGraph) return 0;
  bool ok = true;
  auto query = [&](REFIID iid, auto** member) {
    if (*member) return;  // already held
    if (FAILED(m_pGraph->QueryInterface(iid, reinterpret_cast<void**>(member))) || !*member) {
      *member = nullptr;
      ok = false;
    }
  };
  query(IID_IMediaControl, &mMediaControl);
  query(IID_IMediaEventEx, &m_pMediaEvent);
  query(IID_IBasicVideo, &m_pBasicVideo);
  query(IID_IBasicAudio, &m_pBasicAudio);
  query(IID_IVideoWindow, &m_pVideoWindow);
  query(IID_IMediaSeeking, &m_pMediaSeeking);
  query(IID_IMediaFilter, &m_pMediaFilter);
  query(IID_IFilterGraph, &m_pFilterGraph);
  // The seconds-based methods call the seeking interface without switching formats and count on
  // this 100 ns format being in force.
  if (m_pMediaSeeking) m_pMediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  return ok ? 1 : 0;
}

// Gives up what Create and QueryInterfaces obtained except the manager itself, which m_pGraph goes
// on holding. Members that are null are passed over, so it can run repeatedly.
int CDXGraph::ReleaseInterfaces() {
  ReleaseAndClear(m_pMediaSeeking);
  ReleaseAndClear(mMediaControl);
  ReleaseAndClear(m_pMediaEvent);
  ReleaseAndClear(m_pBasicVideo);
  ReleaseAndClear(m_pBasicAudio);
  // The video window is hidden before it loses its owner, so that it does not show up as a loose
  // top-level window. Drain and owner are cleared so that the renderer keeps no link to a window
  // the application may destroy.
  if (m_pVideoWindow) {
    m_pVideoWindow->put_Visible(kOaFalse);
    m_pVideoWindow->put_MessageDrain(0);
    m_pVideoWindow->put_Owner(0);
    ReleaseAndClear(m_pVideoWindow);
  }
  ReleaseAndClear(m_pMediaFilter);
  // Create makes the capture builder and AttachGraph does not, so after an attach this member is
  // null.
  ReleaseAndClear(m_pCaptureBuilder);
  ReleaseAndClear(m_pFilterGraph);
  // The table entry is taken out while m_pGraph still holds the manager; the destructor relies on
  // this happening before its last Release.
  RemoveFromRot();
  return 1;
}

// Swaps in a manager from outside and takes a reference of its own. A null graph drops the
// interfaces, leaves the manager held before in m_pGraph and returns 1.
int CDXGraph::AttachGraph(IGraphBuilder* graph) {
  ReleaseInterfaces();
  if (!graph) return 1;
  // The new reference is taken before the old one is released, so passing the manager already held
  // does not destroy it.
  graph->AddRef();
  // A manager held before is given up, not leaked.
  ReleaseAndClear(m_pGraph);
  m_pGraph = graph;
  AddToRot();
  return QueryInterfaces();
}

// Publishes the graph in the running object table so that tools such as GraphEdit can connect to
// it. Failures are silent, since playback does not depend on the entry; the cookie then stays 0
// and RemoveFromRot has nothing to do.
void CDXGraph::AddToRot() {
  if (!m_pGraph || m_dwRotRegister) return;
  IRunningObjectTable* rot = nullptr;
  if (FAILED(GetRunningObjectTable(0, &rot)) || !rot) return;
  wchar_t name[128];
  // The name carries the manager's address and the process id in hexadecimal, which keeps graphs
  // of several processes apart: process 4660 appears as "pid 00001234".
  swprintf(name, sizeof(name) / sizeof(name[0]), L"FilterGraph %08p pid %08x", static_cast<void*>(m_pGraph),
           static_cast<unsigned>(GetCurrentProcessId()));
  IMoniker* moniker = nullptr;
  if (SUCCEEDED(CreateItemMoniker(L"!", name, &moniker)) && moniker) {
    DWORD cookie = 0;
    // Flag 0 registers weakly: the table does not keep the graph alive, so the entry has to be
    // revoked before the manager goes.
    if (SUCCEEDED(rot->Register(0, m_pGraph, moniker, &cookie))) m_dwRotRegister = cookie;
    moniker->Release();
  }
  rot->Release();
}

void CDXGraph::RemoveFromRot() {
  if (!m_dwRotRegister) return;
  IRunningObjectTable* rot = nullptr;
  if (SUCCEEDED(GetRunningObjectTable(0, &rot)) && rot) {
    rot->Revoke(m_dwRotRegister);
    rot->Release();
  }
  // Cleared even if the table could not be reached, so that AddToRot can register the next graph.
  m_dwRotRegister = 0;
}

// ---------------------------------------------------------------- control and state

int CDXGraph::Run() {
  // Run, Stop and Pause share one pattern: 0 without a graph, 1 at once if the state is already
  // reached, otherwise the request is made. A 1 after a request means it was accepted; the change
  // may still be under way.
  if (!m_pGraph || !mMediaControl) return 0;
  if (IsRunning()) return 1;
  return SUCCEEDED(mMediaControl->Run()) ? 1 : 0;
}

int CDXGraph::Stop() {
  if (!m_pGraph || !mMediaControl) return 0;
  if (IsStopped()) return 1;
  return SUCCEEDED(mMediaControl->Stop()) ? 1 : 0;
}

int CDXGraph::Pause() {
  if (!m_pGraph || !mMediaControl) return 0;
  if (IsPaused()) return 1;
  return SUCCEEDED(mMediaControl->Pause()) ? 1 : 0;
}

// The three state questions also answer 0 when the state cannot be read, so a 0 from IsRunning
// does not prove that the graph is stopped.
int CDXGraph::IsRunning() {
  int state = kStateNone;
  return GetState(&state) && state == kStateRunning ? 1 : 0;
}

int CDXGraph::IsStopped() {
  int state = kStateNone;
  return GetState(&state) && state == kStateStopped ? 1 : 0;
}

int CDXGraph::IsPaused() {
  int state = kStateNone;
  return GetState(&state) && state == kStatePaused ? 1 : 0;
}

// Translates the DirectShow state into the class's own constants. With a valid pointer the result
// is preset to kStateNone, so a failed call never leaves an old value there.
int CDXGraph::GetState(int* state) {
  if (!state) return 0;
  *state = kStateNone;
  if (!m_pGraph || !mMediaControl) return 0;
  OAFilterState fs = State_Stopped;
  if (FAILED(mMediaControl->GetState(kStateTimeoutMs, &fs))) return 0;
  switch (fs) {
    case State_Paused:
      *state = kStatePaused;
      return 1;
    case State_Running:
      *state = kStateRunning;
      return 1;
    case State_Stopped:
      *state = kStateStopped;
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- positions and seeking

template <class Body>
int CDXGraph::InTimeFormat(const GUID& format, Body&& body) {
  // Runs the body with the wanted time format in force and then puts the former one back. The
  // result is 1 only if the format is supported, the body succeeded and the restore succeeded.
  if (!m_pMediaSeeking) return 0;
  // An unsupported format is answered with S_FALSE, which SUCCEEDED would accept, hence the
  // comparison with S_OK.
  if (m_pMediaSeeking->IsFormatSupported(&format) != S_OK) return 0;
  GUID kept = TIME_FORMAT_MEDIA_TIME;
  if (FAILED(m_pMediaSeeking->GetTimeFormat(&kept))) return 0;
  if (FAILED(m_pMediaSeeking->SetTimeFormat(&format))) return 0;
  // A failure from here on leaves the wanted format in force.
  if (FAILED(body())) return 0;
  return SUCCEEDED(m_pMediaSeeking->SetTimeFormat(&kept)) ? 1 : 0;
}

// Unlike InTimeFormat this change lasts. The seconds-based methods go on scaling by 10,000,000, so
// their values are seconds only while media time is in force.
int CDXGraph::SetTimeFormat(GUID format) {
  if (!m_pMediaSeeking) return 0;
  if (m_pMediaSeeking->IsFormatSupported(&format) != S_OK) return 0;
  return SUCCEEDED(m_pMediaSeeking->SetTimeFormat(&format)) ? 1 : 0;
}

int CDXGraph::StepOneFrame() { return StepFrames(1); }

// Steps by seeking: from frame 100 a count of 3 seeks to frame 103. The count is unsigned, so it
// moves forward only, and the stop position is left alone.
int CDXGraph::StepFrames(unsigned count) {
  return InTimeFormat(TIME_FORMAT_FRAME, [&] {
    LONGLONG current = 0, stop = 0;
    HRESULT hr = m_pMediaSeeking->GetPositions(&current, &stop);
    if (FAILED(hr)) return hr;
    current += static_cast<LONGLONG>(count);
    return m_pMediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  });
}

// Works only where the graph supports byte positions; otherwise InTimeFormat returns 0 before
// seeking.
int CDXGraph::SeekToByte(LONGLONG position) {
  return InTimeFormat(TIME_FORMAT_BYTE, [&] {
    LONGLONG stop = 0;
    return m_pMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  });
}

int CDXGraph::SeekToFrame(LONGLONG frame) {
  return InTimeFormat(TIME_FORMAT_FRAME, [&] {
    LONGLONG stop = 0;
    return m_pMediaSeeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  });
}

int CDXGraph::SeekToTime(LONGLONG position) {
  return InTimeFormat(TIME_FORMAT_MEDIA_TIME, [&] {
    LONGLONG stop = 0;
    return m_pMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  });
}

int CDXGraph::GetCurrentFrameNumber(LONGLONG* frame) {
  if (!frame) return 0;
  return InTimeFormat(TIME_FORMAT_FRAME, [&] { return m_pMediaSeeking->GetCurrentPosition(frame); });
}

int CDXGraph::GetPositionsInTime(LONGLONG* current, LONGLONG* stop) {
  if (!current || !stop) return 0;
  return InTimeFormat(TIME_FORMAT_MEDIA_TIME, [&] { return m_pMediaSeeking->GetPositions(current, stop); });
}

// Both values are in 100 ns units, and a stop of 0 means "leave the stop position as it is". Start
// 20000000 with stop 0 moves to 2 s and keeps the old end.
int CDXGraph::SetStartStopPositions(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return 0;
  return InTimeFormat(TIME_FORMAT_MEDIA_TIME, [&] {
    if (*stop != 0)
      return m_pMediaSeeking->SetPositions(start, AM_SEEKING_AbsolutePositioning, stop,
                                           AM_SEEKING_AbsolutePositioning);
    LONGLONG untouched = 0;
    return m_pMediaSeeking->SetPositions(start, AM_SEEKING_AbsolutePositioning, &untouched,
                                         AM_SEEKING_NoPositioning);
  });
}

// The offset is signed and counts from the current position: -50000000 goes back 5 s. A zero
// offset skips the seek but still passes through the format switch, so it returns 0 if that fails.
int CDXGraph::MovePositionRelative(LONGLONG* offset) {
  if (!offset) return 0;
  return InTimeFormat(TIME_FORMAT_MEDIA_TIME, [&] {
    if (*offset == 0) return S_OK;
    LONGLONG untouched = 0;
    return m_pMediaSeeking->SetPositions(offset, AM_SEEKING_RelativePositioning, &untouched,
                                         AM_SEEKING_NoPositioning);
  });
}

int CDXGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return 0;
  return InTimeFormat(TIME_FORMAT_MEDIA_TIME, [&] { return m_pMediaSeeking->GetDuration(duration); });
}

int CDXGraph::GetDurationInFrames(LONGLONG* frames) {
  if (!frames) return 0;
  return InTimeFormat(TIME_FORMAT_FRAME, [&] { return m_pMediaSeeking->GetDuration(frames); });
}

// Reads in whatever format is in force, without switching; in media time 25000000 gives 2.5.
int CDXGraph::GetCurrentPositionSeconds(double* seconds) {
  if (!seconds || !m_pMediaSeeking) return 0;
  LONGLONG current = 0, stop = 0;
  if (FAILED(m_pMediaSeeking->GetPositions(&current, &stop))) return 0;
  *seconds = static_cast<double>(current) / 10000000.0;
  return 1;
}

int CDXGraph::GetStopPositionSeconds(double* seconds) {
  if (!seconds || !m_pMediaSeeking) return 0;
  LONGLONG stop = 0;
  if (FAILED(m_pMediaSeeking->GetStopPosition(&stop))) return 0;
  *seconds = static_cast<double>(stop) / 10000000.0;
  return 1;
}

int CDXGraph::SeekToSecondsKeyFrame(double seconds) {
  if (!m_pMediaSeeking) return 0;
  LONGLONG current = SecondsToUnits(seconds);
  LONGLONG untouched = 0;
  return SUCCEEDED(m_pMediaSeeking->SetPositions(&current, kSeekKeyFrame, &untouched, AM_SEEKING_NoPositioning))
             ? 1
             : 0;
}

// Here a stop of 0 is a real position, not "unchanged" as in SetStartStopPositions. Both ends
// carry the key-frame flag.
int CDXGraph::SetStartStopSeconds(double start, double stop) {
  if (!m_pMediaSeeking) return 0;
  LONGLONG current = SecondsToUnits(start);
  LONGLONG last = SecondsToUnits(stop);
  return SUCCEEDED(m_pMediaSeeking->SetPositions(&current, kSeekKeyFrame, &last, kSeekKeyFrame)) ? 1 : 0;
}

// Converts without seeking and without touching the format in force. The target value and format
// come first in the call, the source second; the result is 0 if the conversion fails.
int CDXGraph::FramesToFields(LONGLONG* result, LONGLONG frames) {
  if (!result) return 0;
  *result = 0;
  if (!m_pMediaSeeking) return 0;
  LONGLONG fields = 0;
  if (FAILED(m_pMediaSeeking->ConvertTimeFormat(&fields, &TIME_FORMAT_FIELD, frames, &TIME_FORMAT_FRAME))) return 0;
  *result = fields;
  return 1;
}

int CDXGraph::SetPlaybackRate(double rate) {
  if (!m_pMediaSeeking) return 0;
  return SUCCEEDED(m_pMediaSeeking->SetRate(rate)) ? 1 : 0;
}

int CDXGraph::GetPlaybackRate(double* rate) {
  if (!rate || !m_pMediaSeeking) return 0;
  return SUCCEEDED(m_pMediaSeeking->GetRate(rate)) ? 1 : 0;
}

// ---------------------------------------------------------------- video, audio and events

int CDXGraph::GetAverageTimePerFrame(double* seconds) {
  if (!seconds || !m_pBasicVideo) return 0;
  return SUCCEEDED(m_pBasicVideo->get_AvgTimePerFrame(seconds)) ? 1 : 0;
}

// DirectShow counts volume in hundredths of a decibel from -10000 (silence) to 0 (full); values
// are handed on without a range check.
int CDXGraph::SetAudioVolume(LONG volume) {
  if (!m_pBasicAudio) return 0;
  return SUCCEEDED(m_pBasicAudio->put_Volume(volume)) ? 1 : 0;
}

int CDXGraph::SetAudioBalance(LONG balance) {
  if (!m_pBasicAudio) return 0;
  return SUCCEEDED(m_pBasicAudio->put_Balance(balance)) ? 1 : 0;
}

// Full volume is 0 as well, so a 0 does not tell whether the volume was read or no audio interface
// answered.
LONG CDXGraph::GetAudioVolume() {
  LONG volume = 0;
  if (!m_pBasicAudio || FAILED(m_pBasicAudio->get_Volume(&volume))) return 0;
  return volume;
}

LONG CDXGraph::GetAudioBalance() {
  LONG balance = 0;
  if (!m_pBasicAudio || FAILED(m_pBasicAudio->get_Balance(&balance))) return 0;
  return balance;
}

// Embeds the video in the given window, filling its client area from the top left corner. A null
// window detaches the video and leaves it hidden.
int CDXGraph::SetDisplayWindow(HWND window) {
  if (!m_pVideoWindow) return 0;
  m_pVideoWindow->put_Visible(kOaFalse);
  m_pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(window));
  LONG width = 0, height = 0;
  qmmedia_dxgraph::ClientSize(window, &width, &height);
  m_pVideoWindow->SetWindowPosition(0, 0, width, height);
  m_pVideoWindow->put_WindowStyle(kChildWindowStyle);
  // The drain passes the mouse and keyboard messages of the video window on to the owner, which
  // would otherwise not see them.
  m_pVideoWindow->put_MessageDrain(reinterpret_cast<OAHWND>(window));
  if (window) m_pVideoWindow->put_Visible(kOaTrue);
  return 1;
}

// The four edges are set by separate calls, so the window is hidden meanwhile and the intermediate
// shapes are not seen. Afterwards it gets back its earlier visibility; a hidden window stays
// hidden.
int CDXGraph::ResizeVideoWindow(LONG left, LONG top, LONG width, LONG height) {
  if (!m_pVideoWindow) return 0;
  LONG visible = kOaFalse;
  m_pVideoWindow->get_Visible(&visible);
  m_pVideoWindow->put_Visible(kOaFalse);
  m_pVideoWindow->put_Left(left);
  m_pVideoWindow->put_Top(top);
  m_pVideoWindow->put_Width(width);
  m_pVideoWindow->put_Height(height);
  m_pVideoWindow->put_Visible(visible);
  return 1;
}

int CDXGraph::SetFullScreen(int flag) {
  if (!m_pVideoWindow) return 0;
  return SUCCEEDED(m_pVideoWindow->put_FullScreenMode(flag ? kOaTrue : kOaFalse)) ? 1 : 0;
}

int CDXGraph::IsFullScreen() {
  if (!m_pVideoWindow) return 0;
  LONG mode = kOaFalse;
  if (FAILED(m_pVideoWindow->get_FullScreenMode(&mode))) return 0;
  return mode == kOaTrue ? 1 : 0;
}

// The window receives kGraphNotifyMessage when events are waiting and should then call
// HandleEvents; a null window ends the notification.
int CDXGraph::SetNotifyWindow(HWND window) {
  if (!m_pMediaEvent) return 0;
  m_pMediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotifyMessage, 0);
  return 1;
}

// Empties the whole queue, because one message can stand for several events. The zero timeout
// makes GetEvent fail once nothing is left, which ends the loop. The events are not interpreted;
// FreeEventParams gives back what their parameters hold.
int CDXGraph::HandleEvents(WPARAM, LPARAM) {
  if (!m_pMediaEvent) return 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (SUCCEEDED(m_pMediaEvent->GetEvent(&code, &p1, &p2, 0))) m_pMediaEvent->FreeEventParams(code, p1, p2);
  return 1;
}

// A partial success, such as a file with one stream that could not be rendered, also counts as 1.
int CDXGraph::RenderFile(const wchar_t* fileName) {
  if (!m_pGraph || !fileName) return 0;
  return SUCCEEDED(m_pGraph->RenderFile(fileName, nullptr)) ? 1 : 0;
}

int CDXGraph::RenderPin(IPin* pin) {
  if (!m_pGraph || !pin) return 0;
  return SUCCEEDED(m_pGraph->Render(pin)) ? 1 : 0;
}

// Fetches the current picture as a bitmap header followed by its pixels. The size is stored before
// the buffer is checked, so a caller whose buffer is too small gets 0 together with the size
// needed for a second attempt.
int CDXGraph::GetCurrentImage(LONG* size, LONG* buffer, LONG bufferBytes) {
  if (!size || !buffer || !m_pBasicVideo) return 0;
  LONG needed = 0;
  if (FAILED(m_pBasicVideo->GetCurrentImage(&needed, nullptr))) return 0;
  *size = needed;
  // The picture is copied only into a buffer that holds it.
  if (needed <= 0 || needed > bufferBytes) return 0;
  // The length is both input and output of the call, so a copy is passed and the size already
  // reported stays unchanged.
  LONG given = needed;
  return SUCCEEDED(m_pBasicVideo->GetCurrentImage(&given, buffer)) ? 1 : 0;
}

namespace {

#pragma pack(push, 1)
// Written to disk as it lies in memory. Without the packing, two padding bytes after bfType would
// shift the later fields and make it 16 bytes.
struct BitmapFileHeader {
  uint16_t bfType;
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BitmapFileHeader) == 14, "the bitmap file header is 14 bytes");

}  // namespace

// Writes the current picture as a bitmap file: the renderer delivers header and pixels in one
// block, and only the 14-byte file header has to be put in front.
int CDXGraph::SnapshotBitmap(const wchar_t* fileName) {
  if (!fileName || !m_pBasicVideo) return 0;
  LONG size = 0;
  if (FAILED(m_pBasicVideo->GetCurrentImage(&size, nullptr))) return 0;
  // The block must at least hold the header that is copied out of it below.
  if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return 0;
  // LONG-sized words, as the interface hands the picture over.
  std::vector<LONG> words((static_cast<size_t>(size) + sizeof(LONG) - 1) / sizeof(LONG));
  LONG given = size;
  if (FAILED(m_pBasicVideo->GetCurrentImage(&given, words.data()))) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  BITMAPINFOHEADER header;
  std::memcpy(&header, bytes, sizeof(header));
  // biSize comes from the delivered data and feeds the pixel offset, so it must cover the
  // structure read here and stay inside the block.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > static_cast<uint32_t>(size)) return 0;
  uint32_t colours = header.biBitCount <= 8 ? (1u << header.biBitCount) : 0;

  BitmapFileHeader file{};
  file.bfType = 0x4D42;  // "BM"
  // A 24-bit picture of 640 x 480 has 40 + 921600 bytes, which gives a file of 921654.
  file.bfSize = static_cast<uint32_t>(size) + 14;
  // With a 40-byte header this is 54 for 24 bits, and 40 + 4 * 256 + 14 = 1078 for 8 bits.
  file.bfOffBits = header.biSize + 4 * colours + 14;

  std::FILE* out = std::fopen(qmwin::ToUtf8(fileName).c_str(), "w+b");
  if (!out) return 0;
  bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                 std::fwrite(bytes, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
  // Buffered data may reach the disk only at the close, so an error there counts as a failed
  // write. The close runs even if a write has failed.
  if (std::fclose(out) != 0) written = false;
  return written ? 1 : 0;
}

// ---------------------------------------------------------------- graph-level helpers

int CDXGraph::ConnectPinsDirect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* mediaType) {
  if (!m_pGraph || !outputPin || !inputPin) return 0;
  return SUCCEEDED(m_pGraph->ConnectDirect(outputPin, inputPin, mediaType)) ? 1 : 0;
}

// Breaks only the side of the pin given; the pin at the other end needs its own call.
void CDXGraph::DisconnectPin(IPin* pin) {
  if (m_pGraph && pin) m_pGraph->Disconnect(pin);
}

// Takes the filter out of the graph but leaves the caller's own reference alone; RemoveFilter
// releases that as well.
int CDXGraph::RemoveFilterFromGraph(IBaseFilter* filter) {
  if (!m_pGraph || !filter) return 0;
  return SUCCEEDED(m_pGraph->RemoveFilter(filter)) ? 1 : 0;
}

// An empty slot counts as done. If the graph refuses the removal, slot and reference stay as they
// were, so the caller still owns the filter; otherwise the reference is released and the slot
// cleared.
int CDXGraph::RemoveFilter(IBaseFilter** slot) {
  if (!slot) return 0;
  if (!*slot) return 1;
  if (!RemoveFilterFromGraph(*slot)) return 0;
  (*slot)->Release();
  *slot = nullptr;
  return 1;
}
