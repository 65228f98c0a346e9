#include "sdk/engine/Qm4400ruzplayMainFunc.h"

#include "sdk/hardware/Qm4400ruzioboardsupport.h"

CQm4400ruzplayMainFunc::CQm4400ruzplayMainFunc(int cardIndex, CQm4400ruzplayBoardSupport* boardSupport,
                                               CDmaManager* dmaManager)
    : CPlayCardMainFunc(cardIndex, boardSupport, dmaManager), m_pCardBoardSupport(boardSupport) {}
