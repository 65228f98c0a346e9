// The card library calls of the caption demonstration program: the seven
// exports it uses, reached through one table so that the program's pixel
// work runs against a test double. The program's table holds the library's
// own exports, linked by name.
#pragma once

#include <cstdint>

struct CardOverlayApi {
  int (*GetTotalCardNumber)(int* pnCount);
  int (*OpenCard)(uint32_t dwOpenArgument, uint32_t dwCardIndex);
  int (*CloseCard)(uint32_t dwCardIndex);
  int (*CgGetBufferAddress)(void** ppBuffer, uint32_t dwCardIndex);
  int (*CgSetRectangle)(uint32_t dwX, uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight, const uint32_t* pSrc,
                        uint32_t dwCardIndex);
  int (*CgClearScreen)(uint32_t dwCardIndex);
  int (*CgUpdateOneFrame)(uint32_t dwCardIndex);
};

// The table in use: the library's exports unless a test installed its own.
const CardOverlayApi& CardApi();

namespace cgdemo::testing {
// Installs a test's table (null puts the library's exports back).
void SetCardApi(const CardOverlayApi* pApi);
}  // namespace cgdemo::testing
