// The per-card dispatch classes: the only way from the exported functions into
// a card. Each layer parallels the engine's and board support's layers.
#pragma once

#include "platform/win/Kernel.h"

class CCardMainFunc;
class CIoCardMainFunc;
class CPlayCardMainFunc;
class CQm4400ruzplayMainFunc;
class CBoardSupport;
class CIoCardBoardSupport;
class CQm4400ruzioBoardSupport;
class CQm4400ruzplayBoardSupport;

class CSdkApi {
 public:
  CSdkApi(CCardMainFunc* mainFunc, CBoardSupport* boardSupport);
  virtual ~CSdkApi();
  CSdkApi(const CSdkApi&) = delete;
  CSdkApi& operator=(const CSdkApi&) = delete;

  CCardMainFunc* m_pMainFunc;
  CBoardSupport* m_pBoardSupport;
  CRITICAL_SECTION m_csApi;
  CRITICAL_SECTION m_csReserved;
  CRITICAL_SECTION m_csCg;
};

class CIoCardSdkApi : public CSdkApi {
 public:
  CIoCardSdkApi(CIoCardMainFunc* mainFunc, CIoCardBoardSupport* boardSupport);
  ~CIoCardSdkApi() override;

  CIoCardMainFunc* m_pIoCardMainFunc;
  CIoCardBoardSupport* m_pIoCardBoardSupport;
  CRITICAL_SECTION m_csClock;
};

class CPlayCardSdkApi : public CIoCardSdkApi {
 public:
  CPlayCardSdkApi(CPlayCardMainFunc* mainFunc, CQm4400ruzioBoardSupport* boardSupport);

  CPlayCardMainFunc* m_pPlayCardMainFunc;
  CQm4400ruzioBoardSupport* m_pPlayCardBoardSupport;
};

class CQm4400ruzplaySdkApi : public CPlayCardSdkApi {
 public:
  CQm4400ruzplaySdkApi(CQm4400ruzplayMainFunc* mainFunc, CQm4400ruzplayBoardSupport* boardSupport);

  CQm4400ruzplayMainFunc* m_pQmMainFunc;
  CQm4400ruzplayBoardSupport* m_pQmBoardSupport;
};
