#include "sdk/api/CardTable.h"

#include <new>

#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/hardware/PciBridge.h"

namespace qm::api {
namespace {

CQm4400ruzplayCard* g_pCards[kMaxCards];

void LogRefused(const wchar_t* operation, unsigned int cardIndex) {
  CString text;
  text.Format(L"%s: card index %u refused", operation, cardIndex);
  g_LogFile.Write(text.GetString());
}

}  // namespace

int OpenCard(unsigned int openArgument, unsigned int cardIndex) {
  if (cardIndex >= kMaxCards) {
    LogRefused(L"OpenCard", cardIndex);
    return 0;
  }
  if (!g_pCards[cardIndex]) {
    g_pCards[cardIndex] = new (std::nothrow) CQm4400ruzplayCard(static_cast<int>(cardIndex));
    if (!g_pCards[cardIndex]) return 0;
  }
  return g_pCards[cardIndex]->OpenCard(openArgument);
}

int CloseCard(unsigned int cardIndex) {
  if (cardIndex >= kMaxCards || !g_pCards[cardIndex]) {
    LogRefused(L"CloseCard", cardIndex);
    return 0;
  }
  CQm4400ruzplayCard* card = g_pCards[cardIndex];
  int result = card->CloseCard();
  delete card;
  g_pCards[cardIndex] = nullptr;
  return result;
}

int GetTotalCardNumber(int* count) {
  CQm4400ruzplayPciBridge bridge;
  return bridge.GetDeviceCount(count);
}

int GetSdkVersion(unsigned int* version) { return GetSdkVersionValue(version); }

CQm4400ruzplayCard* FindCard(unsigned int cardIndex) { return cardIndex < kMaxCards ? g_pCards[cardIndex] : nullptr; }

CQm4400ruzplaySdkApi* FindCardApi(unsigned int cardIndex) {
  CQm4400ruzplayCard* card = FindCard(cardIndex);
  return card ? card->GetSdkApi() : nullptr;
}

}  // namespace qm::api
