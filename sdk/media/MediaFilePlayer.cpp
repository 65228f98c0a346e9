#include "sdk/media/MediaFilePlayer.h"

#include <cstring>

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr int kCurrent = 0;
constexpr int kNext = 1;
constexpr DWORD kMaxMosaicEntries = 100;

}  // namespace

CMediaFilePlayer::CMediaFilePlayer()
    : m_dwOutputMode(0),
      m_hEndOfFileEvent(nullptr),
      m_nCurrentRenderTarget(0),
      m_nCardIndex(0),
      m_nBoardId(0),
      m_bInitialized(0),
      m_rtStartReference(0),
      m_bRecordGraphBuilt{0, 0} {
  for (GraphSettings& s : m_settings) {
    std::memset(&s, 0, sizeof(s));
    s.dwVolume = 255;
    s.dwContrast = 128;
    s.dwBrightness = 128;
    s.dwHue = 128;
    s.dwSaturation = 128;
    s.dRate = 1.0;
    s.bPal = 1;
  }
  InitializeCriticalSection(&m_csLock);
}

CMediaFilePlayer::~CMediaFilePlayer() {
  CloseAll();
  DeleteCriticalSection(&m_csLock);
}

int CMediaFilePlayer::Initialize(int cardIndex, int boardId) {
  Locked lock(&m_csLock);
  m_nCardIndex = cardIndex;
  m_nBoardId = boardId;
  m_bInitialized = 1;
  return 1;
}

int CMediaFilePlayer::CloseAll() {
  Locked lock(&m_csLock);
  m_bRecordGraphBuilt[0] = m_bRecordGraphBuilt[1] = 0;
  return 1;
}

int CMediaFilePlayer::AnalyzeFile(CString /*strFileName*/, DWORD /*dwOption*/, MediaFileRecord* pRecord) {
  Locked lock(&m_csLock);
  if (pRecord) {
    std::memset(pRecord, 0, sizeof(*pRecord));
    pRecord->dwStatus = kStatusOpenFailed;
  }
  return 0;
}

int CMediaFilePlayer::OpenNext(CString /*strFileName*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextSetRateConversion(int bPal) {
  Locked lock(&m_csLock);
  m_settings[kNext].bPal = bPal ? 1 : 0;
  return 1;
}

int CMediaFilePlayer::NextGetFileInformation(MediaFileRecord* pRecord) {
  Locked lock(&m_csLock);
  if (pRecord) std::memset(pRecord, 0, sizeof(*pRecord));
  return 0;
}

int CMediaFilePlayer::GetFileInformation(MediaFileRecord* pRecord) {
  Locked lock(&m_csLock);
  if (pRecord) std::memset(pRecord, 0, sizeof(*pRecord));
  return 0;
}

int CMediaFilePlayer::NextSeek(MediaTimeCode /*tcStart*/, MediaTimeCode /*tcStop*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::Seek(MediaTimeCode /*tcStart*/, MediaTimeCode /*tcStop*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::SeekForward(MediaTimeCode /*tcStep*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextPeek(MediaTimeCode* /*ptcStart*/, MediaTimeCode* /*ptcStop*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::Peek(MediaTimeCode* /*ptcStart*/, MediaTimeCode* /*ptcStop*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextGetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  Locked lock(&m_csLock);
  if (pllStart) *pllStart = 0;
  if (pllStop) *pllStop = 0;
  return 1;
}

int CMediaFilePlayer::GetPositions(LONGLONG* pllStart, LONGLONG* pllStop) {
  Locked lock(&m_csLock);
  if (pllStart) *pllStart = 0;
  if (pllStop) *pllStop = 0;
  return 1;
}

int CMediaFilePlayer::NextGetCurrentPosition(LONGLONG* /*pllPosition*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::GetCurrentPosition(LONGLONG* /*pllPosition*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::GetTimeCode(MediaTimeCode* /*ptcPosition*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::SetStartReference(LONGLONG rtReference) {
  Locked lock(&m_csLock);
  m_rtStartReference = rtReference;
  return 1;
}

int CMediaFilePlayer::NextRun() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextPause() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextStop() {
  // Without a file there is nothing to stop.
  Locked lock(&m_csLock);
  return 1;
}

int CMediaFilePlayer::NextApplySettings() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::Play() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::Pause() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::Stop() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::SwitchToNext() {
  Locked lock(&m_csLock);
  m_nCurrentRenderTarget = m_nCurrentRenderTarget ? 0 : 1;
  GraphSettings current = m_settings[kCurrent];
  m_settings[kCurrent] = m_settings[kNext];
  m_settings[kNext] = current;
  return 1;
}

int CMediaFilePlayer::IsFileOpen() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::NextIsFileOpen() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::GetStatus(DWORD* pdwStatus) {
  Locked lock(&m_csLock);
  if (pdwStatus) *pdwStatus = 0;
  return 1;
}

int CMediaFilePlayer::NextGetStatus(DWORD* pdwStatus) {
  Locked lock(&m_csLock);
  if (pdwStatus) *pdwStatus = 0;
  return 1;
}

int CMediaFilePlayer::CheckEndOfStream(int* /*pbEnded*/) {
  // No graph, so no event to read.
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::SignalEndOfFileEvent() {
  Locked lock(&m_csLock);
  return m_hEndOfFileEvent ? SetEvent(m_hEndOfFileEvent) : 0;
}

int CMediaFilePlayer::ResetEndOfFileEvent() {
  Locked lock(&m_csLock);
  return m_hEndOfFileEvent ? ResetEvent(m_hEndOfFileEvent) : 0;
}

int CMediaFilePlayer::SetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  Locked lock(&m_csLock);
  DWORD* w = m_settings[kCurrent].dveDest;
  w[0] = dwX, w[1] = dwY, w[2] = dwWidth, w[3] = dwHeight;
  return 1;
}

int CMediaFilePlayer::SetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  Locked lock(&m_csLock);
  DWORD* w = m_settings[kCurrent].dveSource;
  w[0] = dwX, w[1] = dwY, w[2] = dwWidth, w[3] = dwHeight;
  return 1;
}

int CMediaFilePlayer::NextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  Locked lock(&m_csLock);
  DWORD* w = m_settings[kNext].dveDest;
  w[0] = dwX, w[1] = dwY, w[2] = dwWidth, w[3] = dwHeight;
  return 1;
}

int CMediaFilePlayer::NextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  Locked lock(&m_csLock);
  DWORD* w = m_settings[kNext].dveSource;
  w[0] = dwX, w[1] = dwY, w[2] = dwWidth, w[3] = dwHeight;
  return 1;
}

int CMediaFilePlayer::NextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount) {
  Locked lock(&m_csLock);
  if (dwCount > kMaxMosaicEntries || (dwCount && !pEntries)) return 0;
  return 0;  // no next graph, so no renderer to give them to
}

int CMediaFilePlayer::SetSetting(int graph, DWORD GraphSettings::*field, DWORD dwValue) {
  Locked lock(&m_csLock);
  if (dwValue > 255) return 0;
  m_settings[graph].*field = dwValue;
  return 1;
}

int CMediaFilePlayer::SetAudioVolumn(DWORD dwVolume) { return SetSetting(kCurrent, &GraphSettings::dwVolume, dwVolume); }
int CMediaFilePlayer::NextSetAudioVolumn(DWORD dwVolume) {
  return SetSetting(kNext, &GraphSettings::dwVolume, dwVolume);
}

int CMediaFilePlayer::SetAudioChannel(DWORD dwMode) {
  if (dwMode > 3) return 0;
  return SetSetting(kCurrent, &GraphSettings::dwChannelMode, dwMode);
}

int CMediaFilePlayer::NextSetAudioChannel(DWORD dwMode) {
  if (dwMode > 3) return 0;
  return SetSetting(kNext, &GraphSettings::dwChannelMode, dwMode);
}

int CMediaFilePlayer::SetContrast(DWORD v) { return SetSetting(kCurrent, &GraphSettings::dwContrast, v); }
int CMediaFilePlayer::SetBrightness(DWORD v) { return SetSetting(kCurrent, &GraphSettings::dwBrightness, v); }
int CMediaFilePlayer::SetHue(DWORD v) { return SetSetting(kCurrent, &GraphSettings::dwHue, v); }
int CMediaFilePlayer::SetSaturation(DWORD v) { return SetSetting(kCurrent, &GraphSettings::dwSaturation, v); }
int CMediaFilePlayer::NextSetContrast(DWORD v) { return SetSetting(kNext, &GraphSettings::dwContrast, v); }
int CMediaFilePlayer::NextSetBrightness(DWORD v) { return SetSetting(kNext, &GraphSettings::dwBrightness, v); }
int CMediaFilePlayer::NextSetHue(DWORD v) { return SetSetting(kNext, &GraphSettings::dwHue, v); }
int CMediaFilePlayer::NextSetSaturation(DWORD v) { return SetSetting(kNext, &GraphSettings::dwSaturation, v); }

int CMediaFilePlayer::SetRate(double dRate) {
  Locked lock(&m_csLock);
  if (!(dRate >= 0.1)) return 0;
  m_settings[kCurrent].dRate = dRate;
  return 1;
}

int CMediaFilePlayer::NextSetRate(double dRate) {
  Locked lock(&m_csLock);
  if (!(dRate >= 0.1)) return 0;
  m_settings[kNext].dRate = dRate;
  return 1;
}

int CMediaFilePlayer::SetDvdAudioIndex(DWORD dwIndex) {
  Locked lock(&m_csLock);
  m_settings[kCurrent].dwDvdAudioIndex = dwIndex;
  return 1;
}

int CMediaFilePlayer::SetDvdSubPictureIndex(DWORD dwIndex) {
  Locked lock(&m_csLock);
  m_settings[kCurrent].dwDvdSubPictureIndex = dwIndex;
  return 1;
}

int CMediaFilePlayer::NextSetDvdAudioIndex(DWORD dwIndex) {
  Locked lock(&m_csLock);
  m_settings[kNext].dwDvdAudioIndex = dwIndex;
  return 1;
}

int CMediaFilePlayer::NextSetDvdSubPictureIndex(DWORD dwIndex) {
  Locked lock(&m_csLock);
  m_settings[kNext].dwDvdSubPictureIndex = dwIndex;
  return 1;
}

int CMediaFilePlayer::NextSetDemultiplexerNumber(DWORD dwNumber) {
  Locked lock(&m_csLock);
  if (dwNumber > 1) return 0;
  m_settings[kNext].dwDemultiplexer = dwNumber;
  return 1;
}

int CMediaFilePlayer::SetDvdSubEnable(DWORD dwFlag) {
  Locked lock(&m_csLock);
  m_settings[kCurrent].dwDvdSubEnable = dwFlag ? 1 : 0;
  return 1;
}

int CMediaFilePlayer::StartDeviceGraph(CString /*strDeviceName*/, int /*nWidth*/, int /*nHeight*/) {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::StopDeviceGraph() {
  Locked lock(&m_csLock);
  return 1;
}

int CMediaFilePlayer::ShowDeviceProperties() {
  Locked lock(&m_csLock);
  return 0;
}

int CMediaFilePlayer::StartTsPlayback(DWORD /*dwVideoPid*/, DWORD /*dwAudioPid*/, DWORD /*dwAudioType*/,
                                      DWORD /*dwServiceId*/, int nPacketLength, int /*nProgramCount*/,
                                      CLogFile* /*pLog*/) {
  Locked lock(&m_csLock);
  if (nPacketLength != 188 && nPacketLength != 204) return 0;
  return 0;  // the transport-stream graph is not built yet
}

int CMediaFilePlayer::StopTsPlayback() {
  Locked lock(&m_csLock);
  return 1;
}

int CMediaFilePlayer::OpenRecordGraph(CString /*strFileName*/, int /*nKind*/, int /*nWidth*/, int /*nHeight*/,
                                      int nChannel) {
  Locked lock(&m_csLock);
  if (nChannel != 0 && nChannel != 1) return 0;
  return 0;
}

int CMediaFilePlayer::ConfigRecordGraph(DWORD /*dwBitRate*/, DWORD /*dwValue1*/, DWORD /*dwValue2*/,
                                        DWORD /*dwValue3*/, int nChannel) {
  Locked lock(&m_csLock);
  if (nChannel != 0 && nChannel != 1) return 0;
  return m_bRecordGraphBuilt[nChannel] ? 0 : 1;
}

int CMediaFilePlayer::StartRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  if (nChannel != 0 && nChannel != 1) return 0;
  return m_bRecordGraphBuilt[nChannel] ? 1 : 0;
}

int CMediaFilePlayer::StopRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  if (nChannel != 0 && nChannel != 1) return 0;
  m_bRecordGraphBuilt[nChannel] = 0;
  return 1;
}
