// The exported functions of the card library.
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"

extern "C" {

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t openArgument, uint32_t cardIndex) {
  return qm::api::OpenCard(openArgument, cardIndex);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t cardIndex) { return qm::api::CloseCard(cardIndex); }

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* count) {
  return qm::api::GetTotalCardNumber(count);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* version) {
  return qm::api::GetSdkVersion(version);
}

}  // extern "C"

// Every other exported function follows the card-index frame.
#include "sdk/api/ExportFunctions.inl"
