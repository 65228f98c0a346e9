// The transport-stream playback graph (see TSFilterGraph.h).
#include "sdk/media/TSFilterGraph.h"

#include <cstring>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/ff/TsLiveDemuxProgram.h"
#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"

namespace {

// Takes the pointer by reference and clears the caller's own variable, so a second call does
// nothing.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Adds no reference: the filter remains owned by the builder's list and must not be released
// through the result.
IBaseFilter* FirstOf(const std::vector<IBaseFilter*>& filters) { return filters.empty() ? nullptr : filters.front(); }

// Narrows the graph's demultiplexer to the program: it then analyses only
// that program's streams and announces only its pins. A demultiplexer
// without the choice announces every program's.
void ChooseDemuxProgram(IGraphBuilder* graph, DWORD program) {
  // FindFilterByName returns the filter with a reference, given back at the end. A failure here is
  // not reported, and the graph then works with every program.
  IBaseFilter* demux = nullptr;
  if (FAILED(graph->FindFilterByName(L"Demux", &demux)) || !demux) return;
  qmdshow::ff::ITsLiveDemuxProgram* choice = nullptr;
  if (SUCCEEDED(demux->QueryInterface(qmdshow::ff::IID_ITsLiveDemuxProgram, reinterpret_cast<void**>(&choice))) &&
      choice) {
    choice->SetProgram(static_cast<int32_t>(program));
    choice->Release();
  }
  demux->Release();
}

}  // namespace

CTSFilterGraph::CTSFilterGraph(int nGraphValue, int nRenderTarget) : CFilterGraph(nGraphValue, nRenderTarget) {}

// ReleaseGraph writes to m_pLog and does not clear it, so a log passed to Open must still exist
// when this object is destroyed.
CTSFilterGraph::~CTSFilterGraph() { ReleaseGraph(); }

void CTSFilterGraph::Log(const wchar_t* pszLine) {
  if (m_pLog) m_pLog->Write(pszLine);
}

int CTSFilterGraph::Create() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE means that COM was already initialised on this thread in the same way, which is a
  // success too. A thread set up for the other threading model gives 0.
  return hr == S_OK || hr == S_FALSE ? 1 : 0;
}

// ---------------------------------------------------------------- building

int CTSFilterGraph::Open(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwProgramNumber,
                         int nPacketLength, int nProgramCount, CLogFile* pLog) {
  // A new program replaces the one shown: the pins, decoders and renderers
  // of the earlier build would otherwise be paired with the new ones.
  if (m_TsGB || m_pGraph) {
    // Capture stops before the builder and its filters are torn down.
    if (m_TsGB) m_TsGB->StopCapture();
    ReleaseGraph();
  }
  TsGraphParameters parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.dwCount = 1;
  parameters.dwProgram = dwProgramNumber;
  parameters.streams[0].dwVideoPid = dwVideoPid;
  parameters.streams[0].dwAudioPid = dwAudioPid;
  parameters.streams[0].dwAudioType = dwAudioType;
  // The program count has no field of its own and travels in the reserved field of the last stream
  // slot.
  parameters.streams[TsGraphParameters::kMaxStreams - 1].dwReserved = static_cast<uint32_t>(nProgramCount);
  // A failed build leaves its partial builder and graph in place; the next Open, Stop or the
  // destructor releases them.
  if (!BuildGraph(parameters, nPacketLength, pLog)) return 0;
  m_bFileOpen = 1;
  if (m_pGraph) m_pGraph->SetDefaultSyncSource();
  return 1;
}

int CTSFilterGraph::OpenFile(CString /*strFileName*/) {
  // Ignores the name and opens video PID 256 and audio PID 257 without a log.
  return Open(256, 257, 0, 0, CCreateTSGraph::kDefaultPacketLength, 0, nullptr);
}

int CTSFilterGraph::BuildGraph(const TsGraphParameters& parameters, int nPacketLength, CLogFile* pLog) {
  // 1, 2.
  if (pLog) m_pLog = pLog;
  if (!m_TsGB) m_TsGB = new (std::nothrow) CCreateTSGraph();
  if (!m_TsGB) {
    Log(L"Connect Source  Failed!!");
    return 0;
  }
  m_TsGB->SetParameters(parameters);
  m_TsGB->SetCardIndex(m_nCardIndex);
  m_TsGB->SetPacketLength(nPacketLength);
  m_TsGB->SetLog(m_pLog);
  // 3.
  if (!m_TsGB->BuildSourceAndDemux()) {
    Log(L"Connect Source  Failed!!");
    return 0;
  }
  // 4. The builder's manager with a reference of this graph's, and its
  // media control; both waits are bounded.
  const DWORD begin = GetTickCount();
  IGraphBuilder* graph = m_TsGB->GetGraph();
  // The unsigned difference stays right when the tick count wraps to 0. The same start time serves
  // the wait for the media control, so kGraphWaitMs bounds both together.
  while (!graph && GetTickCount() - begin <= kGraphWaitMs) {
    Sleep(1);
    graph = m_TsGB->GetGraph();
  }
  if (!graph) {
    Log(L"Connect Source  Failed!!");
    return 0;
  }
  // When the same manager is already held, no second reference is taken, since ReleaseGraph gives
  // back just one.
  if (m_pGraph != graph) {
    ReleaseAndClear(mMediaControl);
    ReleaseAndClear(m_pGraph);
    graph->AddRef();
    m_pGraph = graph;
  }
  while (!mMediaControl) {
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mMediaControl))) &&
        mMediaControl)
      break;
    mMediaControl = nullptr;
    if (GetTickCount() - begin > kGraphWaitMs) {
      Log(L"Connect Source  Failed!!");
      return 0;
    }
    Sleep(1);
  }
  // Has to come before the run below, during which the pins are announced.
  ChooseDemuxProgram(m_pGraph, parameters.dwProgram);
  // 5 to 7: the demultiplexer announces its pins while the graph runs.
  CFilterGraph::Run();
  // Needs the running graph: the PIDs are matched to pins that appear only while data flows.
  if (!m_TsGB->MapPids()) {
    Log(L"Create OutputPIN  Failed!!");
    // A graph left running would go on taking the card's packets from
    // everyone else until the stop.
    CFilterGraph::Stop();
    return 0;
  }
  // Names the base class on purpose: this class's own Stop would release the builder and the graph
  // that the next steps still use.
  CFilterGraph::Stop();
  // 8.
  if (!m_TsGB->ConnectDecoders()) {
    Log(L"ConnectFilter Failed!!");
    return 0;
  }
  // 9.
  m_pVideoDecoder = FirstOf(m_TsGB->GetVideoDecoders());
  m_pAudioDecoder = FirstOf(m_TsGB->GetAudioDecoders());
  m_pVideoRenderer = FirstOf(m_TsGB->GetVideoRenderers());
  m_pAudioRenderer = FirstOf(m_TsGB->GetAudioRenderers());
  // 10 to 12.
  if (!ConfigureRenderers()) return 0;
  Log(L"ConnectFilter Successed!!");
  return 1;
}

// A kind must be configured when it has a renderer or pins, so pins left without a renderer make
// the build fail. With neither video nor audio the result is 0 as well.
int CTSFilterGraph::ConfigureRenderers() {
  ReleaseAndClear(m_pVideoConfig);
  ReleaseAndClear(m_pAudioConfig);
  // A program of one kind has the renderer of that kind only.
  if (m_pVideoRenderer || !m_TsGB || !m_TsGB->GetVideoPins().empty()) {
    if (!ConfigureVideoRenderer()) return 0;
  }
  if (m_pAudioRenderer || !m_TsGB || !m_TsGB->GetAudioPins().empty()) {
    if (!ConfigureAudioRenderer()) return 0;
  }
  return m_pVideoConfig || m_pAudioConfig ? 1 : 0;
}

int CTSFilterGraph::ConfigureVideoRenderer() {
  if (!m_pVideoRenderer ||
      FAILED(m_pVideoRenderer->QueryInterface(IID_ICardVideoRendererConfig, reinterpret_cast<void**>(&m_pVideoConfig))) ||
      !m_pVideoConfig) {
    // Cleared so that a later ReleaseAndClear cannot release a pointer from a failed query.
    m_pVideoConfig = nullptr;
    return 0;
  }
  m_pVideoConfig->SetSyncMode(m_nOutputMode);
  m_pVideoConfig->SetCardIndex(m_nCardIndex);
  m_pVideoConfig->SetRenderTarget(kRenderTarget);
  m_pVideoConfig->SetSourceRect(RECT{0, 0, 0, 0});
  m_pVideoConfig->SetTargetRect(m_rcDveTarget.left, m_rcDveTarget.top, m_rcDveTarget.right, m_rcDveTarget.bottom);
  m_pVideoConfig->SetRenderSuspended(0);
  return 1;
}

// The query adds a reference to the renderer, held in m_pAudioConfig until the next configuration
// or ReleaseGraph.
int CTSFilterGraph::ConfigureAudioRenderer() {
  if (!m_pAudioRenderer ||
      FAILED(m_pAudioRenderer->QueryInterface(IID_ICardAudioRendererConfig, reinterpret_cast<void**>(&m_pAudioConfig))) ||
      !m_pAudioConfig) {
    m_pAudioConfig = nullptr;
    return 0;
  }
  m_pAudioConfig->SetSyncMode(m_nOutputMode);
  m_pAudioConfig->SetCardIndex(m_nCardIndex);
  m_pAudioConfig->SetRenderTarget(kRenderTarget);
  m_pAudioConfig->SetLevel(static_cast<unsigned>(m_nVolume));
  return 1;
}

// ---------------------------------------------------------------- control

int CTSFilterGraph::Run() {
  const int result = CFilterGraph::Run();
  // Logged whatever the result of the run.
  Log(L"Filter Run!!");
  return result;
}

int CTSFilterGraph::Pause() { return PauseUnlessPaused(); }

// Seeking is not supported; the result is 0 for any positions.
int CTSFilterGraph::Seek(MediaTimeCode /*tcStart*/, MediaTimeCode /*tcStop*/) { return 0; }

// Stops and also tears down: afterwards only a new Open makes the graph usable again. Without a
// builder there is nothing to stop and the result is 0.
int CTSFilterGraph::Stop() {
  if (!m_TsGB) return 0;
  int stopped = 0;
  // If the capture does not stop, the base Stop is skipped, but ReleaseGraph below still stops the
  // graph through its media control.
  if (m_TsGB->StopCapture() && CFilterGraph::Stop()) {
    Log(L"Stop Successed!!");
    stopped = 1;
  }
  const int released = ReleaseGraph();
  return stopped && released ? 1 : 0;
}

int CTSFilterGraph::GetCurrentFrame(int32_t* pnFrame) {
  if (!pnFrame) return 0;
  *pnFrame = 0;
  return CFilterGraph::GetCurrentFrame(pnFrame);
}

int CTSFilterGraph::GetCurrentPosition(LONGLONG* pllPosition) {
  if (!pllPosition) return 0;
  *pllPosition = 0;
  return CFilterGraph::GetCurrentPosition(pllPosition);
}

int CTSFilterGraph::GetSourceStatus() { return m_TsGB ? m_TsGB->GetSourceStatus() : 0; }

// ---------------------------------------------------------------- release

int CTSFilterGraph::ReleaseGraph() {
  // 1.
  if (mMediaControl) {
    mMediaControl->Stop();
    ReleaseAndClear(mMediaControl);
  }
  Log(L"mMediaControl Successed!!");
  // 2.
  if (m_TsGB) {
    // The builder lets go of its filters while m_pGraph still holds the manager alive through the
    // reference added in BuildGraph.
    m_TsGB->ReleaseGraph();
    delete m_TsGB;
    m_TsGB = nullptr;
  }
  Log(L"m_TsGB Successed!!");
  // 3.
  ReleaseAndClear(m_pGraph);
  Log(L"m_pGraph Successed!!");
  // 4. The slots were borrowed from the builder object's lists.
  ReleaseAndClear(m_pVideoConfig);
  // These interfaces hold references of their own, which are given back only here, after the
  // builder has gone.
  ReleaseAndClear(m_pAudioConfig);
  m_pVideoDecoder = nullptr;
  m_pAudioDecoder = nullptr;
  m_pVideoRenderer = nullptr;
  m_pAudioRenderer = nullptr;
  m_bFileOpen = 0;
  return 1;
}
