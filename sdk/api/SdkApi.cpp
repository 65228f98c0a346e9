/*
 * Builds and tears down the per-card dispatch objects: each constructor hands its two pointers to
 * its base and keeps them again under its own layer's types, while the critical sections are
 * initialized base first and deleted in the reverse order.
 */
#include "sdk/api/SdkApi.h"

#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

CSdkApi::CSdkApi(CCardMainFunc* mainFunc, CBoardSupport* boardSupport)
    : m_pMainFunc(mainFunc), m_pBoardSupport(boardSupport) {
  InitializeCriticalSection(&m_csApi);
  InitializeCriticalSection(&m_csReserved);
  InitializeCriticalSection(&m_csCg);
}

CSdkApi::~CSdkApi() {
  DeleteCriticalSection(&m_csCg);
  DeleteCriticalSection(&m_csReserved);
  DeleteCriticalSection(&m_csApi);
}

CIoCardSdkApi::CIoCardSdkApi(CIoCardMainFunc* mainFunc, CIoCardBoardSupport* boardSupport)
    : CSdkApi(mainFunc, boardSupport), m_pIoCardMainFunc(mainFunc), m_pIoCardBoardSupport(boardSupport) {
  InitializeCriticalSection(&m_csClock);
}

// Runs before the base destructor, so m_csClock goes first; no thread may still hold or wait for
// it.
CIoCardSdkApi::~CIoCardSdkApi() { DeleteCriticalSection(&m_csClock); }

CPlayCardSdkApi::CPlayCardSdkApi(CPlayCardMainFunc* mainFunc, CQm4400ruzioBoardSupport* boardSupport)
    : CIoCardSdkApi(mainFunc, boardSupport), m_pPlayCardMainFunc(mainFunc), m_pPlayCardBoardSupport(boardSupport) {}

CQm4400ruzplaySdkApi::CQm4400ruzplaySdkApi(CQm4400ruzplayMainFunc* mainFunc, CQm4400ruzplayBoardSupport* boardSupport)
    : CPlayCardSdkApi(mainFunc, boardSupport), m_pQmMainFunc(mainFunc), m_pQmBoardSupport(boardSupport) {}
