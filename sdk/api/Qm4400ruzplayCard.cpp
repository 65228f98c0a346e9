/*
 * Builds the object graph behind one playback card, opens the card on it and tears it down again.
 * OpenCard first clears any leftovers, then builds the parts and passes the main function, board
 * support and DMA manager to the inherited Open. The member pointers are the shared record of what
 * exists: null means not built, so the same teardown serves a half-finished build, a close and
 * destruction.
 */
#include "sdk/api/Qm4400ruzplayCard.h"

#include <new>

#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/SdkApi.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

CQm4400ruzplayCard::CQm4400ruzplayCard(int cardIndex)
    : CPlayCard(cardIndex),
      m_pGlobalVars(nullptr),
      m_pBridge(nullptr),
      m_pFpga(nullptr),
      m_pIicMaster(nullptr),
      m_pNvRam(nullptr),
      m_pFpgaConfig(nullptr),
      m_pReserved(nullptr),
      m_pDmaManager(nullptr),
      m_pSdkApi(nullptr),
      m_pCardBoardSupport(nullptr),
      m_pMainFunc(nullptr) {}

CQm4400ruzplayCard::~CQm4400ruzplayCard() { DeleteParts(); }

// Returns 1 when all parts exist, 0 otherwise. On failure the parts made so far stay in their
// members, and the caller must run DeleteParts.
int CQm4400ruzplayCard::BuildParts() {
  try {
    m_pGlobalVars = new CGlobalVars(m_nCardIndex);
    m_pGlobalVars->m_strNamePrefix = m_strNamePrefix;
    m_pGlobalVars->CreateMutexes();
    if (!m_pGlobalVars->HasMutexes()) {
      CString text;
      text.Format(L"OpenCard card %d: the card's named mutexes cannot be made", m_nCardIndex);
      g_LogFile.Write(text.GetString());
      return 0;
    }
    // The order follows the constructor arguments: the bridge comes before the FPGA, the FPGA
    // before the IIC master, and that before the NVRAM. Moving a line up would hand a null pointer
    // to a constructor.
    m_pBridge = new CQm4400ruzplayPciBridge();
    m_pFpga = new CQm4400ruzplayFpga(m_pBridge, m_pGlobalVars);
    m_pIicMaster = new CQm4400ruzioIicMaster(m_pFpga, m_pGlobalVars);
    m_pNvRam = new CQm1600ioNvRam(m_pIicMaster);
    m_pFpgaConfig = new CQm1600ioFpgaConfig(m_nCardIndex, m_pBridge);
    m_pReserved = nullptr;
    m_pDmaManager = new CDmaManager(m_pBridge);
    m_pCardBoardSupport = new CQm4400ruzplayBoardSupport(m_nCardIndex, m_pBridge, m_pFpga, m_pIicMaster, m_pGlobalVars,
                                                         m_pNvRam, m_pFpgaConfig, nullptr, m_pDmaManager);
    m_pMainFunc = new CQm4400ruzplayMainFunc(m_nCardIndex, m_pCardBoardSupport, m_pDmaManager);
    m_pMainFunc->m_strNamePrefix = m_strNamePrefix;
    m_pMainFunc->m_bAudioResample = 0;
    m_pMainFunc->SetChannelZeroDescriptors();
    m_pSdkApi = new CQm4400ruzplaySdkApi(m_pMainFunc, m_pCardBoardSupport);
  } catch (const std::bad_alloc&) {
    CString text;
    text.Format(L"OpenCard card %d: out of memory while building the card", m_nCardIndex);
    g_LogFile.Write(text.GetString());
    return 0;
  }
  return 1;
}

void CQm4400ruzplayCard::DeleteParts() {
  if (m_pGlobalVars) m_pGlobalVars->CloseMutexes();
  delete m_pGlobalVars;
  m_pGlobalVars = nullptr;
  delete m_pBridge;
  m_pBridge = nullptr;
  delete m_pFpga;
  m_pFpga = nullptr;
  delete m_pIicMaster;
  m_pIicMaster = nullptr;
  delete m_pNvRam;
  m_pNvRam = nullptr;
  delete m_pFpgaConfig;
  m_pFpgaConfig = nullptr;
  delete m_pDmaManager;
  m_pDmaManager = nullptr;
  delete m_pCardBoardSupport;
  m_pCardBoardSupport = nullptr;
  // This pointer and m_pEngine are not deleted here, only cleared along with the parts, so that
  // neither outlives a teardown.
  m_pBoardSupport = nullptr;
  delete m_pSdkApi;
  m_pSdkApi = nullptr;
  delete m_pMainFunc;
  m_pMainFunc = nullptr;
  m_pEngine = nullptr;
}

int CQm4400ruzplayCard::OpenCard(DWORD openArgument) {
  // This test must precede DeleteParts, which would otherwise destroy the parts of a card still in
  // use.
  if (m_nProcessCount > 0) {
    CString text;
    text.Format(L"OpenCard card %d: the card is open in this process already", m_nCardIndex);
    g_LogFile.Write(text.GetString());
    return 0;
  }
  DeleteParts();  // what a failed open left
  m_strNamePrefix = QM_CARD_NAME_PREFIX;
  if (!BuildParts()) {
    DeleteParts();
    return 0;
  }
  // If Open fails, the parts stay allocated until the next OpenCard, CloseCard or the destructor.
  return Open(kBoardId, openArgument, m_pMainFunc, m_pCardBoardSupport, m_pDmaManager);
}

int CQm4400ruzplayCard::CloseCard() {
  // Close runs while the parts still exist; they are deleted whatever it returns.
  int result = CBaseCard::Close();
  DeleteParts();
  return result;
}
