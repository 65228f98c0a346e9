// The exported functions of the card library.
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"

extern "C" {

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t openArgument, uint32_t cardIndex) {
  return qmapi::OpenCard(openArgument, cardIndex);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t cardIndex) { return qmapi::CloseCard(cardIndex); }

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* count) {
  return qmapi::GetTotalCardNumber(count);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* version) {
  return qmapi::GetSdkVersion(version);
}

}  // extern "C"
