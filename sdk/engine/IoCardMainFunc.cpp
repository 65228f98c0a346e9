/*
 * Runs channel 0 of the card's audio and video capture and playback on top of CCardMainFunc. Open
 * fills the channel-zero descriptors and creates four buffer objects from them; Close and the
 * destructor take these down. The enable, disable, reset, conversion and status calls look up a
 * channel's buffer object and forward to it. They return 0 when the lookup finds none, so 0 can
 * mean a missing channel as well as a failed operation. ClearCardFrameBuffers bypasses the buffer
 * objects and writes black to the card's video rings by DMA.
 */
#include "sdk/engine/IoCardMainFunc.h"

#include <new>

#include "sdk/api/LogFile.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/core/FastMemory.h"

CIoCardMainFunc::CIoCardMainFunc(CIoCardBoardSupport* boardSupport, CDmaManager* dmaManager)
    : CCardMainFunc(boardSupport),
      m_bAudioResample(1),
      m_nAudioSlotFormat(0),
      m_nChannelCount{1, 1, 1, 1},
      m_pChannelDescriptor{},
      m_pIoBoardSupport(boardSupport),
      m_pDmaManager(dmaManager),
      m_pAudioCapture{},
      m_pVideoCapture{},
      m_pAudioPlayback{},
      m_pVideoPlayback{} {
  // Descriptors live as long as this object, while the channel buffers come and go with Open and
  // Close. They start zeroed, and SetChannelZeroDescriptors fills index 0 of each kind.
  for (auto& kind : m_pChannelDescriptor)
    for (auto& descriptor : kind) descriptor = new CardChannelDescriptor{0, 0, 0, 0, 0};
}

CIoCardMainFunc::~CIoCardMainFunc() {
  // Channels left behind by a missing Close.
  DeleteChannels();
  // The channel buffers were given pointers to these descriptors, so the descriptors are deleted
  // after them.
  for (auto& kind : m_pChannelDescriptor)
    for (auto& descriptor : kind) {
      delete descriptor;
      descriptor = nullptr;
    }
}

void CIoCardMainFunc::SetChannelZeroDescriptors() {
  struct Values {
    int kind;
    DWORD base, slot, last;
  };
  // The four areas lie back to back, eight slots each. Video capture starts at 0x65400 = 414720;
  // adding 8 * 207360 gives 2073600 = 0x1FA400, the video playback base. Another 8 * 207360 gives
  // 3732480 = 0x38F400, the audio capture base, and 8 * 4096 = 0x8000 more gives 0x397400 for
  // audio playback. Changing a slot size or base means moving the areas after it.
  static constexpr Values kValues[] = {
      {kAudioCapture, 0x38F400, 4096, 1920},
      {kAudioPlayback, 0x397400, 4096, 1920},
      {kVideoCapture, 0x65400, 207360, 207360},
      {kVideoPlayback, 0x1FA400, 207360, 207360},
  };
  for (const Values& v : kValues) {
    CardChannelDescriptor* d = m_pChannelDescriptor[v.kind][0];
    d->nChannelIndex = 0;
    d->nBaseWordAddress = v.base;
    d->nSlotWords = v.slot;
    d->nLastField = v.last;
  }
}

// The video playback object is made last, so a non-null m_pVideoPlayback[0] means the whole set
// was created; Open relies on this. Capture channels are also enabled here, playback channels are
// only constructed. A failure returns at once and leaves the objects made so far for
// DeleteChannels to release.
int CIoCardMainFunc::CreateChannels() {
  CIoCardBoardSupport* bs = m_pIoBoardSupport;
  m_pAudioCapture[0] = new (std::nothrow) CAudioCaptureBuffer(bs, m_pChannelDescriptor[kAudioCapture][0]);
  if (!m_pAudioCapture[0] || !m_pAudioCapture[0]->EnableCapture()) return 0;
  m_pAudioPlayback[0] = new (std::nothrow) CAudioPlaybackBuffer(bs, m_pChannelDescriptor[kAudioPlayback][0]);
  if (!m_pAudioPlayback[0]) return 0;
  m_pVideoCapture[0] = new (std::nothrow) CVideoCaptureBuffer(bs, m_pChannelDescriptor[kVideoCapture][0]);
  if (!m_pVideoCapture[0] || !m_pVideoCapture[0]->EnableCapture()) return 0;
  m_pVideoPlayback[0] = new (std::nothrow) CVideoPlaybackBuffer(bs, m_pChannelDescriptor[kVideoPlayback][0]);
  return m_pVideoPlayback[0] ? 1 : 0;
}

// A capture channel that cannot be disabled is still deleted; the failure only shows in the return
// value. Null checks and the reset of each pointer let this run on a partly created set, and again
// from the destructor after Close.
int CIoCardMainFunc::DeleteChannels() {
  int ok = 1;
  if (m_pAudioCapture[0] && !m_pAudioCapture[0]->DisableCapture()) ok = 0;
  delete m_pAudioCapture[0];
  m_pAudioCapture[0] = nullptr;
  delete m_pAudioPlayback[0];
  m_pAudioPlayback[0] = nullptr;
  if (m_pVideoCapture[0] && !m_pVideoCapture[0]->DisableCapture()) ok = 0;
  delete m_pVideoCapture[0];
  m_pVideoCapture[0] = nullptr;
  delete m_pVideoPlayback[0];
  m_pVideoPlayback[0] = nullptr;
  return ok;
}

int CIoCardMainFunc::Open(int creator, int firstInProcess) {
  if (!CCardMainFunc::Open(creator, firstInProcess)) return 0;
  // Every owner process runs its frame threads on channel objects of its
  // own, whether or not it created the card's shared section; initialising
  // and clearing the hardware stays with the creator.
  if (firstInProcess && IsOwnerMode() && !m_pVideoPlayback[0]) {
    // The descriptors must hold their values before CreateChannels hands them to the buffer
    // constructors.
    SetChannelZeroDescriptors();
    if (!CreateChannels()) return 0;
  }
  return 1;
}

int CIoCardMainFunc::Close(int lastInSystem, int lastInProcess) {
  int ok = 1;
  // Channels go before the base class closes, and a failure here does not stop that close. When
  // other users remain in the process, the channels are left running.
  if (lastInProcess) ok = DeleteChannels();
  if (!CCardMainFunc::Close(lastInSystem, lastInProcess)) ok = 0;
  return ok;
}

int CIoCardMainFunc::ClearCardFrameBuffers() {
  CPciBridge* bridge = m_pIoBoardSupport ? m_pIoBoardSupport->m_pBridge : nullptr;
  if (!bridge) return 0;
  constexpr int kChannel = 1;
  // Without the DMA channel nothing is moved, and a lock not taken is not released.
  if (!bridge->LockDmaChannel(kChannel)) {
    g_LogFile.WriteFormat("ClearCardFrameBuffers: DMA channel %d not locked, the frame rings not cleared", kChannel);
    return 0;
  }
  // One slot-sized buffer of black serves as the source for all 16 transfers, eight slots in each
  // of two rings. The fill count is in 4-byte units, hence the division.
  void* buffer = VirtualAlloc(nullptr, kVideoSlotBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  int ok = buffer != nullptr;
  if (ok) CFastMemory().FillSse2(buffer, kBlack422, kVideoSlotBytes / 4);
  for (DWORD ring : {kVideoPlaybackRingByte, kVideoCaptureRingByte}) {
    // Slot n starts n * kVideoSlotBytes into its ring. Once a step fails, ok keeps the remaining
    // slots of both rings from being started.
    for (DWORD slot = 0; ok && slot < 8; ++slot) {
      // Each transfer is waited for before the next one starts on the same DMA channel.
      ok = bridge->DmaTransfer(kChannel, buffer, ring + slot * kVideoSlotBytes, kVideoSlotBytes, 0) &&
           bridge->WaitDmaInterrupt(kChannel);
    }
  }
  // Reached on success and failure alike, including a failed allocation, so the lock taken above
  // is given back.
  bridge->UnlockDmaChannel(kChannel);
  if (buffer) VirtualFree(buffer, 0, MEM_RELEASE);
  return ok ? 1 : 0;
}

int CIoCardMainFunc::WaitForFieldToggle(DWORD* status) {
  // No waiting loop here: the result is whatever ReadFieldStatus returns, or 0 without board
  // support.
  return m_pIoBoardSupport ? m_pIoBoardSupport->ReadFieldStatus(status) : 0;
}

int CIoCardMainFunc::EnableAudioCaptureChannel(DWORD dwChannel) {
  CAudioCaptureBuffer* c = AudioCaptureChannel(dwChannel);
  return c ? c->EnableCapture() : 0;
}

int CIoCardMainFunc::DisableAudioCaptureChannel(DWORD dwChannel) {
  CAudioCaptureBuffer* c = AudioCaptureChannel(dwChannel);
  return c ? c->DisableCapture() : 0;
}

int CIoCardMainFunc::DisableVideoCaptureChannel(DWORD dwChannel) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->DisableCapture() : 0;
}

int CIoCardMainFunc::EnableVideoCaptureChannel(DWORD dwChannel) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->EnableCapture() : 0;
}

int CIoCardMainFunc::ResetAudioPlaybackChannel(DWORD dwChannel) {
  CAudioPlaybackBuffer* c = AudioPlaybackChannel(dwChannel);
  return c ? c->Reset() : 0;
}

int CIoCardMainFunc::ResetVideoPlaybackChannel(DWORD dwChannel) {
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  return c ? c->Reset() : 0;
}

int CIoCardMainFunc::SetVideoCaptureConvertMode(DWORD dwChannel, DWORD dwMode) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->SetConversion(dwMode) : 0;
}

int CIoCardMainFunc::SetVideoPlaybackConvertMode(DWORD dwChannel, DWORD dwMode) {
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  return c ? c->SetConversion(dwMode) : 0;
}

int CIoCardMainFunc::GetAudioCaptureStatus(DWORD dwChannel, DWORD* pdwStatus) {
  CAudioCaptureBuffer* c = AudioCaptureChannel(dwChannel);
  return c ? c->GetState(pdwStatus) : 0;
}

int CIoCardMainFunc::GetAudioPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus) {
  if (m_pIoBoardSupport && m_pIoBoardSupport->m_bNoHardware) {
    // Without a card the write-to-card thread is paced by this wait.
    Sleep(5);
    // The sleep comes before this check, so a caller that passes no status pointer is paced too.
    if (!pdwStatus) return 0;
    *pdwStatus = 0;
    return 1;
  }
  CAudioPlaybackBuffer* c = AudioPlaybackChannel(dwChannel);
  return c ? c->GetState(pdwStatus) : 0;
}

int CIoCardMainFunc::GetVideoCaptureStatus(DWORD dwChannel, DWORD* pdwStatus) {
  CVideoCaptureBuffer* c = VideoCaptureChannel(dwChannel);
  return c ? c->GetState(pdwStatus) : 0;
}

int CIoCardMainFunc::GetVideoPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus) {
  if (m_pIoBoardSupport && m_pIoBoardSupport->m_bNoHardware) {
    Sleep(30);
    if (!pdwStatus) return 0;
    *pdwStatus = 0;
    return 1;
  }
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  return c ? c->GetState(pdwStatus) : 0;
}

int CIoCardMainFunc::ReservedA() { return 0; }

// The result is the card's current time plus one field period, not a time read from the card for a
// particular field. If the channel is missing or its clock cannot be read, the output is set to 0
// and the call fails.
int CIoCardMainFunc::GetNextFieldTime(DWORD dwChannel, LONGLONG* prtTime) {
  if (!prtTime) return 0;
  CVideoPlaybackBuffer* c = VideoPlaybackChannel(dwChannel);
  LONGLONG now = 0;
  if (!c || !c->GetCardTime(&now)) {
    *prtTime = 0;
    return 0;
  }
  // Mode 0 selects the NTSC period and any other value the PAL one, so starting at 1 makes PAL the
  // choice when there is no board support to ask.
  DWORD mode = 1;
  if (m_pIoBoardSupport) m_pIoBoardSupport->GetVideoMode(&mode);
  *prtTime = now + (mode == 0 ? kNtscFieldTime : kPalFieldTime);
  return 1;
}

// Unlike ReservedA, which reports 0, this and the following reserved calls report 1; none of them
// touches the card or a channel.
int CIoCardMainFunc::ReservedB() { return 1; }
int CIoCardMainFunc::ReservedC() { return 1; }
int CIoCardMainFunc::ReservedD() { return 1; }
int CIoCardMainFunc::ReservedE() { return 1; }
int CIoCardMainFunc::ReservedF() { return 1; }
int CIoCardMainFunc::ReservedG() { return 1; }
