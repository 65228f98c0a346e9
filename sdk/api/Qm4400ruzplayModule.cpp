// The exported functions of the card library.
#include <climits>

#include "platform/dshow/ff/TsFeed.h"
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

// ---- the engine feed of the outside filters ----
//
// "TS Source" reads the packets waiting for its card from the card's
// transport-stream capture, through the same calls an application makes.
namespace {

int TsFeedFillCount(int card, int* packets) {
  if (!packets) return -1;
  *packets = 0;
  uint32_t count = 0;
  if (card < 0 || Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&count, static_cast<uint32_t>(card)) != 1)
    return -1;
  *packets = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  return 0;
}

int TsFeedRead(int card, void* dst, int packets) {
  if (packets == 0) return 0;
  if (card < 0 || !dst || packets < 0) return -1;
  return Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(static_cast<unsigned char*>(dst),
                                                               static_cast<uint32_t>(packets),
                                                               static_cast<uint32_t>(card)) == 1
             ? packets
             : -1;
}

const qmdshow::TsFeed kTsFeed{&TsFeedFillCount, &TsFeedRead};
const bool g_tsFeedInstalled = [] {
  qmdshow::SetTsFeed(&kTsFeed);
  return true;
}();

}  // namespace
