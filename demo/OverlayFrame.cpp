/*
 * Prepares overlay frames and passes them to the card. CenterPictureInFrame fills a frame in
 * memory, and WriteFrameLines or CopyFrameToOverlay moves it to the card, by lines or as one
 * block. Neither of these hands it over; HandOverWithRetry does that, blocking its thread while it
 * waits. Its clock and sleep come through DemoTiming.
 */
#include "demo/OverlayFrame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "demo/CardOverlay.h"
#include "platform/win/Kernel.h"

namespace cgdemo {

void CenterPictureInFrame(const uint32_t* pPicture, int nWidth, int nHeight, uint32_t* pFrame) {
  if (!pFrame) return;
  std::memset(pFrame, 0, kFrameBytes);
  if (!pPicture || nWidth <= 0 || nHeight <= 0) return;
  // A 360 x 288 picture gets left 180 and top 144; one of 800 x 600 gets 0 and 0, with 720 columns
  // and 576 lines copied.
  const int left = nWidth < kFrameWidth ? (kFrameWidth - nWidth) / 2 : 0;
  const int top = nHeight < kFrameHeight ? (kFrameHeight - nHeight) / 2 : 0;
  const int columns = nWidth < kFrameWidth ? nWidth : kFrameWidth;
  const int lines = nHeight < kFrameHeight ? nHeight : kFrameHeight;
  for (int r = 0; r < lines; ++r) {
    // The source advances by the full nWidth even when columns is smaller, or a cut picture would
    // come out slanted.
    std::memcpy(pFrame + static_cast<size_t>(top + r) * kFrameWidth + left,
                pPicture + static_cast<size_t>(r) * static_cast<size_t>(nWidth),
                static_cast<size_t>(columns) * sizeof(uint32_t));
  }
}

int WriteFrameLines(uint32_t dwCardIndex, const uint32_t* pFrame) {
  if (!pFrame) return 0;
  const CardOverlayApi& api = CardApi();
  int taken = 0;
  for (int i = 0; i < kFrameHeight; ++i) {
    // A refused line does not end the loop, so the count may have gaps behind it.
    if (api.CgSetRectangle(0, static_cast<uint32_t>(i), kFrameWidth, 1, pFrame + static_cast<size_t>(i) * kFrameWidth,
                           dwCardIndex))
      ++taken;
  }
  return taken;
}

bool CopyFrameToOverlay(uint32_t dwCardIndex, const uint32_t* pFrame) {
  if (!pFrame) return false;
  void* pOverlay = nullptr;
  if (!CardApi().CgGetBufferAddress(&pOverlay, dwCardIndex) || !pOverlay) return false;
  std::memcpy(pOverlay, pFrame, kFrameBytes);
  return true;
}

namespace {

class SteadyTiming final : public DemoTiming {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
DemoTiming& SystemTiming() {
  static SteadyTiming timing;
  return timing;
}

bool HandOverWithRetry(uint32_t dwCardIndex, DemoTiming& timing) {
  const CardOverlayApi& api = CardApi();
  const int64_t start = timing.NowMs();
  while (!api.CgUpdateOneFrame(dwCardIndex)) {
    // The time is checked only after a refusal, so there is at least one try, and a late success
    // still counts. With instant calls and exact sleeps, tries at 0, 5, ... 2000 ms make 401.
    if (timing.NowMs() - start >= kHandOverGiveUpMs) {
      char text[128];
      std::snprintf(text, sizeof(text), "CgDemoQm4400ruz: card %u did not take the overlay frame within %d ms\n",
                    dwCardIndex, kHandOverGiveUpMs);
      OutputDebugString(text);
      return false;
    }
    timing.SleepMs(kHandOverRetryMs);
  }
  return true;
}

const char* HandOverFailedText() { return "The card did not take the frame: its owner does not answer."; }

}  // namespace cgdemo
