// CFilterGraph: the object, its initialisation and release, the closing of a
// file and the file information record.
#include "sdk/media/FilterGraph.h"

#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/media/CreateTSGraph.h"

namespace {

// The pointer is taken by reference, so the member itself becomes null and a second pass over it
// does nothing. The destructor relies on this, because it goes over members that ResetState may
// already have cleared.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// Sets plain starting values only; the DirectShow graph does not exist until Initialize calls
// Create. Until then the slots are null, which the cleanup code accepts.
CFilterGraph::CFilterGraph(int nGraphValue, int nRenderTarget)
    : CDXGraph(),
      m_pStreamConfig(nullptr),
      m_pCrossbar(nullptr),
      m_pGraphEvents(nullptr),
      m_nSpareValue(0),
      m_hEndOfFileEvent(nullptr),
      m_hChannelEvent1(nullptr),
      m_hChannelEvent2(nullptr),
      m_rtStart(0),
      m_rtStop(0),
      m_rtDuration(0),
      m_nOutputMode(0),
      m_nBoardId(4096),
      m_bFileOpen(0),
      m_bRecordGraphBuilt(0),
      m_bAutoComplete(0),
      m_bSubpictureEnable(1),
      m_nRecordVbrQuality(0),
      m_nRecordWidth(360),
      m_nRecordHeight(288),
      m_nRecordBitRate(4200000),
      m_bRecordVbr(0),
      m_pLog(nullptr),
      m_TsGB(nullptr),
      m_nCardIndex(0),
      m_nInitValue2(0),
      m_nInitValue3(nullptr),
      m_nGraphValue(nGraphValue),
      m_nRenderTarget(nRenderTarget),
      m_nSubpictureIndex(0),
      m_nSubpictureCount(0),
      m_nAudioIndex(0),
      m_nAudioCount(0),
      m_nVolume(255),
      m_dwGraphFlags(0),
      m_nDemultiplexerNumber(0),
      m_bRateConversion(1),
      m_pSource(nullptr),
      m_pCompanionSource(nullptr),
      m_pRealMediaSource(nullptr),
      m_pFileSource(nullptr),
      m_pCompanionFileSource(nullptr),
      m_pSplitter(nullptr),
      m_pCompanionParser(nullptr),
      m_apSubpicturePins{},
      m_apAudioPins{},
      m_pVideoDecoder(nullptr),
      m_pDecoderConfig(nullptr),
      m_pYuvTransform(nullptr),
      m_pVobDemux(nullptr),
      m_pVobSource(nullptr),
      m_pAudioDecoder(nullptr),
      m_pVideoRenderer(nullptr),
      m_pVideoConfig(nullptr),
      m_pAudioRenderer(nullptr),
      m_pAudioConfig(nullptr),
      m_pAudioSeeking(nullptr),
      m_pVideoPushConfig(nullptr),
      m_pVideoPushSource(nullptr),
      m_pAudioPushConfig(nullptr),
      m_pAudioPushSource(nullptr),
      m_pRecordFilter(nullptr),
      m_pFileWriter(nullptr),
      m_nRecordMode(1),
      m_pCaptureDevice(nullptr),
      m_pmtOpened(nullptr),
      m_pmtSource(nullptr),
      m_dPositionSeconds(0.0),
      m_rcDveSource{0, 0, 720, 576},
      m_rcDveTarget{0, 0, 720, 576},
      m_rtStartReference(0),
      m_FileInformation{},
      m_strFileName(),
      m_pProfileManager(nullptr) {
  // A failure here does not fail the construction: the pointer is put back to null and the object
  // goes on without a profile manager.
  if (FAILED(WMCreateProfileManager(&m_pProfileManager))) m_pProfileManager = nullptr;
}

// Cleans up in two passes. ResetState and RemoveFilter take filters out of the graph first, then
// the slots are released directly. The second pass matters because ResetState returns at the first
// filter it cannot remove, leaving later slots filled, and its result is not checked here.
CFilterGraph::~CFilterGraph() {
  // Whatever a build left in the slots goes with the graph: the slots hold
  // references of their own besides the manager's.
  ResetState();
  ReleaseAndClear(m_pStreamConfig);
  ReleaseAndClear(m_pCrossbar);
  ReleaseAndClear(m_pVideoPushConfig);
  ReleaseAndClear(m_pAudioPushConfig);
  RemoveFilter(&m_pVideoPushSource);
  RemoveFilter(&m_pAudioPushSource);
  RemoveFilter(&m_pRecordFilter);
  RemoveFilter(&m_pFileWriter);
  // A slot whose filter the manager would not give back still holds its
  // reference; the manager is released by the base.
  IBaseFilter** slots[] = {&m_pSource,       &m_pCompanionSource, &m_pRealMediaSource, &m_pYuvTransform,
                           &m_pVobDemux,     &m_pVobSource,       &m_pSplitter,        &m_pCompanionParser,
                           &m_pVideoDecoder, &m_pAudioDecoder,    &m_pVideoRenderer,   &m_pAudioRenderer,
                           &m_pCaptureDevice, &m_pVideoPushSource, &m_pAudioPushSource, &m_pRecordFilter,
                           &m_pFileWriter};
  // The two file sources and the pins are already null at this point, since ResetState clears them
  // before its first possible early return. The decoder, video and audio interfaces may still be
  // held if it stopped early.
  ReleaseAndClear(m_pFileSource);
  ReleaseAndClear(m_pCompanionFileSource);
  ReleaseAndClear(m_pDecoderConfig);
  ReleaseAndClear(m_pVideoConfig);
  ReleaseAndClear(m_pAudioConfig);
  ReleaseAndClear(m_pAudioSeeking);
  for (IPin*& pin : m_apSubpicturePins) ReleaseAndClear(pin);
  for (IPin*& pin : m_apAudioPins) ReleaseAndClear(pin);
  // The array holds the addresses of the members, so each slot itself is nulled, not a copy of it.
  for (IBaseFilter** slot : slots) ReleaseAndClear(*slot);
  ReleaseAndClear(m_pProfileManager);
  // Null when Uninitialize ran before, and deleting null has no effect.
  delete m_pmtOpened;
  m_pmtOpened = nullptr;
  delete m_pmtSource;
  m_pmtSource = nullptr;
  delete m_TsGB;
  m_TsGB = nullptr;
  m_strFileName.Empty();
}

int CFilterGraph::ReservedOperation(int /*nValue*/) { return 0; }

// Run, Seek, Stop and the rest of the graph control: FilterGraphControl.cpp.

int CFilterGraph::Initialize(int nCardIndex, int nValue2, void* pValue3) {
  m_nCardIndex = nCardIndex;
  m_nInitValue2 = nValue2;
  m_nInitValue3 = pValue3;
  // Allocated only when absent, so a repeated Initialize keeps the existing records, while one
  // after Uninitialize gets new ones.
  if (!m_pmtOpened) m_pmtOpened = new (std::nothrow) CMediaType();
  if (!m_pmtSource) m_pmtSource = new (std::nothrow) CMediaType();
  if (!Create()) return 0;
  // Fetched after Create, which has to succeed first. The destructor does not release this
  // pointer, as that would drop a reference held by the base.
  m_pGraphEvents = GetEventInterface();
  return 1;
}

// The result is 1 even if the wait runs out or ResetState fails. The profile manager and the
// push-source slots are left for the destructor.
int CFilterGraph::Uninitialize() {
  delete m_pmtOpened;
  m_pmtOpened = nullptr;
  delete m_pmtSource;
  m_pmtSource = nullptr;
  // Taken before Stop, so time spent inside it counts towards the bound. The unsigned subtraction
  // survives the wrap of the tick counter: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
  const DWORD begin = GetTickCount();
  Stop();
  // Wait until the graph reports stopped; the manager's own stop is asked
  // again while it does not, for at most the stop bound from the first stop.
  // A graph that cannot be stopped, or that is stuck in its transition, is
  // not waited for: closing a card must not hang on it.
  while (m_pGraph && !IsStopped() && GetTickCount() - begin < kStopWaitMs) {
    // The qualified name calls the base's stop directly instead of dispatching to the virtual Stop
    // again.
    if (!CDXGraph::Stop()) break;
    Sleep(1);
  }
  ResetState();
  return 1;
}

int CFilterGraph::SetRateConversion(int bEnable) {
  if (bEnable != 0 && bEnable != 1) return 0;
  m_bRateConversion = bEnable;
  return 1;
}

// The last two values arrive in BuildCaptureDeviceGraph as width and height. If the reset fails,
// nothing is built, so new filters are not put into slots that are still occupied.
int CFilterGraph::OpenDevice(CString strDeviceName, int nValue2, int nValue3) {
  if (!ResetState()) return 0;
  return BuildCaptureDeviceGraph(strDeviceName, nValue2, nValue3);
}

// The state values are cleared before any filter is touched, so the file counts as closed even
// when a removal fails and 0 is returned. Volume, rate conversion and the DVE rectangles are
// settings and keep their values.
int CFilterGraph::ResetState() {
  m_bFileOpen = 0;
  m_bRecordGraphBuilt = 0;
  m_rtDuration = 0;
  m_dwGraphFlags = 0;
  m_bAutoComplete = 0;
  m_rtStart = 0;
  m_rtStop = 0;
  m_dPositionSeconds = 0.0;
  if (m_hChannelEvent1) ResetEvent(m_hChannelEvent1);
  if (m_hChannelEvent2) ResetEvent(m_hChannelEvent2);
  // Only the picture fields are cleared; the rest of the record stays until GetFileInformation is
  // asked with no file open.
  m_FileInformation.nAspectX = 0;
  m_FileInformation.nAspectY = 0;
  m_FileInformation.nWidth = 0;
  m_FileInformation.nHeight = 0;
  // Pins and interfaces are let go before the filters they came from, here and further down,
  // because a reference still held can keep a filter alive after its removal.
  for (IPin*& pin : m_apSubpicturePins) ReleaseAndClear(pin);
  for (IPin*& pin : m_apAudioPins) ReleaseAndClear(pin);
  m_nSubpictureIndex = 0;
  m_nSubpictureCount = 0;
  m_nAudioIndex = 0;
  m_nAudioCount = 0;
  ReleaseAndClear(m_pFileSource);
  ReleaseAndClear(m_pCompanionFileSource);

  IBaseFilter** upstream[] = {&m_pSource,    &m_pCompanionSource, &m_pRealMediaSource, &m_pYuvTransform,
                              &m_pVobDemux,  &m_pVobSource,       &m_pSplitter,        &m_pCompanionParser};
  for (IBaseFilter** slot : upstream)
    if (!RemoveFilter(slot)) return 0;
  ReleaseAndClear(m_pDecoderConfig);
  if (!RemoveFilter(&m_pVideoDecoder)) return 0;
  if (!RemoveFilter(&m_pAudioDecoder)) return 0;
  ReleaseAndClear(m_pVideoConfig);
  if (!RemoveFilter(&m_pVideoRenderer)) return 0;
  ReleaseAndClear(m_pAudioConfig);
  ReleaseAndClear(m_pAudioSeeking);
  if (!RemoveFilter(&m_pAudioRenderer)) return 0;
  if (!RemoveFilter(&m_pCaptureDevice)) return 0;
  // Catches filters that no slot above refers to. The graph pointer is null if Create has not
  // succeeded.
  if (m_pGraph) RemoveAllFilters();
  return 1;
}

// Unlike ResetState, this leaves the open flag, positions, flags and the audio and sub-picture
// counts and indexes alone. The pin arrays are emptied, though, so they must be filled again
// before an index is used.
int CFilterGraph::ReleaseSourceFilters() {
  for (IPin*& pin : m_apSubpicturePins) ReleaseAndClear(pin);
  for (IPin*& pin : m_apAudioPins) ReleaseAndClear(pin);
  ReleaseAndClear(m_pFileSource);
  ReleaseAndClear(m_pCompanionFileSource);
  IBaseFilter** upstream[] = {&m_pSource, &m_pCompanionSource, &m_pRealMediaSource, &m_pSplitter,
                              &m_pCompanionParser};
  for (IBaseFilter** slot : upstream)
    if (!RemoveFilter(slot)) return 0;
  ReleaseAndClear(m_pDecoderConfig);
  if (!RemoveFilter(&m_pVideoDecoder)) return 0;
  if (!RemoveFilter(&m_pAudioDecoder)) return 0;
  return 1;
}

int CFilterGraph::GetFileInformation(GraphFileInformation* pInfo) {
  if (!pInfo) return 0;
  if (m_bFileOpen) {
    *pInfo = m_FileInformation;
    return 1;
  }
  // The member itself is zeroed, not just the caller's copy. With nMediaKind 2 and nWidth 720,
  // both end up holding 2 and 0. The caller's record is filled although the result is 0.
  const int32_t mediaKind = m_FileInformation.nMediaKind;
  const int32_t audioKind = m_FileInformation.nAudioKind;
  const uint32_t reserved = m_FileInformation.nReserved1;
  std::memset(&m_FileInformation, 0, sizeof m_FileInformation);
  m_FileInformation.nMediaKind = mediaKind;
  m_FileInformation.nAudioKind = audioKind;
  m_FileInformation.nReserved1 = reserved;
  *pInfo = m_FileInformation;
  return 0;
}

// The value is a combination of the kFlag bits: 0x11 means the source reported a media type and
// the audio comes from the file's own demultiplexer. After ResetState it is 0.
int CFilterGraph::GetGraphFlags(int* pnFlags) {
  if (!pnFlags) return 0;
  *pnFlags = static_cast<int>(m_dwGraphFlags);
  return 1;
}
