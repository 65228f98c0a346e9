// This card's engine: the play-card engine with the transport-stream side.
#pragma once

#include "sdk/engine/PlayCardMainFunc.h"

class CQm4400ruzplayBoardSupport;

class CQm4400ruzplayMainFunc : public CPlayCardMainFunc {
 public:
  CQm4400ruzplayMainFunc(int cardIndex, CQm4400ruzplayBoardSupport* boardSupport, CDmaManager* dmaManager);

  CQm4400ruzplayBoardSupport* m_pCardBoardSupport;
};
