// The input/output-card layer of the engine: the card frame channels and
// their descriptors.
#pragma once

#include "sdk/engine/CardMainFunc.h"

class CDmaManager;
class CIoCardBoardSupport;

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

class CIoCardMainFunc : public CCardMainFunc {
 public:
  // Channel kinds, in the order of the descriptor arrays.
  enum { kAudioCapture = 0, kVideoCapture = 1, kAudioPlayback = 2, kVideoPlayback = 3, kChannelKinds = 4 };
  static constexpr int kChannelsPerKind = 8;

  CIoCardMainFunc(CIoCardBoardSupport* boardSupport, CDmaManager* dmaManager);
  ~CIoCardMainFunc() override;

  int Open(int creator, int firstInProcess) override;
  int Close(int lastInSystem, int lastInProcess) override;
  // The frame rings are cleared by DMA; nothing to clear in this layer yet.
  int ClearCardFrameBuffers() override;

  // Writes the descriptors of card channel 0 (the values of this card).
  void SetChannelZeroDescriptors();

  int m_bAudioResample;
  DWORD m_nAudioSlotFormat;
  DWORD m_nChannelCount[kChannelKinds];
  CardChannelDescriptor* m_pChannelDescriptor[kChannelKinds][kChannelsPerKind];
  CIoCardBoardSupport* m_pIoBoardSupport;
  CDmaManager* m_pDmaManager;
  void* m_pChannel[kChannelKinds][kChannelsPerKind];
};
