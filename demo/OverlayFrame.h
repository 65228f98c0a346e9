// The overlay frame as the demonstration program draws it, and the steps
// every drawing command shares: placing a picture, writing a frame to the
// card line by line, and handing the frame over to the card's owner.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cgdemo {

// 720 pixels by 576 lines of 32-bit 0xAARRGGBB words (bytes B, G, R, A).
constexpr int kFrameWidth = 720;
constexpr int kFrameHeight = 576;
constexpr size_t kFramePixels = static_cast<size_t>(kFrameWidth) * kFrameHeight;
constexpr size_t kFrameRowBytes = static_cast<size_t>(kFrameWidth) * sizeof(uint32_t);
constexpr size_t kFrameBytes = kFrameRowBytes * kFrameHeight;
static_assert(kFrameRowBytes == 2880, "an overlay row is 2,880 bytes");
static_assert(kFrameBytes == 1658880, "an overlay frame is 1,658,880 bytes");

// Fills the whole 720 x 576 frame from a top-down picture of nWidth x
// nHeight pixels: a smaller picture is centred on transparent black, a larger
// one cut to its top-left part; pixels are taken as they are, alpha included.
// Without a picture (null, or a size of 0 or less) the frame is all 0.
void CenterPictureInFrame(const uint32_t* pPicture, int nWidth, int nHeight, uint32_t* pFrame);

// Writes the frame with one CgSetRectangle(0, i, 720, 1) per line i; lines
// the card refuses (beyond its current video mode's height) are skipped.
// Returns the number of lines the card took.
int WriteFrameLines(uint32_t dwCardIndex, const uint32_t* pFrame);

// Copies a whole frame into the card's overlay buffer; false (and nothing
// written) when the buffer's address cannot be had.
bool CopyFrameToOverlay(uint32_t dwCardIndex, const uint32_t* pFrame);

// The clock and the sleep of the steps that wait, so that tests need not
// wait in real time.
class DemoTiming {
 public:
  virtual ~DemoTiming() = default;
  virtual int64_t NowMs() = 0;  // a steady clock
  virtual void SleepMs(int ms) = 0;
};
// The real clock and sleep.
DemoTiming& SystemTiming();

constexpr int kHandOverRetryMs = 5;
constexpr int kHandOverGiveUpMs = 2000;

// Hands the overlay frame over with CgUpdateOneFrame; while the card refuses,
// tries again every 5 ms, and gives up once 2 s have passed since the first
// try (an owner that has gone never takes the frame). True when a try
// succeeded; on failure a line goes to the debugger output.
bool HandOverWithRetry(uint32_t dwCardIndex, DemoTiming& timing = SystemTiming());

// The status-line text of a frame the card's owner did not take.
const char* HandOverFailedText();

}  // namespace cgdemo
