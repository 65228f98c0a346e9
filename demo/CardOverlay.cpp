// The program's table of card calls: the library's own exports, linked by
// name, unless a test has installed a table of its own.
#include "demo/CardOverlay.h"

#include <atomic>

#include "sdk/api/Qm4400ruzplay.h"

namespace {

const CardOverlayApi kLibraryApi = {
    Norvane_Qm4400ruzplay_GetTotalCardNumber, Norvane_Qm4400ruzplay_OpenCard,
    Norvane_Qm4400ruzplay_CloseCard,          Norvane_Qm4400ruzplay_CgGetBufferAddress,
    Norvane_Qm4400ruzplay_CgSetRectangle,     Norvane_Qm4400ruzplay_CgClearScreen,
    Norvane_Qm4400ruzplay_CgUpdateOneFrame,
};

std::atomic<const CardOverlayApi*> g_pApi{&kLibraryApi};

}  // namespace

const CardOverlayApi& CardApi() { return *g_pApi.load(std::memory_order_acquire); }

namespace cgdemo::testing {

void SetCardApi(const CardOverlayApi* pApi) {
  g_pApi.store(pApi ? pApi : &kLibraryApi, std::memory_order_release);
}

}  // namespace cgdemo::testing
