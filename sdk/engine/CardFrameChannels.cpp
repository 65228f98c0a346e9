#include "sdk/engine/CardFrameChannels.h"

#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/core/ImagingMemory.h"

namespace {

constexpr DWORD kVideoCaptureBase = 414720;
constexpr DWORD kVideoPlaybackBase = 2073600;
constexpr DWORD kVideoFrameWords = 207360;
constexpr DWORD kAudioCaptureBase = 3732480;
constexpr DWORD kAudioPlaybackBase = 3765248;
constexpr DWORD kAudioSlotWords = 4096;
constexpr DWORD kAudioSamples = 1920;

CPciBridge* BridgeOf(CIoCardBoardSupport* boardSupport) { return boardSupport ? boardSupport->m_pBridge : nullptr; }

int RingState(int empty, int full, DWORD* state) {
  if (!state) return 0;
  *state = empty ? QM_RING_EMPTY : (full ? QM_RING_FULL : QM_RING_NEITHER);
  return 1;
}

// The conversion buffers of a video channel: mode 1 needs the first, mode 2
// both, any other mode none. The mode changes only when its buffers exist.
int SetVideoConversion(DWORD mode, DWORD* current, BYTE* buffers[2], DWORD bytes) {
  if (mode == 1 || mode == 2) {
    const int needed = mode == 1 ? 1 : 2;
    for (int i = 0; i < needed; ++i) {
      if (!buffers[i]) buffers[i] = static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
      if (!buffers[i]) return 0;
    }
  } else {
    for (int i = 0; i < 2; ++i) {
      AlignedFree(buffers[i]);
      buffers[i] = nullptr;
    }
  }
  *current = mode;
  return 1;
}

void FreeConversion(BYTE* buffers[2]) {
  for (int i = 0; i < 2; ++i) {
    AlignedFree(buffers[i]);
    buffers[i] = nullptr;
  }
}

BYTE* NewStaging(DWORD bytes) {
  BYTE* p = static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
  if (p) ZeroBytes(p, static_cast<int>(bytes));
  return p;
}

}  // namespace

// ---- video playback ----

CVideoPlaybackBuffer::CVideoPlaybackBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor)
    : m_nConversionMode(0),
      m_pConversionBuffer{nullptr, nullptr},
      m_nLastFrameNumber(0),
      m_rtLastFrameTimeStamp(0),
      m_pBoardSupport(boardSupport),
      m_pBridge(BridgeOf(boardSupport)),
      m_nDmaChannel(0),
      m_nCardChannel(0),
      m_nBaseWordAddress(kVideoPlaybackBase),
      m_nFrameWords(kVideoFrameWords),
      uiPlaybackBufferWriteNo(kNoSlot) {
  if (descriptor) {
    m_nCardChannel = descriptor->nChannelIndex;
    m_nBaseWordAddress = descriptor->nBaseWordAddress;
    m_nFrameWords = descriptor->nLastField;
  }
  m_nDmaChannel = DmaChannelOfCardChannel(m_nCardChannel);
}

CVideoPlaybackBuffer::~CVideoPlaybackBuffer() { FreeConversion(m_pConversionBuffer); }

int CVideoPlaybackBuffer::IsFull() {
  return m_pBoardSupport ? m_pBoardSupport->GetVideoPlaybackBufferFull(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoPlaybackBuffer::IsEmpty() {
  return m_pBoardSupport ? m_pBoardSupport->GetVideoPlaybackBufferEmpty(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoPlaybackBuffer::GetState(DWORD* state) {
  const int empty = IsEmpty();
  return RingState(empty, empty ? 0 : IsFull(), state);
}

int CVideoPlaybackBuffer::Reset() {
  return m_pBoardSupport ? m_pBoardSupport->StrobeVideoPlayback(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoPlaybackBuffer::SetConversion(DWORD mode) {
  return SetVideoConversion(mode, &m_nConversionMode, m_pConversionBuffer, kConversionBytes);
}

int CVideoPlaybackBuffer::GetConversion(DWORD* mode) {
  if (!mode) return 0;
  *mode = m_nConversionMode;
  return 1;
}

int CVideoPlaybackBuffer::GetCardTime(LONGLONG* time) {
  if (!m_pBoardSupport || !time) return 0;
  return m_pBoardSupport->GetVideoClock(time, static_cast<int>(m_nCardChannel));
}

int CVideoPlaybackBuffer::SetDmaChannel(int channel) {
  m_nDmaChannel = channel;
  return 1;
}

// ---- video capture ----

CVideoCaptureBuffer::CVideoCaptureBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor)
    : m_nConversionMode(0),
      m_pConversionBuffer{nullptr, nullptr},
      m_pBoardSupport(boardSupport),
      m_pBridge(BridgeOf(boardSupport)),
      m_nDmaChannel(0),
      m_nCardChannel(0),
      m_nBaseWordAddress(kVideoCaptureBase),
      m_nFrameWords(kVideoFrameWords) {
  if (descriptor) {
    m_nCardChannel = descriptor->nChannelIndex;
    m_nBaseWordAddress = descriptor->nBaseWordAddress;
    m_nFrameWords = descriptor->nLastField;
  }
  m_nDmaChannel = DmaChannelOfCardChannel(m_nCardChannel);
}

CVideoCaptureBuffer::~CVideoCaptureBuffer() { FreeConversion(m_pConversionBuffer); }

int CVideoCaptureBuffer::EnableCapture() {
  return m_pBoardSupport ? m_pBoardSupport->EnableVideoCapture(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoCaptureBuffer::DisableCapture() {
  return m_pBoardSupport ? m_pBoardSupport->DisableVideoCapture(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoCaptureBuffer::IsOverflow() {
  return m_pBoardSupport ? m_pBoardSupport->GetVideoCaptureBufferFull(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoCaptureBuffer::IsEmpty() {
  return m_pBoardSupport ? m_pBoardSupport->GetVideoCaptureBufferEmpty(static_cast<int>(m_nCardChannel)) : 0;
}

int CVideoCaptureBuffer::GetState(DWORD* state) {
  const int empty = IsEmpty();
  return RingState(empty, empty ? 0 : IsOverflow(), state);
}

int CVideoCaptureBuffer::SetConversion(DWORD mode) {
  return SetVideoConversion(mode, &m_nConversionMode, m_pConversionBuffer, kConversionBytes);
}

int CVideoCaptureBuffer::GetConversion(DWORD* mode) {
  if (!mode) return 0;
  *mode = m_nConversionMode;
  return 1;
}

int CVideoCaptureBuffer::SetDmaChannel(int channel) {
  m_nDmaChannel = channel;
  return 1;
}

// ---- audio playback ----

CAudioPlaybackBuffer::CAudioPlaybackBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor)
    : m_bPal(1),
      m_nLastFrameNumber(0),
      m_rtLastCardTimeStamp(0),
      m_pBoardSupport(boardSupport),
      m_pBridge(BridgeOf(boardSupport)),
      m_nDmaChannel(0),
      m_nCardChannel(0),
      m_nSlotFormat(0),
      m_nBaseWordAddress(kAudioPlaybackBase),
      m_nSlotWords(kAudioSlotWords),
      m_nSamplesPerFrame(kAudioSamples),
      m_pStaging(NewStaging(kStagingBytes)),
      m_fResamplePosition(0.0f),
      m_nLastLeft(0),
      m_nLastRight(0) {
  if (descriptor) {
    m_nCardChannel = descriptor->nChannelIndex;
    m_nSlotFormat = descriptor->nAudioSlotFormat;
    m_nBaseWordAddress = descriptor->nBaseWordAddress;
    m_nSlotWords = descriptor->nSlotWords;
    m_nSamplesPerFrame = descriptor->nLastField;
  }
  m_nDmaChannel = DmaChannelOfCardChannel(m_nCardChannel);
  DWORD mode = 1;
  if (m_pBoardSupport && m_pBoardSupport->GetVideoMode(&mode)) m_bPal = mode ? 1 : 0;
}

CAudioPlaybackBuffer::~CAudioPlaybackBuffer() { AlignedFree(m_pStaging); }

int CAudioPlaybackBuffer::IsFull() {
  return m_pBoardSupport ? m_pBoardSupport->GetAudioPlaybackBufferFull(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioPlaybackBuffer::IsEmpty() {
  return m_pBoardSupport ? m_pBoardSupport->GetAudioPlaybackBufferEmpty(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioPlaybackBuffer::GetState(DWORD* state) {
  const int empty = IsEmpty();
  return RingState(empty, empty ? 0 : IsFull(), state);
}

int CAudioPlaybackBuffer::Reset() {
  return m_pBoardSupport ? m_pBoardSupport->StrobeAudioPlayback(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioPlaybackBuffer::SetDmaChannel(int channel) {
  m_nDmaChannel = channel;
  return 1;
}

// ---- audio capture ----

CAudioCaptureBuffer::CAudioCaptureBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor)
    : m_pBoardSupport(boardSupport),
      m_pBridge(BridgeOf(boardSupport)),
      m_nDmaChannel(0),
      m_nCardChannel(0),
      m_nSlotFormat(0),
      m_nBaseWordAddress(kAudioCaptureBase),
      m_nSlotWords(kAudioSlotWords),
      m_nSamplesPerFrame(kAudioSamples),
      m_pStaging{NewStaging(kStagingBytes), NewStaging(kStagingBytes)},
      m_fResamplePosition(0.0f),
      m_nLastLeft(0),
      m_nLastRight(0) {
  if (descriptor) {
    m_nCardChannel = descriptor->nChannelIndex;
    m_nSlotFormat = descriptor->nAudioSlotFormat;
    m_nBaseWordAddress = descriptor->nBaseWordAddress;
    m_nSlotWords = descriptor->nSlotWords;
    m_nSamplesPerFrame = descriptor->nLastField;
  }
  m_nDmaChannel = DmaChannelOfCardChannel(m_nCardChannel);
}

CAudioCaptureBuffer::~CAudioCaptureBuffer() {
  AlignedFree(m_pStaging[0]);
  AlignedFree(m_pStaging[1]);
}

int CAudioCaptureBuffer::EnableCapture() {
  return m_pBoardSupport ? m_pBoardSupport->EnableAudioCapture(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioCaptureBuffer::DisableCapture() {
  return m_pBoardSupport ? m_pBoardSupport->DisableAudioCapture(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioCaptureBuffer::IsOverflow() {
  return m_pBoardSupport ? m_pBoardSupport->GetAudioCaptureBufferFull(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioCaptureBuffer::IsEmpty() {
  return m_pBoardSupport ? m_pBoardSupport->GetAudioCaptureBufferEmpty(static_cast<int>(m_nCardChannel)) : 0;
}

int CAudioCaptureBuffer::GetState(DWORD* state) {
  const int empty = IsEmpty();
  return RingState(empty, empty ? 0 : IsOverflow(), state);
}

int CAudioCaptureBuffer::SetDmaChannel(int channel) {
  m_nDmaChannel = channel;
  return 1;
}
