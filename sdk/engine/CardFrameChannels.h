// The card frame channels: one object per ring of eight slots in the card's
// frame memory (video capture, video playback, audio capture, audio
// playback of card channel 0). Each object copies its channel descriptor
// when it is made, asks board support about its ring and moves its frames
// by DMA on its bridge DMA channel under that channel's lock.
//
// A transfer holds the bridge's DMA channel lock from before it asks for
// its slot until the ring has been advanced; a lock that cannot be taken
// ends the transfer with 0, nothing moved and nothing released.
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

// How long a capture read waits for the card to get its read ready.
inline constexpr DWORD QM_CAPTURE_READY_WAIT_MS = 1000;
// The card's audio clock when audio is resampled (27 MHz / 512) and the
// host's rate.
inline constexpr float QM_CARD_AUDIO_RATE = 52734.375f;
inline constexpr float QM_HOST_AUDIO_RATE = 48000.0f;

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

  // One 720 x 576 frame (4:2:2, or BGRA in conversion modes 1 and 2) into
  // the next slot, stamped with its time. A stamp not newer than the last
  // written one is refused with 1 and a log line; a full ring gives 0.
  int WriteOneFrameToBuffer(LONGLONG rtFrameTimeStamp, BYTE* pFrame);
  // The same, stamped with a frame number instead (the low time word).
  int WriteOneFrame(DWORD dwFrameNumber, BYTE* pFrame);
  // WriteOneFrameToBuffer that logs irregular stamps and reads the slot back.
  int WriteOneFrameVerify(LONGLONG rtFrameTimeStamp, BYTE* pFrame);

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

 private:
  // The frame that goes to the card: the caller's, or its conversion.
  BYTE* PlaybackSource(BYTE* pFrame);
  int WriteTimed(LONGLONG rtFrameTimeStamp, BYTE* pFrame, bool verify);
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

  // The oldest captured frame with its capture time; 0 at once on an empty
  // ring, and 0 when the card does not get the read ready within
  // QM_CAPTURE_READY_WAIT_MS (the caller's frame is then left as it was).
  int ReadOneFrameFromBuffer(LONGLONG* prtTime, BYTE* pFrame);
  // The same without the DMA channel lock, with the slot's frame word.
  int ReadOneFrame(DWORD* pdwInfo, BYTE* pFrame);

  DWORD m_nConversionMode;
  BYTE* m_pConversionBuffer[2];
  CIoCardBoardSupport* m_pBoardSupport;
  CPciBridge* m_pBridge;
  int m_nDmaChannel;
  DWORD m_nCardChannel;
  DWORD m_nBaseWordAddress;
  DWORD m_nFrameWords;

 private:
  // locked: the DMA channel lock and the frame time; else the frame word.
  int Read(LONGLONG* prtTime, DWORD* pdwInfo, BYTE* pFrame, bool locked);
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

  // One frame of 1,920 stereo samples into the next slot; the slot is
  // stamped one field after the frame's time. A frame not later than that
  // stamp of the last written frame is dropped with 1; a full ring gives 0.
  int WriteOneFrameToBuffer(LONGLONG rtFrameTimeStamp, BYTE* pSamples, int bResample);
  int WriteOneFrame(DWORD dwFrameNumber, BYTE* pSamples, int bResample);
  // Linear resampling of stereo 16-bit samples (left first) from one rate
  // to another, carrying the position and the last samples between calls.
  static int Resample(const int16_t* pInput, float fFromRate, DWORD nInputCount, int16_t* pOutput, float fToRate,
                      DWORD* pnOutCount, float* pfPosition, int16_t* pnLastLeft, int16_t* pnLastRight);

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

  // The oldest captured frame of 1,920 stereo samples with its capture time;
  // 0 at once on an empty ring and when the read does not get ready.
  int ReadOneFrameFromBuffer(LONGLONG* prtTime, BYTE* pSamples, int bResample);
  int ReadOneFrame(DWORD* pdwInfo, BYTE* pSamples, int bResample);
  static int Resample(const int16_t* pInput, float fFromRate, DWORD nInputCount, int16_t* pOutput, float fToRate,
                      DWORD* pnOutCount, float* pfPosition, int16_t* pnLastLeft, int16_t* pnLastRight) {
    return CAudioPlaybackBuffer::Resample(pInput, fFromRate, nInputCount, pOutput, fToRate, pnOutCount, pfPosition,
                                          pnLastLeft, pnLastRight);
  }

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

 private:
  // byTime: the frame time and the index check; else the frame word.
  int Read(LONGLONG* prtTime, DWORD* pdwInfo, BYTE* pSamples, int bResample, bool byTime);
};
