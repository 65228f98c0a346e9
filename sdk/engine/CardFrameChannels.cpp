#include "sdk/engine/CardFrameChannels.h"

#include <cstring>
#include <mutex>

#include "sdk/api/LogFile.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"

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

// ---- frame transfers ----

namespace {

constexpr int kFrameWidth = 720;
constexpr int kFrameHeight = 576;
constexpr int kLine422 = kFrameWidth * 2;
constexpr int kLineBgra = kFrameWidth * 4;
constexpr DWORD kSlots = 8;
constexpr LONGLONG kPalFieldTime = 200000;
constexpr LONGLONG kNtscFieldTime = 166833;
constexpr LONGLONG kPalFrameTime = 400000;

// Polls a ready bit of board support, yielding between polls, for at most
// QM_CAPTURE_READY_WAIT_MS.
template <class Poll>
bool WaitUntilReady(Poll poll) {
  const ULONGLONG deadline = GetTickCount64() + QM_CAPTURE_READY_WAIT_MS;
  while (!poll()) {
    if (GetTickCount64() >= deadline) return poll();
    Sleep(0);
  }
  return true;
}

// The card byte address of a slot.
DWORD SlotByteAddress(DWORD base, DWORD slotWords, DWORD slot) { return (slotWords * slot + base) * 4; }

// The slot's bytes, never more than a host buffer of `limit` bytes holds.
DWORD SlotBytes(DWORD slotWords, DWORD limit) { return slotWords * 4 > limit ? limit : slotWords * 4; }

// One slot written back by WriteOneFrameVerify, shared by the process.
std::mutex g_verifyLock;
DWORD g_verifyScratch[kVideoFrameWords];

}  // namespace

BYTE* CVideoPlaybackBuffer::PlaybackSource(BYTE* pFrame) {
  CVideoImageOps ops;
  if (m_nConversionMode == 1 && m_pConversionBuffer[0]) {
    ops.ConvertBgraTo422(pFrame, kLineBgra, m_pConversionBuffer[0], kLine422, kFrameWidth, kFrameHeight);
    return m_pConversionBuffer[0];
  }
  if (m_nConversionMode == 2 && m_pConversionBuffer[0] && m_pConversionBuffer[1]) {
    ops.ConvertBgraTo422(pFrame, kLineBgra, m_pConversionBuffer[1], kLine422, kFrameWidth, kFrameHeight);
    ops.CopyFlipVertical422(m_pConversionBuffer[1], kLine422, m_pConversionBuffer[0], kLine422, kFrameWidth,
                            kFrameHeight);
    return m_pConversionBuffer[0];
  }
  return pFrame;
}

int CVideoPlaybackBuffer::WriteTimed(LONGLONG rtFrameTimeStamp, BYTE* pFrame, bool verify) {
  if (!m_pBoardSupport || !m_pBridge || !pFrame) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  // 1. Stamps go forward only.
  if (m_rtLastFrameTimeStamp >= rtFrameTimeStamp) {
    if (!verify)
      g_LogFile.WriteFormat(
          "rtFrameTimeStamp <= m_rtLastFrameTimeStamp! rtFrameTimeStamp= %f  m_rtLastFrameTimeStamp = %f  \n",
          static_cast<double>(rtFrameTimeStamp), static_cast<double>(m_rtLastFrameTimeStamp));
    return 1;
  }
  if (verify && rtFrameTimeStamp - m_rtLastFrameTimeStamp != kPalFrameTime)
    g_LogFile.WriteFormat("uiPlaybackBufferWrite TimeStamp!!!!  rtFrameTimeStamp= %u  m_rtLastFrameTimeStamp = %u  \n",
                          static_cast<unsigned>(rtFrameTimeStamp), static_cast<unsigned>(m_rtLastFrameTimeStamp));
  // 2. Room on the card.
  if (m_pBoardSupport->GetVideoPlaybackBufferFull(channel)) {
    g_LogFile.WriteFormat(" \n VideoPlaybackBufferFull!!!! ");
    return 0;
  }
  // 3. The DMA channel; without it nothing is moved.
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) {
    if (!verify) g_LogFile.WriteFormat("V lock Dma fial!!! \n");
    return 0;
  }
  // 4. The slot.
  DWORD slot = 0;
  m_pBoardSupport->GetVideoPlaybackWriteIndex(&slot, channel);
  if (slot >= kSlots) g_LogFile.WriteFormat(verify ? "uiPlaybackBufferWriteNo >=8 " : "V uiPlaybackBufferWriteNo >=8 ");
  if (slot == uiPlaybackBufferWriteNo)
    g_LogFile.WriteFormat("@@@@@@V  uiPlaybackBufferWriteNo Err  %d", static_cast<int>(slot));
  uiPlaybackBufferWriteNo = slot;
  // 5 to 8.
  m_pBoardSupport->SetVideoPlaybackFrameTime(rtFrameTimeStamp, channel);
  BYTE* source = PlaybackSource(pFrame);
  const DWORD address = SlotByteAddress(m_nBaseWordAddress, m_nFrameWords, slot);
  const DWORD bytes = SlotBytes(m_nFrameWords, kConversionBytes);
  int result = m_pBridge->DmaTransfer(m_nDmaChannel, source, address, bytes, 0);
  if (!result) {
    g_LogFile.WriteFormat("V Wirte Dma Fail!!! \n");
  } else {
    if (!verify) g_LogFile.WriteFormat("V Wirte Dma Interrupt!!! \n");
    result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
    if (result) {
      m_pBoardSupport->AdvanceVideoPlaybackWrite(channel);
      m_rtLastFrameTimeStamp = rtFrameTimeStamp;
      if (verify) {
        std::lock_guard<std::mutex> hold(g_verifyLock);
        if (m_pBridge->DmaTransfer(m_nDmaChannel, g_verifyScratch, address, bytes, 1) &&
            m_pBridge->WaitDmaInterrupt(m_nDmaChannel)) {
          const DWORD* written = reinterpret_cast<const DWORD*>(source);
          for (DWORD i = 0; i < bytes / 4; ++i) {
            if (g_verifyScratch[i] != written[i]) {
              g_LogFile.WriteFormat("uiPlaybackBufferWrite read!=write \n");
              break;
            }
          }
        }
      }
    } else if (!verify) {
      g_LogFile.WriteFormat("V Canot get dma interrupt!!! \n");
    }
  }
  // 9.
  if (!m_pBridge->UnlockDmaChannel(m_nDmaChannel)) g_LogFile.WriteFormat("V unlock Dma fial!!! \n");
  return result;
}

int CVideoPlaybackBuffer::WriteOneFrameToBuffer(LONGLONG rtFrameTimeStamp, BYTE* pFrame) {
  return WriteTimed(rtFrameTimeStamp, pFrame, false);
}

int CVideoPlaybackBuffer::WriteOneFrameVerify(LONGLONG rtFrameTimeStamp, BYTE* pFrame) {
  return WriteTimed(rtFrameTimeStamp, pFrame, true);
}

int CVideoPlaybackBuffer::WriteOneFrame(DWORD dwFrameNumber, BYTE* pFrame) {
  if (!m_pBoardSupport || !m_pBridge || !pFrame) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  if (dwFrameNumber <= m_nLastFrameNumber) return 1;
  if (m_pBoardSupport->GetVideoPlaybackBufferFull(channel)) {
    g_LogFile.WriteFormat(" \n VideoPlaybackBufferFull!!!! ");
    return 0;
  }
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) return 0;
  DWORD slot = 0;
  m_pBoardSupport->GetVideoPlaybackWriteIndex(&slot, channel);
  uiPlaybackBufferWriteNo = slot;
  m_pBoardSupport->SetVideoPlaybackFrameTimeLow(dwFrameNumber, channel);
  BYTE* source = PlaybackSource(pFrame);
  int result = m_pBridge->DmaTransfer(m_nDmaChannel, source, SlotByteAddress(m_nBaseWordAddress, m_nFrameWords, slot),
                                      SlotBytes(m_nFrameWords, kConversionBytes), 0);
  if (result) result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
  if (result) {
    m_pBoardSupport->AdvanceVideoPlaybackWrite(channel);
    m_nLastFrameNumber = dwFrameNumber;
  }
  m_pBridge->UnlockDmaChannel(m_nDmaChannel);
  return result;
}

int CVideoCaptureBuffer::Read(LONGLONG* prtTime, DWORD* pdwInfo, BYTE* pFrame, bool locked) {
  if (!m_pBoardSupport || !m_pBridge || !pFrame) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  if (m_pBoardSupport->GetVideoCaptureBufferEmpty(channel)) return 0;
  if (locked && !m_pBridge->LockDmaChannel(m_nDmaChannel)) return 0;
  m_pBoardSupport->BeginVideoCaptureRead(channel);
  int result = 0;
  if (!WaitUntilReady([&] { return m_pBoardSupport->IsVideoCaptureReadReady(channel) != 0; })) {
    DebugTrace(CString(L"VideoCapture"), CString(L"ReadOneFrameFromBuffer"), 1, L"Error - read not ready in %u ms",
               static_cast<unsigned>(QM_CAPTURE_READY_WAIT_MS));
  } else {
    DWORD slot = 0;
    m_pBoardSupport->GetVideoCaptureReadIndex(&slot, channel);
    if (locked) {
      if (slot > 7)
        DebugTrace(CString(L"VideoCapture"), CString(L"ReadOneFrameFromBuffer"), 1,
                   L"Error - uiCaptureBufferReadNo - %d", static_cast<int>(slot));
      LONGLONG time = 0;
      m_pBoardSupport->GetVideoCaptureFrameTime(static_cast<int>(slot), &time, channel);
      if (prtTime) *prtTime = time;
    } else {
      DWORD info = 0;
      m_pBoardSupport->GetVideoCaptureFrameInfo(static_cast<int>(slot), &info, channel);
      if (pdwInfo) *pdwInfo = info;
    }
    const bool convert = (m_nConversionMode == 1 && m_pConversionBuffer[0]) ||
                         (m_nConversionMode == 2 && m_pConversionBuffer[0] && m_pConversionBuffer[1]);
    BYTE* target = convert ? m_pConversionBuffer[0] : pFrame;
    result = m_pBridge->DmaTransfer(m_nDmaChannel, target, SlotByteAddress(m_nBaseWordAddress, m_nFrameWords, slot),
                                    SlotBytes(m_nFrameWords, kConversionBytes), 1);
    if (result) result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
    if (result) {
      CVideoImageOps ops;
      if (convert && m_nConversionMode == 1) {
        ops.Convert422ToBgra(m_pConversionBuffer[0], kLine422, pFrame, kLineBgra, kFrameWidth, kFrameHeight, 255);
      } else if (convert) {
        ops.CopyFlipVertical422(m_pConversionBuffer[0], kLine422, m_pConversionBuffer[1], kLine422, kFrameWidth,
                                kFrameHeight);
        ops.Convert422ToBgra(m_pConversionBuffer[1], kLine422, pFrame, kLineBgra, kFrameWidth, kFrameHeight, 255);
      }
      m_pBoardSupport->AdvanceVideoCaptureRead(channel);
    }
  }
  m_pBoardSupport->EndVideoCaptureRead(channel);
  if (locked) m_pBridge->UnlockDmaChannel(m_nDmaChannel);
  return result;
}

int CVideoCaptureBuffer::ReadOneFrameFromBuffer(LONGLONG* prtTime, BYTE* pFrame) {
  return Read(prtTime, nullptr, pFrame, true);
}

int CVideoCaptureBuffer::ReadOneFrame(DWORD* pdwInfo, BYTE* pFrame) { return Read(nullptr, pdwInfo, pFrame, false); }

// ---- audio ----

int CAudioPlaybackBuffer::Resample(const int16_t* pInput, float fFromRate, DWORD nInputCount, int16_t* pOutput,
                                   float fToRate, DWORD* pnOutCount, float* pfPosition, int16_t* pnLastLeft,
                                   int16_t* pnLastRight) {
  if (!pInput || !pOutput || !pfPosition || !pnLastLeft || !pnLastRight) return 0;
  if (nInputCount == 0 || fFromRate == 0.0f || fToRate == 0.0f) return 0;
  const float step = fFromRate / fToRate;
  float p = *pfPosition;
  DWORD out = 0;
  long d = 0;
  while (p < static_cast<float>(nInputCount)) {
    d = static_cast<long>(p);
    const float w = static_cast<float>(d + 1) - p;
    const int16_t left0 = d > 0 ? pInput[2 * (d - 1)] : *pnLastLeft;
    const int16_t right0 = d > 0 ? pInput[2 * (d - 1) + 1] : *pnLastRight;
    const int16_t left1 = pInput[2 * d];
    const int16_t right1 = pInput[2 * d + 1];
    pOutput[2 * out] = static_cast<int16_t>(static_cast<int>(w * left0 + (1.0f - w) * left1 + 0.5f));
    pOutput[2 * out + 1] = static_cast<int16_t>(static_cast<int>(w * right0 + (1.0f - w) * right1 + 0.5f));
    ++out;
    p += step;
  }
  *pfPosition = p - static_cast<float>(d) - 1.0f;
  *pnLastLeft = pInput[2 * (nInputCount - 1)];
  *pnLastRight = pInput[2 * (nInputCount - 1) + 1];
  if (pnOutCount) *pnOutCount = out;
  return 1;
}

int CAudioPlaybackBuffer::WriteOneFrameToBuffer(LONGLONG rtFrameTimeStamp, BYTE* pSamples, int bResample) {
  if (!m_pBoardSupport || !m_pBridge || !m_pStaging || !pSamples) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  // 1. Frames within one field of the last written one are dropped.
  if (m_rtLastCardTimeStamp >= rtFrameTimeStamp) return 1;
  // 2.
  if (m_pBoardSupport->GetAudioPlaybackBufferFull(channel)) {
    g_LogFile.WriteFormat(" \n AudioPlaybackBufferFull!!!! ");
    return 0;
  }
  // 3. The DMA channel; without it nothing is moved.
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) {
    g_LogFile.WriteFormat("A lock Dma fial!!! \n");
    return 0;
  }
  // 4. The slot's stamp lies one field after the frame's.
  const LONGLONG cardStamp = rtFrameTimeStamp + (m_bPal == 1 ? kPalFieldTime : kNtscFieldTime);
  // 5. The staging buffer.
  const DWORD* in = reinterpret_cast<const DWORD*>(pSamples);
  if (m_nSlotFormat == 1) {
    DWORD* out = reinterpret_cast<DWORD*>(m_pStaging);
    for (DWORD i = 0; i < kAudioSamples; ++i) {
      out[2 * i] = (in[i] & 0xFFFFu) << 16;
      out[2 * i + 1] = (in[i] & 0xFFFF0000u) | 2u;
    }
  } else if (bResample) {
    const LONGLONG n = cardStamp / 10 / 1000 / 20;
    m_pBoardSupport->WriteAudioPlaybackRegister236(static_cast<DWORD>((n >> 1) & 7), channel);
    if ((n & 14) == 0) m_fResamplePosition = 0.0f;
    Resample(reinterpret_cast<const int16_t*>(pSamples), QM_HOST_AUDIO_RATE, kAudioSamples,
             reinterpret_cast<int16_t*>(m_pStaging), QM_CARD_AUDIO_RATE, nullptr, &m_fResamplePosition, &m_nLastLeft,
             &m_nLastRight);
  } else {
    memcpy(m_pStaging, pSamples, SlotBytes(m_nSamplesPerFrame, kStagingBytes));
  }
  // 6, 7.
  DWORD slot = 0;
  m_pBoardSupport->GetAudioPlaybackWriteIndex(&slot, channel);
  if (slot >= kSlots) g_LogFile.WriteFormat(" A uiPlaybackBufferWriteNo >= 8 !!!! ");
  m_pBoardSupport->SetAudioPlaybackFrameTime(cardStamp, channel);
  // 8. The whole slot.
  int result = m_pBridge->DmaTransfer(m_nDmaChannel, m_pStaging, SlotByteAddress(m_nBaseWordAddress, m_nSlotWords, slot),
                                      SlotBytes(m_nSlotWords, kStagingBytes), 0);
  if (result) {
    g_LogFile.WriteFormat("A Wirte Dma Interrupt!!! \n");
    result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
    if (result) {
      m_pBoardSupport->AdvanceAudioPlaybackWrite(channel);
      m_rtLastCardTimeStamp = cardStamp;
    } else {
      g_LogFile.WriteFormat(" A Cannot get dma interrupt !!! ");
    }
  } else {
    g_LogFile.WriteFormat("A  Wirte Dma Fail!!! \n");
  }
  // 9.
  if (!m_pBridge->UnlockDmaChannel(m_nDmaChannel)) g_LogFile.WriteFormat("A unlock Dma fial!!! \n");
  return result;
}

int CAudioPlaybackBuffer::WriteOneFrame(DWORD dwFrameNumber, BYTE* pSamples, int bResample) {
  if (!m_pBoardSupport || !m_pBridge || !m_pStaging || !pSamples) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  if (dwFrameNumber <= m_nLastFrameNumber) return 1;
  if (m_pBoardSupport->GetAudioPlaybackBufferFull(channel)) {
    g_LogFile.WriteFormat(" \n AudioPlaybackBufferFull!!!! ");
    return 0;
  }
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) return 0;
  if (bResample) {
    if ((dwFrameNumber & 14) == 0) m_fResamplePosition = 0.0f;
    Resample(reinterpret_cast<const int16_t*>(pSamples), QM_HOST_AUDIO_RATE, kAudioSamples,
             reinterpret_cast<int16_t*>(m_pStaging), QM_CARD_AUDIO_RATE, nullptr, &m_fResamplePosition, &m_nLastLeft,
             &m_nLastRight);
  } else {
    memcpy(m_pStaging, pSamples, kAudioSamples * 4);
  }
  DWORD slot = 0;
  m_pBoardSupport->GetAudioPlaybackWriteIndex(&slot, channel);
  m_pBoardSupport->SetAudioPlaybackFrameTimeLow(dwFrameNumber, channel);
  int result = m_pBridge->DmaTransfer(m_nDmaChannel, m_pStaging, SlotByteAddress(m_nBaseWordAddress, m_nSlotWords, slot),
                                      SlotBytes(m_nSlotWords, kStagingBytes), 0);
  if (result) result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
  if (result) {
    m_pBoardSupport->AdvanceAudioPlaybackWrite(channel);
    m_nLastFrameNumber = dwFrameNumber;
  }
  m_pBridge->UnlockDmaChannel(m_nDmaChannel);
  return result;
}

int CAudioCaptureBuffer::Read(LONGLONG* prtTime, DWORD* pdwInfo, BYTE* pSamples, int bResample, bool byTime) {
  if (!m_pBoardSupport || !m_pBridge || !m_pStaging[0] || !m_pStaging[1] || !pSamples) return 0;
  const int channel = static_cast<int>(m_nCardChannel);
  // 1, 2.
  if (m_pBoardSupport->GetAudioCaptureBufferEmpty(channel)) return 0;
  if (!m_pBridge->LockDmaChannel(m_nDmaChannel)) return 0;
  m_pBoardSupport->BeginAudioCaptureRead(channel);
  if (!WaitUntilReady([&] { return m_pBoardSupport->IsAudioCaptureReadReady(channel) != 0; })) {
    DebugTrace(CString(L"AudioCapture"), CString(L"ReadOneFrameFromBuffer"), 1, L"Error - read not ready in %u ms",
               static_cast<unsigned>(QM_CAPTURE_READY_WAIT_MS));
    m_pBoardSupport->EndAudioCaptureRead(channel);
    m_pBridge->UnlockDmaChannel(m_nDmaChannel);
    return 0;
  }
  // 3, 4.
  DWORD slot = 0;
  m_pBoardSupport->GetAudioCaptureReadIndex(&slot, channel);
  DWORD resampleSlot = slot;
  if (byTime) {
    if (slot > 7)
      DebugTrace(CString(L"AudioCapture"), CString(L"ReadOneFrameFromBuffer"), 1, L"Error - uiCaptureBufferReadNo - %d",
                 static_cast<int>(slot));
    LONGLONG time = 0;
    m_pBoardSupport->GetAudioCaptureFrameTime(static_cast<int>(slot), &time, channel);
    if (prtTime) *prtTime = time;
  } else {
    DWORD info = 0;
    m_pBoardSupport->GetAudioCaptureFrameInfo(static_cast<int>(slot), &info, channel);
    if (pdwInfo) *pdwInfo = info;
    resampleSlot = (info >> 1) & 7;
  }
  // 5, 6.
  int result = m_pBridge->DmaTransfer(m_nDmaChannel, m_pStaging[0],
                                      SlotByteAddress(m_nBaseWordAddress, m_nSlotWords, slot),
                                      SlotBytes(m_nSlotWords, kStagingBytes), 1);
  if (result) result = m_pBridge->WaitDmaInterrupt(m_nDmaChannel);
  if (result) m_pBoardSupport->AdvanceAudioCaptureRead(channel);
  m_pBoardSupport->EndAudioCaptureRead(channel);
  m_pBridge->UnlockDmaChannel(m_nDmaChannel);
  // 7. What the staging buffer holds goes to the caller.
  if (m_nSlotFormat == 1) {
    const DWORD* in = reinterpret_cast<const DWORD*>(m_pStaging[0]);
    DWORD* out = reinterpret_cast<DWORD*>(pSamples);
    for (DWORD i = 0; i < kAudioSamples; ++i) out[i] = (in[2 * i] >> 16) | (in[2 * i + 1] & 0xFFFF0000u);
  } else if (bResample) {
    const DWORD k = resampleSlot & 7;
    const DWORD count = (k == 2 || k == 5 || k == 7) ? 2110 : 2109;
    const float start = static_cast<float>(k) * 2109.375f;
    m_fResamplePosition = start - static_cast<float>(static_cast<long>(start));
    Resample(reinterpret_cast<const int16_t*>(m_pStaging[0]), QM_CARD_AUDIO_RATE, count,
             reinterpret_cast<int16_t*>(m_pStaging[1]), QM_HOST_AUDIO_RATE, nullptr, &m_fResamplePosition,
             &m_nLastLeft, &m_nLastRight);
    memcpy(pSamples, m_pStaging[1], kAudioSamples * 4);
  } else {
    memcpy(pSamples, m_pStaging[0], SlotBytes(m_nSamplesPerFrame, kStagingBytes));
  }
  return result;
}

int CAudioCaptureBuffer::ReadOneFrameFromBuffer(LONGLONG* prtTime, BYTE* pSamples, int bResample) {
  return Read(prtTime, nullptr, pSamples, bResample, true);
}

int CAudioCaptureBuffer::ReadOneFrame(DWORD* pdwInfo, BYTE* pSamples, int bResample) {
  return Read(nullptr, pdwInfo, pSamples, bResample, false);
}
