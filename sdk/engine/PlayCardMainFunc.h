// The play-card layer of the engine: pools, queues, threads, overlay,
// playback and preview state.
#pragma once

#include "sdk/engine/IoCardMainFunc.h"

class CQm4400ruzioBoardSupport;

class CPlayCardMainFunc : public CIoCardMainFunc {
 public:
  CPlayCardMainFunc(int cardIndex, CQm4400ruzioBoardSupport* boardSupport, CDmaManager* dmaManager);

  int m_nCardIndex;
  CQm4400ruzioBoardSupport* m_pPlayBoardSupport;
};
