#include "sdk/engine/PlayCardMainFunc.h"

#include "sdk/hardware/Qm4400ruzioboardsupport.h"

CPlayCardMainFunc::CPlayCardMainFunc(int cardIndex, CQm4400ruzioBoardSupport* boardSupport, CDmaManager* dmaManager)
    : CIoCardMainFunc(boardSupport, dmaManager), m_nCardIndex(cardIndex), m_pPlayBoardSupport(boardSupport) {}
