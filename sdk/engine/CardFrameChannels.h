// The card frame channels: one object per ring of eight slots in the card's
// frame memory (video capture, video playback, audio capture, audio
// playback of card channel 0). Each object copies its channel descriptor
// when it is made, asks board support about its ring and moves its frames
// by DMA on its bridge DMA channel under that channel's lock.
//
// The frame transfers themselves come with the write-to-card and capture
// paths; here are the construction, the ring state, the capture switches,
// the conversion modes and the card clock.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/WinTypes.h"

class CIoCardBoardSupport;
class CPciBridge;

// One card channel: card channel index, audio slot format, base word
// address, slot size in words, samples per frame (audio) or frame size in
// words (video).
struct CardChannelDescriptor {
  DWORD nChannelIndex;
  DWORD nAudioSlotFormat;
  DWORD nBaseWordAddress;
  DWORD nSlotWords;
  DWORD nLastField;
};

// Ring states of GetState.
inline constexpr DWORD QM_RING_NEITHER = 0;
inline constexpr DWORD QM_RING_EMPTY = 1;
inline constexpr DWORD QM_RING_FULL = 2;

// The bridge DMA channel of a card channel: 0 for card channel 0, else 1.
inline int DmaChannelOfCardChannel(DWORD cardChannel) { return cardChannel == 0 ? 0 : 1; }

class CVideoPlaybackBuffer {
 public:
  CVideoPlaybackBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor);
  ~CVideoPlaybackBuffer();
  CVideoPlaybackBuffer(const CVideoPlaybackBuffer&) = delete;
  CVideoPlaybackBuffer& operator=(const CVideoPlaybackBuffer&) = delete;

  static constexpr DWORD kConversionBytes = 829440;

  int IsFull();
  int IsEmpty();
  int GetState(DWORD* state);
  int Reset();
  // 0 none, 1 BGRA to 4:2:2, 2 BGRA to 4:2:2 flipped vertically.
  int SetConversion(DWORD mode);
  int GetConversion(DWORD* mode);
  int GetCardTime(LONGLONG* time);
  int SetDmaChannel(int channel);

  DWORD m_nConversionMode;
  BYTE* m_pConversionBuffer[2];
  DWORD m_nLastFrameNumber;
  LONGLONG m_rtLastFrameTimeStamp;
  CIoCardBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  CString m_strMessage;
  int m_nDmaChannel;
  DWORD m_nCardChannel;
  DWORD m_nBaseWordAddress;
  DWORD m_nFrameWords;
  DWORD uiPlaybackBufferWriteNo;  // kNoSlot until the first write
  static constexpr DWORD kNoSlot = 0xFFFFFFFFu;
};

class CVideoCaptureBuffer {
 public:
  CVideoCaptureBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor);
  ~CVideoCaptureBuffer();
  CVideoCaptureBuffer(const CVideoCaptureBuffer&) = delete;
  CVideoCaptureBuffer& operator=(const CVideoCaptureBuffer&) = delete;

  static constexpr DWORD kConversionBytes = 829440;

  int EnableCapture();
  int DisableCapture();
  int IsOverflow();
  int IsEmpty();
  int GetState(DWORD* state);
  // 0 none, 1 4:2:2 to BGRA, 2 flipped vertically then 4:2:2 to BGRA.
  int SetConversion(DWORD mode);
  int GetConversion(DWORD* mode);
  int SetDmaChannel(int channel);

  DWORD m_nConversionMode;
  BYTE* m_pConversionBuffer[2];
  CIoCardBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  int m_nDmaChannel;
  DWORD m_nCardChannel;
  DWORD m_nBaseWordAddress;
  DWORD m_nFrameWords;
};

class CAudioPlaybackBuffer {
 public:
  CAudioPlaybackBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor);
  ~CAudioPlaybackBuffer();
  CAudioPlaybackBuffer(const CAudioPlaybackBuffer&) = delete;
  CAudioPlaybackBuffer& operator=(const CAudioPlaybackBuffer&) = delete;

  static constexpr DWORD kStagingBytes = 32768;

  int IsFull();
  int IsEmpty();
  int GetState(DWORD* state);
  int Reset();
  int SetDmaChannel(int channel);

  int m_bPal;  // 1 for 625 lines, read once at creation
  DWORD m_nLastFrameNumber;
  LONGLONG m_rtLastCardTimeStamp;
  CIoCardBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  int m_nDmaChannel;
  DWORD m_nCardChannel;
  DWORD m_nSlotFormat;
  DWORD m_nBaseWordAddress;
  DWORD m_nSlotWords;
  DWORD m_nSamplesPerFrame;
  BYTE* m_pStaging;
  float m_fResamplePosition;
  int16_t m_nLastLeft;
  int16_t m_nLastRight;
};

class CAudioCaptureBuffer {
 public:
  CAudioCaptureBuffer(CIoCardBoardSupport* boardSupport, const CardChannelDescriptor* descriptor);
  ~CAudioCaptureBuffer();
  CAudioCaptureBuffer(const CAudioCaptureBuffer&) = delete;
  CAudioCaptureBuffer& operator=(const CAudioCaptureBuffer&) = delete;

  static constexpr DWORD kStagingBytes = 32768;

  int EnableCapture();
  int DisableCapture();
  int IsOverflow();
  int IsEmpty();
  int GetState(DWORD* state);
  int SetDmaChannel(int channel);

  CIoCardBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  int m_nDmaChannel;
  DWORD m_nCardChannel;
  DWORD m_nSlotFormat;
  DWORD m_nBaseWordAddress;
  DWORD m_nSlotWords;
  DWORD m_nSamplesPerFrame;
  BYTE* m_pStaging[2];
  float m_fResamplePosition;
  int16_t m_nLastLeft;
  int16_t m_nLastRight;
};
