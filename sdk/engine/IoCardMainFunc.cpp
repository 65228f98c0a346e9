#include "sdk/engine/IoCardMainFunc.h"

#include "sdk/hardware/Qm4400ruzioboardsupport.h"

CIoCardMainFunc::CIoCardMainFunc(CIoCardBoardSupport* boardSupport, CDmaManager* dmaManager)
    : CCardMainFunc(boardSupport),
      m_bAudioResample(1),
      m_nAudioSlotFormat(0),
      m_nChannelCount{1, 1, 1, 1},
      m_pChannelDescriptor{},
      m_pIoBoardSupport(boardSupport),
      m_pDmaManager(dmaManager),
      m_pChannel{} {
  for (auto& kind : m_pChannelDescriptor)
    for (auto& descriptor : kind) descriptor = new CardChannelDescriptor{0, 0, 0, 0, 0};
}

CIoCardMainFunc::~CIoCardMainFunc() {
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

int CIoCardMainFunc::Open(int creator, int firstInProcess) {
  if (!CCardMainFunc::Open(creator, firstInProcess)) return 0;
  if (creator && firstInProcess) SetChannelZeroDescriptors();
  return 1;
}

int CIoCardMainFunc::Close(int lastInSystem, int lastInProcess) { return CCardMainFunc::Close(lastInSystem, lastInProcess); }

int CIoCardMainFunc::ClearCardFrameBuffers() { return 1; }
