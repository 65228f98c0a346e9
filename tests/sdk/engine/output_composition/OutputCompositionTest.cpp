// The composition of one output picture over small frames: the overlay
// modes, the media DVE copy and resize, an empty source window, the fitted
// window, the mosaic, the overlay blend, the recorder feed before and after
// the overlay, the card's size and the frames' bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/engine/OutputComposition.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

// The small frame keeps the expected values easy to work out: a line is 32 pixels or 64 bytes, a
// frame 2048 bytes. The width is even, so a line holds 16 whole pixel pairs, which the window
// checks below step through.
constexpr int W = 32;
constexpr int H = 32;
constexpr DWORD kFrameBytes = W * H * 2;

// A 4:2:2 pixel pair: Y0 Cb Y1 Cr.
constexpr uint32_t Pair(uint8_t y, uint8_t cb, uint8_t cr) {
  // One luma value serves both pixels of the pair. The chroma bytes are widened to uint32_t before
  // the shift, because 0xF0 << 24 would not fit the int they would otherwise be promoted to.
  // Pair(0x50, 0x5A, 0xF0) gives 0xF0505A50, which lies in memory as 50 5A 50 F0 on a
  // little-endian machine.
  return static_cast<uint32_t>(y) | (uint32_t{cb} << 8) | (uint32_t{y} << 16) | (uint32_t{cr} << 24);
}
// The same layout as Pair: luma 0x10 with both chroma bytes at 0x80, so it equals Pair(0x10, 0x80,
// 0x80).
constexpr uint32_t kBlack = 0x80108010u;
constexpr uint32_t kMediaColour = Pair(0x50, 0x5A, 0xF0);
constexpr uint32_t kCapturedColour = Pair(0x91, 0x36, 0x22);
constexpr uint32_t kBackgroundColour = Pair(0x29, 0xF0, 0x6E);

// Memory from std::aligned_alloc must go back through std::free. The default deleter of
// unique_ptr<uint8_t[]> would call delete[] on it, which is undefined.
struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], AlignedFree>;

// The size is rounded up to a multiple of the 32-byte alignment, as aligned_alloc expects: 450
// bytes become 480. The fill covers the whole 4-byte words of the requested size and leaves the
// padding after them unset, so a test must not compare bytes past that size.
Buffer NewFrame(size_t bytes, uint32_t fill = 0) {
  Buffer b(static_cast<uint8_t*>(std::aligned_alloc(32, (bytes + 31) / 32 * 32)));
  auto* w = reinterpret_cast<uint32_t*>(b.get());
  for (size_t i = 0; i < bytes / 4; ++i) w[i] = fill;
  return b;
}

// Every pixel pair different.
void FillPattern(uint8_t* frame, int width, int height, unsigned seed) {
  // The values run from 16 to 235. The step of 7 alone would repeat after 220 bytes; the term i /
  // 97 moves the sequence on by one after each 97 bytes and breaks that period. The seed shifts
  // the start: byte 0 is 16 for seed 0 and 16 + 93 = 109 for seed 3.
  for (int i = 0; i < width * height * 2; ++i) frame[i] = static_cast<uint8_t>(16 + (i * 7 + seed * 31 + i / 97) % 220);
}

// An odd x is rounded down to the first pixel of its pair, since the chroma is shared by the two.
// With a width of 32, x = 5 and y = 1 read at byte (32 + 4) * 2 = 72. The lines are taken as
// packed, with no gap between them.
uint32_t PairAt(const uint8_t* frame, int width, int x, int y) {
  uint32_t v;
  memcpy(&v, frame + (static_cast<size_t>(y) * width + (x & ~1)) * 2, 4);
  return v;
}

// What RecordHook saw: a snapshot of the frame from its last call, and the number of calls since
// the object was last reset.
struct Recorded {
  std::vector<uint8_t> frame;
  int calls = 0;
};

// The context is the pointer stored in in.pRecordContext, so it must point at a Recorded that
// outlives the composition. The bytes are copied because the overlay may still be blended into the
// picture after this call. A full 32 x 32 frame is taken whatever the output size, so a test with
// a smaller output has to cut the copy.
void RecordHook(void* context, BYTE* output) {
  auto* r = static_cast<Recorded*>(context);
  r->frame.assign(output, output + kFrameBytes);
  ++r->calls;
}

// Starts each test from one working setting: the media stream plays over the whole output in mode
// 1, with DVE, overlay, mosaic, fitting and recorder off. Tests change fields of in, call Compose
// and examine O and result. The Buffers own the frames, while in and work hold plain pointers into
// them, so a Buffer must not be replaced without setting its pointer again. GoogleTest builds a
// new fixture for each test, so changes do not carry over.
class OutputCompositionTest : public ::testing::Test {
 protected:
  // O, A and the three scratch frames get different fills, so leftovers showing through in a
  // picture can be told apart and are neither black nor a stream's colour. Scratch A has twice the
  // bytes of a frame. The overlay takes 4 bytes a pixel and starts at zero, which means alpha 0
  // throughout.
  OutputCompositionTest()
      : O(NewFrame(kFrameBytes, 0x11111111)),
        A(NewFrame(2 * kFrameBytes, 0x22222222)),
        mediaScratch(NewFrame(kFrameBytes, 0x33333333)),
        fittedScratch(NewFrame(kFrameBytes, 0x44444444)),
        cardScratch(NewFrame(kFrameBytes, 0x55555555)),
        capturedCopy(NewFrame(kFrameBytes)),
        media(NewFrame(kFrameBytes, kMediaColour)),
        captured(NewFrame(kFrameBytes, kCapturedColour)),
        background(NewFrame(kFrameBytes, kBackgroundColour)),
        overlay(NewFrame(W * H * 4)) {
    // The last value is the capacity in bytes that pictures are measured against; a picture of 64
    // x 32 needs 4096 and is refused.
    work = {O.get(), A.get(), mediaScratch.get(), fittedScratch.get(), cardScratch.get(), capturedCopy.get(),
            kFrameBytes};
    // Zeroing first turns off the switches not set below and leaves the mosaic and recorder
    // pointers null. It has to come before the assignments or it would wipe them.
    memset(&in, 0, sizeof in);
    in.nOutputWidth = in.nInputWidth = in.nPreviewWidth = in.nMediaWidth = W;
    in.nOutputHeight = in.nInputHeight = in.nPreviewHeight = in.nMediaHeight = H;
    in.pCaptured = captured.get();
    in.pMedia = media.get();
    in.pOverlay = overlay.get();
    in.pBackground = background.get();
    in.bMediaPlayback = 1;
    // The composition can write through this pointer: an all-zero window is replaced by the whole
    // picture. A test that composes more than once has to set source again if it wants the empty
    // window back.
    in.pMediaDveSource = &source;
    in.rcMediaDveDest = Whole();
    in.rcCapturedDveDest = Whole();
    in.rcFitted = Whole();
    in.nOverlayMode = 1;
  }

  static MediaFrameRect Whole() { return MediaFrameRect{0, 0, W, H}; }

  // Returns 1 when a picture was composed and 0 when the setting was refused. The result object is
  // reused between calls, so a test that needs proof that the last call set a field must clear
  // that field first.
  int Compose() { return ComposeOutputPicture(in, work, &result); }

  // Pixel pairs of O in a window that all hold one value.
  bool WindowHolds(const MediaFrameRect& r, uint32_t value) const {
    // Right and bottom are exclusive. The left edge should be even: the step is one pair, and
    // PairAt would round an odd column down to a pixel outside the window. An empty window counts
    // as holding the value.
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; x += 2)
        if (PairAt(O.get(), W, x, y) != value) return false;
    return true;
  }
  // Pairs of O outside a window that all hold one value.
  bool OutsideHolds(const MediaFrameRect& r, uint32_t value) const {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; x += 2) {
        // A pair belongs to the window if its first pixel does, so this too is exact for even
        // edges only. For a window that covers the whole frame nothing lies outside and the check
        // passes with any value.
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (!inside && PairAt(O.get(), W, x, y) != value) return false;
      }
    return true;
  }
  std::vector<uint8_t> Output() const { return std::vector<uint8_t>(O.get(), O.get() + kFrameBytes); }

  Buffer O, A, mediaScratch, fittedScratch, cardScratch, capturedCopy;
  Buffer media, captured, background, overlay;
  MediaFrameRect source{0, 0, 0, 0};
  OutputCompositionWork work;
  OutputCompositionInput in;
  OutputCompositionResult result{};
};

TEST_F(OutputCompositionTest, TheMediaPictureFillsTheOutputByDefault) {
  ASSERT_EQ(Compose(), 1);
  EXPECT_EQ(Output(), std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
  // With the card at the output's size no second picture is made: the result points at O itself.
  // TheCardGetsTheOutputAtItsOwnSize covers the other branch.
  EXPECT_EQ(result.pCardPicture, O.get());
  EXPECT_EQ(result.nCardWidth, W);
  EXPECT_EQ(result.nCardHeight, H);
  EXPECT_EQ(result.bOverlayBlended, 0);
}

TEST_F(OutputCompositionTest, OverlayModesPlaceTheStreams) {
  const MediaFrameRect corner{8, 8, 24, 24};
  // The field window is where the inside colour is looked for and need not be where the captured
  // stream was sent. In mode 1 the stream is aimed at the corner, but the media colour is expected
  // everywhere. Where window is the whole frame, the outside colour has nothing to be compared
  // with.
  const struct {
    const char* what;
    int mode;
    int capturedDve;
    MediaFrameRect capturedDest;
    MediaFrameRect window;  // where `inside` is expected
    uint32_t inside;
    uint32_t outside;
  } cases[] = {
      // Mode 0: the background, with both streams playing.
      {"mode 0", 0, 0, Whole(), Whole(), kBackgroundColour, kBackgroundColour},
      // Mode 1: the full-size media picture hides the captured stream.
      {"mode 1", 1, 1, corner, Whole(), kMediaColour, kMediaColour},
      // Mode 2: the captured stream's window over the media picture.
      {"mode 2 window", 2, 1, corner, corner, kCapturedColour, kMediaColour},
      // Mode 2, full-size captured window: the media picture is not drawn.
      {"mode 2 whole", 2, 1, Whole(), Whole(), kCapturedColour, kCapturedColour},
      // Modes 3 and 4 draw no stream either.
      {"mode 4", 4, 0, Whole(), Whole(), kBackgroundColour, kBackgroundColour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in.nOverlayMode = c.mode;
    // Both streams play in all the cases, so a stream missing from the picture is missing because
    // of the mode or because another one covers it.
    in.bCapturedStreamPlayback = 1;
    in.bCapturedDve = c.capturedDve;
    in.bMediaDve = 1;  // D whole: the media picture still covers the output
    // Cleared for each case, since the composition before it has filled the empty window in with
    // the whole picture.
    source = {0, 0, 0, 0};
    in.rcCapturedDveDest = c.capturedDest;
    ASSERT_EQ(Compose(), 1);
    EXPECT_TRUE(WindowHolds(c.window, c.inside));
    EXPECT_TRUE(OutsideHolds(c.window, c.outside));
  }
}

TEST_F(OutputCompositionTest, MediaDveCopiesAWindowOfTheSameSizeAndResizesAnother) {
  FillPattern(media.get(), W, H, 3);
  in.bMediaDve = 1;
  // Equal sizes: a plain copy of window S at D; the rest is the background.
  source = {4, 2, 12, 10};
  // Both windows are 8 x 8, so the pair at (4, 2) of the media picture must arrive at (16, 20).
  // The pattern makes a shift by one pair or one line visible, which a solid colour would hide.
  in.rcMediaDveDest = {16, 20, 24, 28};
  ASSERT_EQ(Compose(), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; x += 2)
      ASSERT_EQ(PairAt(O.get(), W, 16 + x, 20 + y), PairAt(media.get(), W, 4 + x, 2 + y)) << x << "," << y;
  EXPECT_TRUE(OutsideHolds(in.rcMediaDveDest, kBackgroundColour));

  // Another size: the window resized to D (a solid picture stays solid).
  FillPattern(media.get(), W, H, 0);
  auto* words = reinterpret_cast<uint32_t*>(media.get());
  // The frame has 32 * 32 / 2 = 512 pairs. With one colour throughout, the reduction from 32 x 32
  // to 16 x 16 must give that colour whatever filter the resize applies.
  for (int i = 0; i < W * H / 2; ++i) words[i] = kMediaColour;
  source = {0, 0, W, H};
  in.rcMediaDveDest = {0, 0, 16, 16};
  ASSERT_EQ(Compose(), 1);
  EXPECT_TRUE(WindowHolds(in.rcMediaDveDest, kMediaColour));
  EXPECT_TRUE(OutsideHolds(in.rcMediaDveDest, kBackgroundColour));
}

TEST_F(OutputCompositionTest, AnEmptySourceWindowBecomesTheWholePicture) {
  FillPattern(media.get(), W, H, 9);
  in.bMediaDve = 1;
  source = {0, 0, 0, 0};
  ASSERT_EQ(Compose(), 1);
  // The window is filled in inside the caller's own rectangle, not in a private copy, so source
  // now reads 0, 0, 32, 32.
  EXPECT_EQ(source.left, 0);
  EXPECT_EQ(source.top, 0);
  EXPECT_EQ(source.right, W);
  EXPECT_EQ(source.bottom, H);
  EXPECT_EQ(Output(), std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
}

TEST_F(OutputCompositionTest, TheFittedWindowShowsItsHeightLessTwelveLinesFromItsTopLine) {
  in.bWindowRatioAutoAdjust = 1;
  in.rcFitted = {0, 4, W, 24};  // 20 lines: 8 shown, lines 4 to 11
  ASSERT_EQ(Compose(), 1);
  const MediaFrameRect shown{0, 4, W, 12};
  EXPECT_TRUE(WindowHolds(shown, kMediaColour));
  // The lines around the fitted picture are black and not the background picture, unlike those
  // around a DVE window.
  EXPECT_TRUE(OutsideHolds(shown, kBlack));
  // The whole output as the fitted window: no fitting.
  in.rcFitted = Whole();
  ASSERT_EQ(Compose(), 1);
  EXPECT_TRUE(WindowHolds(Whole(), kMediaColour));
}

TEST_F(OutputCompositionTest, TheMosaicPixelatesTheHeldMediaFrameInPlace) {
  FillPattern(media.get(), W, H, 5);
  std::vector<uint8_t> expected(media.get(), media.get() + kFrameBytes);
  const MosaicRectangle mosaic[] = {{4, 19, 8, 23, 4, 4}};
  // The expected bytes come from the same imaging operation run on a copy. The test therefore
  // covers where and when the composition applies the mosaic, not how the pixelation itself is
  // calculated.
  ASSERT_EQ(CVideoImageOps().DrawMosaicRects(expected.data(), W * 2, mosaic, 1, W, H), 1);
  in.pMosaic = mosaic;
  in.nMosaicCount = 1;
  ASSERT_EQ(Compose(), 1);
  EXPECT_EQ(Output(), expected);
  // The media frame itself has changed, not just the output. A caller that composes the same frame
  // again starts from the pixelated picture.
  EXPECT_EQ(std::vector<uint8_t>(media.get(), media.get() + kFrameBytes), expected);
}

// An area of one pixel (taken by MediaSetMosaicRectangles at cells of 1)
// pixelates nothing and leaves the areas after it drawn.
TEST_F(OutputCompositionTest, AOnePixelMosaicAreaDoesNotStopTheAreasAfterIt) {
  FillPattern(media.get(), W, H, 6);
  std::vector<uint8_t> expected(media.get(), media.get() + kFrameBytes);
  const MosaicRectangle second[] = {{4, 19, 8, 23, 4, 4}};
  ASSERT_EQ(CVideoImageOps().DrawMosaicRects(expected.data(), W * 2, second, 1, W, H), 1);
  // Proves that the second area alters the picture; otherwise the comparison below would also pass
  // with no mosaic drawn at all.
  ASSERT_NE(expected, std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
  // The numbers 2, 2, 4, 4 describe one pixel if they are read as first and last column, then
  // first and last line, both ends included. Read the same way, 4, 19, 8, 23 is an area of 16 x
  // 16.
  const MosaicRectangle mosaic[] = {{2, 2, 4, 4, 1, 1}, {4, 19, 8, 23, 4, 4}};
  in.pMosaic = mosaic;
  in.nMosaicCount = 2;
  ASSERT_EQ(Compose(), 1);
  EXPECT_EQ(Output(), expected);
}

// An overlay: the left 8 columns opaque red, a band of alpha 128 below, the
// rest transparent.
void DrawOverlay(uint8_t* overlay) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = overlay + (y * W + x) * 4;
      if (x < 8) {
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
      } else if (y >= 16 && y < 24) {
        p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
      } else {
        p[0] = p[1] = p[2] = p[3] = 0;
      }
    }
}

TEST_F(OutputCompositionTest, TheOverlayIsBlendedOverTheComposedPicture) {
  FillPattern(media.get(), W, H, 7);
  DrawOverlay(overlay.get());
  std::vector<uint8_t> expected(media.get(), media.get() + kFrameBytes);
  BlendOverArgs blend{overlay.get(), W, H, W * 4, 0, 0, W, H, expected.data(), W * 2, W, H, 0, 0};
  ASSERT_EQ(CVideoImageOps().BlendArgbOver422(blend), 1);
  in.bOverlayEnabled = 1;
  ASSERT_EQ(Compose(), 1);
  EXPECT_EQ(Output(), expected);
  EXPECT_EQ(result.bOverlayBlended, 1);
  // Untouched where the alpha is 0.
  EXPECT_EQ(PairAt(O.get(), W, 16, 2), PairAt(media.get(), W, 16, 2));
  // Guards against an overlay that has no effect, with which the comparisons above would prove
  // nothing.
  EXPECT_NE(Output(), std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
}

// Where the copy thread found the rows that hold alpha, the blend reads only
// those rows and gives the bytes of the whole blend; rows given for another
// picture size are not trusted, and an overlay without alpha leaves the
// picture as it is while counting as blended.
TEST_F(OutputCompositionTest, TheOverlaysRowsWithAlphaGiveTheBytesOfTheWholeBlend) {
  FillPattern(media.get(), W, H, 11);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = overlay.get() + (y * W + x) * 4;
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x + y);
      p[3] = y >= 9 && y < 20 && x >= 16 && x < 40 ? static_cast<uint8_t>(40 + 7 * x) : 0;
    }
  std::vector<uint8_t> expected(media.get(), media.get() + kFrameBytes);
  BlendOverArgs blend{overlay.get(), W, H, W * 4, 0, 0, W, H, expected.data(), W * 2, W, H, 0, 0};
  ASSERT_EQ(CVideoImageOps().BlendArgbOver422(blend), 1);
  ASSERT_NE(expected, std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
  in.bOverlayEnabled = 1;
  struct Rows {
    int width, height, first, end;
  } cases[] = {{W, H, 9, 20}, {0, 0, 0, 0}, {W, H, 0, H}, {W, H + 2, 12, 13}, {W - 8, H, 12, 13}, {W, H, 5, H + 1}};
  for (const Rows& r : cases) {
    in.nOverlayRowsWidth = r.width, in.nOverlayRowsHeight = r.height;
    in.nOverlayFirstRow = r.first, in.nOverlayEndRow = r.end;
    ASSERT_EQ(Compose(), 1);
    EXPECT_EQ(Output(), expected) << r.width << "x" << r.height << " rows " << r.first << " to " << r.end;
  }
  // No row with alpha: the media picture as it is.
  memset(overlay.get(), 0, static_cast<size_t>(W) * H * 4);
  // An empty range with the right picture size says that no row holds alpha. That differs from the
  // case of all zeros above, where the size does not match and the whole overlay is blended.
  in.nOverlayRowsWidth = W, in.nOverlayRowsHeight = H, in.nOverlayFirstRow = 0, in.nOverlayEndRow = 0;
  // Cleared because the object is shared with the calls in the loop; the check below then shows
  // that this last call set it.
  result.bOverlayBlended = 0;
  ASSERT_EQ(Compose(), 1);
  EXPECT_EQ(Output(), std::vector<uint8_t>(media.get(), media.get() + kFrameBytes));
  EXPECT_EQ(result.bOverlayBlended, 1);
}

TEST_F(OutputCompositionTest, TheRecorderTakesTheOutputBeforeOrAfterTheOverlay) {
  FillPattern(media.get(), W, H, 11);
  DrawOverlay(overlay.get());
  const std::vector<uint8_t> plain(media.get(), media.get() + kFrameBytes);
  in.bOverlayEnabled = 1;
  Recorded recorded;
  in.pfnRecord = RecordHook;
  in.pRecordContext = &recorded;
  for (int after : {0, 1}) {
    SCOPED_TRACE(after);
    // Resetting makes the count apply to one composition. The address stays the same, so
    // in.pRecordContext remains valid.
    recorded = Recorded();
    in.bRecordAfterOverlay = after;
    ASSERT_EQ(Compose(), 1);
    EXPECT_EQ(recorded.calls, 1);
    // Recorded before the overlay, the frame is the bare media picture; recorded after it, it
    // equals the final O. The next check shows that the overlay reaches O in both settings.
    EXPECT_EQ(recorded.frame, after ? Output() : plain);
    EXPECT_NE(Output(), plain);
  }
}

TEST_F(OutputCompositionTest, TheCardGetsTheOutputAtItsOwnSize) {
  FillPattern(media.get(), W, H, 13);
  in.nPreviewWidth = 16;
  in.nPreviewHeight = 16;
  ASSERT_EQ(Compose(), 1);
  ASSERT_EQ(result.pCardPicture, cardScratch.get());
  EXPECT_EQ(result.nCardWidth, 16);
  EXPECT_EQ(result.nCardHeight, 16);
  std::vector<uint8_t> expected(16 * 16 * 2);
  // The reference is made from the finished O, with lines of 16 * 2 = 32 bytes and the same
  // closing arguments the card's resize is expected to use. A change to that resize in the
  // composition has to be repeated here.
  FrameResizeArgs resize{O.get(), W, H, W * 2, 0, 0, W, H, expected.data(), 32, 16, 16, 1, 2};
  ASSERT_EQ(CVideoImageOps().ResizeFrame422(resize), 1);
  // The card picture is packed at its own width, so its 16 * 16 * 2 = 512 bytes lie at the start
  // of the scratch frame and the rest is not compared.
  EXPECT_EQ(std::vector<uint8_t>(cardScratch.get(), cardScratch.get() + expected.size()), expected);
}

TEST_F(OutputCompositionTest, ALockedAsiProgramShowsTheBackground) {
  in.bMediaPlayback = 0;
  in.bCapturedStreamPlayback = 1;
  in.nVideoSource = QM_VIDEO_SOURCE_ASI;
  ASSERT_EQ(Compose(), 1);
  EXPECT_TRUE(WindowHolds(Whole(), kCapturedColour));
  // Composing the captured stream here also leaves its picture in the capturedCopy work frame,
  // byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(capturedCopy.get(), capturedCopy.get() + kFrameBytes),
            std::vector<uint8_t>(captured.get(), captured.get() + kFrameBytes));
  // Nothing but the lock changes between the two compositions, so the switch from the captured
  // picture to the background comes from it.
  in.bAsiProgramLocked = 1;
  ASSERT_EQ(Compose(), 1);
  EXPECT_TRUE(WindowHolds(Whole(), kBackgroundColour));
}

TEST_F(OutputCompositionTest, ALargerCapturedPictureIsCutToTheOutputFrame) {
  // A captured picture of twice the output's bytes, copied whole: the output
  // frame takes what it holds and nothing beyond it is written.
  Buffer large = NewFrame(2 * kFrameBytes, kCapturedColour);
  in.pCaptured = large.get();
  // The captured picture is now 64 x 32, or 4096 bytes against the 2048 of O. As it is one solid
  // colour, the check tells that O was filled from it, not which of its pixels landed where.
  in.nInputWidth = 2 * W;
  in.nMediaWidth = W;
  in.bMediaPlayback = 0;
  in.bCapturedStreamPlayback = 1;
  ASSERT_EQ(Compose(), 1);
  EXPECT_TRUE(WindowHolds(Whole(), kCapturedColour));
}

TEST_F(OutputCompositionTest, MissingFramesAndOversizedPicturesComposeNothing) {
  // The overlay frame is required even though bOverlayEnabled is 0 in this setting. Each fault is
  // undone before the next is tried, so that one cause stands behind each refusal.
  in.pOverlay = nullptr;
  EXPECT_EQ(Compose(), 0);
  in.pOverlay = overlay.get();
  in.nOutputWidth = 64;  // 64 x 32 x 2 bytes do not fit the work frames
  EXPECT_EQ(Compose(), 0);
  in.nOutputWidth = W;
  // The card picture would need 32 * 64 * 2 = 4096 bytes, twice what its scratch frame holds.
  in.nPreviewHeight = 64;
  EXPECT_EQ(Compose(), 0);
  // The value is the fill the constructor gave O, so the refusals happen before anything is drawn.
  EXPECT_TRUE(WindowHolds(Whole(), 0x11111111u));  // O untouched
}

}  // namespace

namespace {

// The work frames are black where no step draws, whatever they held before:
// every picture that leaves the composition (O, the card picture, the
// recorder's frame) is the one composed from work frames that were all black
// beforehand, over settings that leave parts of O, scratch A, the media,
// fitted and card scratch frames undrawn.
TEST_F(OutputCompositionTest, WorkFramesNeedNotBeBlackBeforehand) {
  // A case is a function that changes a fresh copy of the common setting; its second argument is
  // the media source window the setting points at. The lambdas capture nothing, which is what lets
  // them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*set)(OutputCompositionInput& in, MediaFrameRect& source);
  };
  const Case cases[] = {
      {"the media picture over the whole frame", [](OutputCompositionInput&, MediaFrameRect&) {}},
      {"a media DVE window of another size",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bMediaDve = 1;
         in.rcMediaDveDest = {4, 4, 20, 20};
       }},
      {"an odd media DVE window (its last column is not resized)",
       [](OutputCompositionInput& in, MediaFrameRect& source) {
         in.bMediaDve = 1;
         // An enclosed window of 24 x 24 is reduced to 17 x 13, so both the width and the height
         // of the destination are odd.
         source = {0, 0, 24, 24};
         in.rcMediaDveDest = {3, 5, 20, 18};
       }},
      {"a media DVE source window the resize refuses, over the whole frame",
       [](OutputCompositionInput& in, MediaFrameRect& source) {
         in.bMediaDve = 1;
         source = {0, 0, 1, 1};
       }},
      {"a media DVE window whose source the resize refuses (the background shows)",
       [](OutputCompositionInput& in, MediaFrameRect& source) {
         in.bMediaDve = 1;
         source = {0, 0, 1, 1};
         in.rcMediaDveDest = {4, 4, 20, 20};
       }},
      {"a media DVE window of the same size, its source outside the picture (the background shows)",
       [](OutputCompositionInput& in, MediaFrameRect& source) {
         in.bMediaDve = 1;
         // The source is 16 x 16 like the destination but reaches to 36, four pixels past the
         // picture on both axes, so a plain copy would read outside it.
         source = {20, 20, 36, 36};
         in.rcMediaDveDest = {4, 4, 20, 20};
       }},
      {"a media DVE window of the same size from an odd column",
       [](OutputCompositionInput& in, MediaFrameRect& source) {
         in.bMediaDve = 1;
         source = {3, 2, 19, 18};
         in.rcMediaDveDest = {4, 4, 20, 20};
       }},
      {"a media DVE window, then the captured stream's whole-frame window that the resize refuses (mode 2)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nOverlayMode = 2;
         in.bMediaDve = 1;
         in.rcMediaDveDest = {4, 4, 20, 20};
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveSource = {0, 0, 1, 1};
       }},
      {"a media DVE window, then the captured stream's window (mode 2)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nOverlayMode = 2;
         in.bMediaDve = 1;
         in.rcMediaDveDest = {4, 6, 20, 26};
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveDest = {10, 2, 30, 12};
       }},
      {"a smaller media picture resized to the output",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nMediaWidth = 16;
         in.nMediaHeight = 16;
       }},
      {"an odd output width (the media picture's resize leaves its last column)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         // The card's width is changed along with the output's, so the card still needs no resize
         // and the undrawn last column of O is what gets compared.
         in.nOutputWidth = in.nPreviewWidth = W - 1;
         in.nMediaWidth = 16;
         in.nMediaHeight = 16;
       }},
      {"an odd fitted window",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bWindowRatioAutoAdjust = 1;
         in.rcFitted = {1, 4, 30, 24};
       }},
      {"a fitted window outside the output",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bWindowRatioAutoAdjust = 1;
         in.rcFitted = {0, 4, W + 2, 24};
       }},
      {"the captured stream's window over the media (mode 2)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nOverlayMode = 2;
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveDest = {8, 8, 24, 24};
       }},
      {"a captured picture smaller than the output, no media",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bMediaPlayback = 0;
         in.bCapturedStreamPlayback = 1;
         in.nInputHeight = H / 2;
       }},
      {"a smaller media picture under the captured stream's window (mode 2)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nMediaWidth = 16;
         in.nMediaHeight = 16;
         in.nOverlayMode = 2;
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveDest = {6, 8, 24, 22};
       }},
      {"a smaller media picture of odd height",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nMediaWidth = 16;
         in.nMediaHeight = 15;
       }},
      {"two DVE windows, the second the larger and odd (scratch A twice)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bMediaDve = 1;
         // In mode 1 the media window lies over the captured one. It is 27 x 25 against 9 x 7, so
         // the later use of scratch A reaches bytes the earlier one did not draw.
         in.rcMediaDveDest = {2, 2, 29, 27};
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveDest = {10, 12, 19, 19};
       }},
      {"two DVE windows, the first the larger (mode 2)",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nOverlayMode = 2;
         in.bMediaDve = 1;
         in.rcMediaDveDest = {2, 2, 30, 28};
         in.bCapturedStreamPlayback = 1;
         in.bCapturedDve = 1;
         in.rcCapturedDveDest = {9, 12, 19, 19};
       }},
      {"the background only (mode 0)", [](OutputCompositionInput& in, MediaFrameRect&) { in.nOverlayMode = 0; }},
      {"a smaller, odd card picture",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.nPreviewWidth = 15;
         in.nPreviewHeight = 15;
       }},
      {"the ASI source with its program locked",
       [](OutputCompositionInput& in, MediaFrameRect&) {
         in.bMediaPlayback = 0;
         in.bCapturedStreamPlayback = 1;
         in.nVideoSource = QM_VIDEO_SOURCE_ASI;
         in.bAsiProgramLocked = 1;
       }},
  };
  // Three seeds make the pictures differ, so bytes taken from the wrong frame show up in the
  // comparison.
  FillPattern(media.get(), W, H, 21);
  FillPattern(captured.get(), W, H, 22);
  FillPattern(background.get(), W, H, 23);
  DrawOverlay(overlay.get());
  in.bOverlayEnabled = 1;
  Recorded recorded;
  in.pfnRecord = RecordHook;
  in.pRecordContext = &recorded;
  uint8_t* const frames[] = {O.get(), A.get(), mediaScratch.get(), fittedScratch.get(), cardScratch.get()};
  // Goes with the list of frames above, entry by entry; scratch A is the one of double size.
  const DWORD sizes[] = {kFrameBytes, 2 * kFrameBytes, kFrameBytes, kFrameBytes, kFrameBytes};
  for (const Case& c : cases) {
    for (int after : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (after ? ", recorded after the overlay" : ", recorded before it"));
      std::vector<uint8_t> outputs[2], cards[2], records[2];
      // The flag doubles as the index of the results: entry 1 holds the reference from black work
      // frames, entry 0 the one from garbage. The garbage changes from word to word, so stale data
      // from any place is unlikely to look like a drawn area.
      for (int blackFirst : {1, 0}) {
        for (int f = 0; f < 5; ++f) {
          auto* words = reinterpret_cast<uint32_t*>(frames[f]);
          for (DWORD i = 0; i < sizes[f] / 4; ++i) words[i] = blackFirst ? kBlack : 0x9A3C5E71u + 77 * i;
        }
        OutputCompositionInput setting = in;
        // Both the setting and the window are made anew for each pass. The composition fills in an
        // empty window, and a second pass with the filled one would not test the same input. The
        // pointer has to be in place before the case's function runs.
        MediaFrameRect from{0, 0, 0, 0};
        setting.pMediaDveSource = &from;
        setting.bRecordAfterOverlay = after;
        c.set(setting, from);
        recorded = Recorded();
        OutputCompositionResult composed{};
        ASSERT_EQ(ComposeOutputPicture(setting, work, &composed), 1);
        // Only the bytes of the composed picture are compared: for the output 31 pixels wide these
        // are 2 * 31 * 32 = 1984 of the 2048 in the frame.
        outputs[blackFirst].assign(O.get(), O.get() + 2 * setting.nOutputWidth * setting.nOutputHeight);
        cards[blackFirst].assign(composed.pCardPicture,
                                 composed.pCardPicture + 2 * composed.nCardWidth * composed.nCardHeight);
        records[blackFirst] = recorded.frame;
        // RecordHook copies a full frame, so the record is cut to the picture's size; what follows
        // it in O is not part of the picture and may hold the garbage.
        records[blackFirst].resize(outputs[blackFirst].size());
        EXPECT_EQ(recorded.calls, 1);
      }
      EXPECT_EQ(outputs[0], outputs[1]);
      EXPECT_EQ(cards[0], cards[1]);
      EXPECT_EQ(records[0], records[1]);
    }
  }
}

// A media picture of another size over the whole frame (no DVE window) is
// resized straight into O: O holds what the resize gives over a black frame,
// then the mosaic and the streams drawn over it, whatever O held before.
std::vector<uint8_t> BlackFrame() {
  std::vector<uint8_t> f(kFrameBytes);
  for (size_t i = 0; i < kFrameBytes; i += 4) memcpy(&f[i], &kBlack, 4);
  return f;
}

// The result has the size of a full frame, so dw * dh * 2 must not exceed 2048. Its lines are
// packed at dw pixels. The status is ignored: pixels the resize does not write, or a resize that
// fails as a whole, leave black.
std::vector<uint8_t> ResizedOverBlack(const uint8_t* src, int sw, int sh, int dw, int dh, int mode) {
  std::vector<uint8_t> out = BlackFrame();
  FrameResizeArgs a{src, sw, sh, sw * 2, 0, 0, sw, sh, out.data(), dw * 2, dw, dh, mode, 2};
  CVideoImageOps().ResizeFrame422(a);
  return out;
}

// Stands in for an exhausted heap: allocation yields null, while the other entries remain the
// standard functions. Installed through SetImagingAllocatorForTesting, it affects the imaging code
// until it is taken out again.
struct RefusingHeap {
  static void* Allocate(size_t) { return nullptr; }
  static constexpr ImagingAllocator kTable = {&Allocate, &std::calloc, &std::realloc, &std::free};
};

TEST_F(OutputCompositionTest, AMediaPictureOfAnotherSizeIsResizedStraightIntoTheOutput) {
  FillPattern(media.get(), W, H, 31);
  FillPattern(captured.get(), W, H, 32);
  FillPattern(background.get(), W, H, 33);
  const MosaicRectangle mosaic[] = {{2, 13, 4, 21, 4, 4}};
  struct Case {
    const char* name;
    int mediaWidth, mediaHeight;
    bool mosaic, dveDestNotWhole, capturedWindow, refuseMemory;
  };
  const Case cases[] = {
      {"16 x 16, whole frame", 16, 16, false, false, false, false},
      {"16 x 16 with a mosaic", 16, 16, true, false, false, false},
      {"16 x 16, the DVE destination not whole but DVE off (background first)", 16, 16, false, true, false, false},
      {"16 x 16 under the captured stream's window (mode 2)", 16, 16, false, false, true, false},
      {"16 x 15 (odd: O made black first)", 16, 15, false, false, false, false},
      {"28 x 32, the resize refused its memory: black", 28, 32, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives O contents that are not black, so a case passes only if the composition clears or
    // overwrites what the resize leaves undrawn.
    memset(O.get(), 0x11, kFrameBytes);
    OutputCompositionInput setting = in;
    MediaFrameRect from{0, 0, 0, 0};
    setting.pMediaDveSource = &from;
    setting.nMediaWidth = c.mediaWidth;
    setting.nMediaHeight = c.mediaHeight;
    std::vector<uint8_t> expected =
        c.refuseMemory ? BlackFrame() : ResizedOverBlack(media.get(), c.mediaWidth, c.mediaHeight, W, H, 2);
    if (c.mosaic) {
      setting.pMosaic = mosaic;
      setting.nMosaicCount = 1;
      // The mosaic is drawn on the resized picture, in output coordinates. For a media picture of
      // the output's size it is drawn on the held media frame instead, as the mosaic test above
      // shows.
      ASSERT_EQ(CVideoImageOps().DrawMosaicRects(expected.data(), W * 2, mosaic, 1, W, H), 1);
    }
    // With bMediaDve at 0 this window must not limit the picture, so the expected bytes stay those
    // of the whole frame.
    if (c.dveDestNotWhole) setting.rcMediaDveDest = {4, 4, 20, 20};
    if (c.capturedWindow) {
      setting.nOverlayMode = 2;
      setting.bCapturedStreamPlayback = 1;
      setting.bCapturedDve = 1;
      setting.rcCapturedDveDest = {8, 8, 24, 22};
      const std::vector<uint8_t> window = ResizedOverBlack(captured.get(), W, H, 16, 14, 1);
      for (int y = 0; y < 14; ++y) memcpy(&expected[((8 + y) * W + 8) * 2], &window[y * 16 * 2], 16 * 2);
    }
    if (c.refuseMemory) SetImagingAllocatorForTesting(&RefusingHeap::kTable);
    OutputCompositionResult composed{};
    const int status = ComposeOutputPicture(setting, work, &composed);
    // The normal heap is put back before the assertion, because a failing ASSERT leaves the test
    // at once and the tests after it would run without memory.
    if (c.refuseMemory) SetImagingAllocatorForTesting(nullptr);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(Output(), expected);
  }
}

}  // namespace

namespace {

// The media DVE window in the hole the background leaves: the bytes of the
// window resized into a black scratch frame and copied to its destination,
// with the background around it, at the picture sizes the card runs and at
// small ones, for reductions, enlargements, field-wise and whole-frame
// resizes, windows at the edges and on unaligned pairs, and a failing
// resize (the background then fills the window).
TEST(OutputCompositionDveWindow, AWindowResizedIntoTheBackgroundsHoleGivesTheBytesOfTheCopiedOne) {
  struct Case {
    const char* name;
    int w, h;
    // A source of four zeros stands for the whole picture, as in the composition itself.
    MediaFrameRect source, dest;
    bool refuseMemory;
  };
  const Case cases[] = {
      {"720 x 576 to a quarter, by fields", 720, 576, {0, 0, 0, 0}, {180, 144, 540, 432}, false},
      {"720 x 576, a window at the left edge, by fields", 720, 576, {0, 0, 0, 0}, {0, 100, 362, 390}, false},
      {"720 x 576, a window at the bottom right, two bytes off 16", 720, 576, {0, 0, 0, 0}, {358, 290, 720, 576},
       false},
      {"720 x 576, a source window enlarged", 720, 576, {100, 50, 300, 250}, {10, 6, 710, 570}, false},
      {"720 x 480 to a third, by fields", 720, 480, {0, 0, 0, 0}, {240, 160, 480, 320}, false},
      {"704 x 576, whole-frame resize", 704, 576, {0, 0, 0, 0}, {64, 32, 408, 320}, false},
      {"32 x 32, whole-frame resize of a window", 32, 32, {4, 2, 28, 30}, {2, 4, 14, 18}, false},
      {"720 x 576, the resize refused its memory", 720, 576, {0, 0, 0, 0}, {180, 144, 540, 432}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sizes vary from case to case, so the frames are allocated here and not taken from the
    // fixture. At 720 x 576 a frame has 829440 bytes.
    const DWORD bytes = static_cast<DWORD>(c.w) * c.h * 2;
    Buffer O = NewFrame(bytes, 0x11111111), A = NewFrame(2 * bytes, 0x22222222), mediaScratch = NewFrame(bytes),
           fitted = NewFrame(bytes), card = NewFrame(bytes), capturedCopy = NewFrame(bytes), media = NewFrame(bytes),
           captured = NewFrame(bytes, kCapturedColour), background = NewFrame(bytes),
           overlay = NewFrame(static_cast<size_t>(c.w) * c.h * 4);
    FillPattern(media.get(), c.w, c.h, 5);
    FillPattern(background.get(), c.w, c.h, 6);
    OutputCompositionInput in;
    memset(&in, 0, sizeof in);
    in.nOutputWidth = in.nInputWidth = in.nPreviewWidth = in.nMediaWidth = c.w;
    in.nOutputHeight = in.nInputHeight = in.nPreviewHeight = in.nMediaHeight = c.h;
    in.pCaptured = captured.get();
    in.pMedia = media.get();
    in.pOverlay = overlay.get();
    in.pBackground = background.get();
    in.bMediaPlayback = 1;
    in.bMediaDve = 1;
    // A copy, because the composition may fill the window in and the table is const.
    MediaFrameRect source = c.source;
    in.pMediaDveSource = &source;
    in.rcMediaDveDest = c.dest;
    in.rcCapturedDveDest = in.rcFitted = MediaFrameRect{0, 0, c.w, c.h};
    in.nOverlayMode = 1;
    const OutputCompositionWork work{O.get(), A.get(), mediaScratch.get(), fitted.get(), card.get(), capturedCopy.get(),
                                     bytes};
    OutputCompositionResult result{};

    // What the window through scratch A gives: the background, the window
    // resized over black and copied in (or, when the resize fails, left as
    // the background).
    const bool wholeSource = c.source.left == 0 && c.source.top == 0 && c.source.right == 0 && c.source.bottom == 0;
    const MediaFrameRect S = wholeSource ? MediaFrameRect{0, 0, c.w, c.h} : c.source;
    const int dw = c.dest.right - c.dest.left, dh = c.dest.bottom - c.dest.top;
    // Repeats the choice the composition is expected to make: mode 1 for 720 x 576 and 720 x 480,
    // mode 2 for other sizes. So 704 x 576 is resized in mode 2 despite its height. If that rule
    // changes, this line must follow.
    const int mode = c.w == 720 && (c.h == 576 || c.h == 480) ? 1 : 2;
    std::vector<uint8_t> expected(background.get(), background.get() + bytes);
    // Black beforehand, so pixels of the window that the resize leaves undrawn are expected to be
    // black and not background.
    Buffer scratch = NewFrame(static_cast<size_t>(dw) * dh * 2, kBlack);
    if (c.refuseMemory) SetImagingAllocatorForTesting(&RefusingHeap::kTable);
    FrameResizeArgs r{media.get(), c.w,      c.h, c.w * 2, S.left, S.top, S.right, S.bottom, scratch.get(),
                      dw * 2,      dw,       dh,  mode,    2};
    const int resized = CVideoImageOps().ResizeFrame422(r);
    // Makes sure that the refusing heap really stops this resize; if it needed no memory, the
    // failure case would test nothing.
    ASSERT_EQ(resized, c.refuseMemory ? 0 : 1);
    if (resized)
      for (int y = 0; y < dh; ++y)
        memcpy(&expected[(static_cast<size_t>(c.dest.top + y) * c.w + c.dest.left) * 2],
               scratch.get() + static_cast<size_t>(y) * dw * 2, static_cast<size_t>(dw) * 2);
    // Runs while the refusing heap, if the case asks for it, is still installed, so the
    // composition meets the same failure as the reference. It must still report 1: a window that
    // cannot be resized does not fail the picture.
    ASSERT_EQ(ComposeOutputPicture(in, work, &result), 1);
    if (c.refuseMemory) SetImagingAllocatorForTesting(nullptr);
    EXPECT_TRUE(std::vector<uint8_t>(O.get(), O.get() + bytes) == expected);
  }
}

}  // namespace
