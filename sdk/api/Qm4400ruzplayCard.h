// This card's card object: builds every part of the card, runs the open and
// close protocol and deletes the parts at close.
#pragma once

#include "sdk/api/BaseCard.h"

class CGlobalVars;
class CQm4400ruzplayPciBridge;
class CQm4400ruzplayFpga;
class CQm4400ruzioIicMaster;
class CQm1600ioNvRam;
class CQm1600ioFpgaConfig;
class CDmaManager;
class CQm4400ruzplaySdkApi;
class CQm4400ruzplayBoardSupport;
class CQm4400ruzplayMainFunc;

class CQm4400ruzplayCard : public CPlayCard {
 public:
  static constexpr DWORD kBoardId = 0x5100;

  explicit CQm4400ruzplayCard(int cardIndex);
  ~CQm4400ruzplayCard() override;

  // Builds the parts and opens the card. A card that this process holds open
  // already is not opened a second time (0).
  int OpenCard(DWORD openArgument);
  // Closes the card and deletes its parts; 0 when a step of the close failed
  // (what the process held is given back all the same).
  int CloseCard();

  CQm4400ruzplaySdkApi* GetSdkApi() const { return m_pSdkApi; }

  CGlobalVars* m_pGlobalVars;
  CQm4400ruzplayPciBridge* m_pBridge;
  CQm4400ruzplayFpga* m_pFpga;
  CQm4400ruzioIicMaster* m_pIicMaster;
  CQm1600ioNvRam* m_pNvRam;
  CQm1600ioFpgaConfig* m_pFpgaConfig;
  void* m_pReserved;
  CDmaManager* m_pDmaManager;
  CQm4400ruzplaySdkApi* m_pSdkApi;
  CQm4400ruzplayBoardSupport* m_pCardBoardSupport;
  CQm4400ruzplayMainFunc* m_pMainFunc;

 private:
  int BuildParts();
  void DeleteParts();
};
