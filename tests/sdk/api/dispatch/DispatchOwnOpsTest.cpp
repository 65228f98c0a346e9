// The dispatch operations with bodies of their own, against worked values and
// the calls they make.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/Kernel.h"
#include "tests/sdk/api/dispatch/RecordingDoubles.h"

namespace {

using qm::test::FormatArg;
using qm::test::LockState;
using qm::test::RecordingCard;
using Calls = std::vector<std::string>;

// Gives a pointer the same text as the log does, so expected calls can be built as strings.
std::string P(const void* p) { return FormatArg(p); }

struct YcbcrCase {
  DWORD r, g, b;
  int y, cb, cr;
};

// Equal r, g and b give 128 for both Cb and Cr. The last case has the low bytes 0xFF, 0 and 0 and
// must therefore match pure red: 82, 90, 240.
TEST(RgbToYcbcr, WorkedValues) {
  const YcbcrCase cases[] = {
      {0, 0, 0, 16, 128, 128},      {255, 255, 255, 235, 128, 128}, {255, 0, 0, 82, 90, 240},
      {0, 255, 0, 145, 54, 34},     {0, 0, 255, 41, 240, 110},      {128, 128, 128, 126, 128, 128},
      {0x1FF, 0x100, 0x300, 82, 90, 240},  // only the low byte of each argument counts
  };
  RecordingCard card;
  for (const YcbcrCase& c : cases) {
    BYTE y = 0, cb = 0, cr = 0;
    card.api.RgbToYcbcr(c.r, c.g, c.b, &y, &cb, &cr);
    EXPECT_EQ(y, c.y) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cb, c.cb) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cr, c.cr) << c.r << "," << c.g << "," << c.b;
  }
  EXPECT_TRUE(card.log.Take().empty());
}

// Counts the conversions of RgbBufferToUyvy, which calls the virtual one.
class CountingApi : public CQm4400ruzplaySdkApi {
 public:
  using CQm4400ruzplaySdkApi::CQm4400ruzplaySdkApi;
  // The qualified call runs the real conversion; an unqualified one would come back to this
  // override and never end.
  int RgbToYcbcr(DWORD r, DWORD g, DWORD b, BYTE* y, BYTE* cb, BYTE* cr) override {
    ++conversions;
    return CQm4400ruzplaySdkApi::RgbToYcbcr(r, g, b, y, cb, cr);
  }
  int conversions = 0;
};

TEST(RgbBufferToUyvy, PacksCbOfTheFirstAndCrOfTheSecondPixel) {
  RecordingCard card;
  // A second dispatch object over the same doubles, because card.api has the plain type and would
  // not count.
  CountingApi api(&card.engine, &card.boardSupport);
  // The top bytes differ (0xFF, 0, 0, 0xAB) and must not show in the output. Red sits in bits 16
  // to 23, blue in the low byte.
  const DWORD red = 0xFFFF0000, blue = 0x000000FF, white = 0x00FFFFFF, black = 0xAB000000;
  const DWORD src[4] = {red, blue, white, black};
  DWORD dst[2] = {0, 0};
  api.RgbBufferToUyvy(src, dst, 2, 2);
  // From the high byte down: 5A, 52, 6E, 29. Red's own Cr (240) and blue's own Cb (240) are
  // dropped, as a pair shares one Cb and one Cr.
  EXPECT_EQ(dst[0], 0x5A526E29u);  // Cb(red) 90, Y(red) 82, Cr(blue) 110, Y(blue) 41
  EXPECT_EQ(dst[1], 0x80EB8010u);  // Cb(white) 128, Y 235, Cr(black) 128, Y 16
  // One conversion per pixel, 2 x 2, all through the virtual method.
  EXPECT_EQ(api.conversions, 4);
}

TEST(RgbBufferToUyvy, OddWidthRepeatsTheLastPixelOfTheRow) {
  RecordingCard card;
  // Two rows of three: red, blue, white, then black, black, white. Each row packs into (3 + 1) / 2
  // = 2 words, so four are written and the fifth is a guard.
  const DWORD src[6] = {0x00FF0000, 0x000000FF, 0x00FFFFFF, 0, 0, 0x00FFFFFF};
  DWORD dst[5] = {0, 0, 0, 0, 0xDEADBEEF};
  card.api.RgbBufferToUyvy(src, dst, 3, 2);
  EXPECT_EQ(dst[0], 0x5A526E29u);
  EXPECT_EQ(dst[1], 0x80EB80EBu);  // white paired with itself
  EXPECT_EQ(dst[2], 0x80108010u);  // black, black
  EXPECT_EQ(dst[3], 0x80EB80EBu);
  EXPECT_EQ(dst[4], 0xDEADBEEFu) << "rows are packed without padding";
}

TEST(TestSdram, DisablesCaptureTestsAndEnablesAllFourChannels) {
  // Runs with a failing and a passing test result, since the channels must be enabled again in
  // both cases.
  for (intptr_t testResult : {0, 1}) {
    RecordingCard card;
    card.log.results["board.TestSdram"] = testResult;
    card.log.results["board.DisableAudioCapture"] = 0;  // ignored
    card.log.results["board.EnableVideoCapture"] = 0;   // ignored
    EXPECT_EQ(card.api.TestSdram(), testResult);
    // The whole list is compared, so order counts too: 4 + 4 disabling calls, the memory test,
    // then 4 + 4 enabling calls, 17 in all, audio before video each time.
    Calls expected;
    for (const char* step : {"DisableAudioCapture", "DisableVideoCapture"})
      for (int ch = 0; ch < 4; ++ch) expected.push_back(std::string("board.") + step + "(" + std::to_string(ch) + ")");
    expected.push_back("board.TestSdram()");
    for (const char* step : {"EnableAudioCapture", "EnableVideoCapture"})
      for (int ch = 0; ch < 4; ++ch) expected.push_back(std::string("board.") + step + "(" + std::to_string(ch) + ")");
    EXPECT_EQ(card.log.TakeCalls(), expected);
  }
}

TEST(EventExists, OpensAndClosesTheNamedEvent) {
  RecordingCard card;
  // A null handle means no such event: the answer is 0 and there is nothing to close.
  card.log.results["board.OpenNamedEvent"] = 0;
  EXPECT_EQ(card.api.EventExists(CString(L"Ev")), 0);
  EXPECT_EQ(card.log.TakeCalls(), Calls{"board.OpenNamedEvent(\"Ev\")"});
  card.log.results["board.OpenNamedEvent"] = 0x55;
  // The answer is the close call's own result, so 9 comes back rather than 1.
  card.log.results["board.CloseNamedEvent"] = 9;
  EXPECT_EQ(card.api.EventExists(CString(L"Ev")), 9);
  EXPECT_EQ(card.log.TakeCalls(),
            (Calls{"board.OpenNamedEvent(\"Ev\")", "board.CloseNamedEvent(" + P(reinterpret_cast<void*>(0x55)) + ")"}));
}

TEST(InterruptEvents, FailureGivesNoHandle) {
  RecordingCard card;
  card.log.defaultResult = 0;
  EXPECT_EQ(card.api.CreateInterruptEvent(CString(L"Irq")), nullptr);
  EXPECT_EQ(card.api.GetInterruptEvent(CString(L"Irq")), nullptr);
  auto calls = card.log.TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  // rfind with position 0 only tests the beginning, so this checks the prefix and leaves the
  // argument after the name open.
  EXPECT_EQ(calls[0].rfind("engine.RegisterInterruptEvent(\"Irq\", ", 0), 0u);
  EXPECT_EQ(calls[1].rfind("engine.GetInterruptEvent(\"Irq\", ", 0), 0u);
}

TEST(VideoSource, BoardSupportFirstThenTheEngine) {
  RecordingCard card;
  card.log.probeApi = &card.api;
  // The board double still returns 1, so a 5 can only come from the engine.
  card.log.results["engine.SetVideoSource"] = 5;
  EXPECT_EQ(card.api.SetVideoSource(36), 5);
  auto entries = card.log.Take();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].call, "board.SetVideoSource(0, 36)");
  EXPECT_EQ(entries[1].call, "engine.SetVideoSource(36)");
  EXPECT_TRUE(entries[0].locks.api && entries[1].locks.api);
}

TEST(VideoSource, ARefusedSourceLeavesTheEngineAlone) {
  RecordingCard card;
  // A 0 from the board support ends both operations before the engine is called, and the caller
  // gets that 0.
  card.log.results["board.SetVideoSource"] = 0;
  EXPECT_EQ(card.api.SetVideoSource(7), 0);
  EXPECT_EQ(card.log.TakeCalls(), Calls{"board.SetVideoSource(0, 7)"});
  EXPECT_EQ(card.api.SwitchVideoSource(CString(L"Cam"), 7), 0);
  // TakeCalls empties the log, so this list holds only the second operation's call.
  EXPECT_EQ(card.log.TakeCalls(), Calls{"board.SetVideoSource(0, 7)"});
}

TEST(VideoSource, SwitchPassesTheSourceBeforeTheName) {
  RecordingCard card;
  // The caller gives name, then source; the engine expects source, then name.
  EXPECT_EQ(card.api.SwitchVideoSource(CString(L"Cam"), 2), 1);
  EXPECT_EQ(card.log.TakeCalls(), (Calls{"board.SetVideoSource(0, 2)", "engine.SwitchVideoSource(2, \"Cam\")"}));
}

TEST(OutputSize, OutputStandardFirstThenTheEngine) {
  RecordingCard card;
  EXPECT_EQ(card.api.SelectOutputSize(6), 1);
  // The dispatch layer adds the leading 0 of the board call itself; the caller passes only the
  // size.
  EXPECT_EQ(card.log.TakeCalls(), (Calls{"board.SetVideoOutput(0, 6)", "engine.SelectOutputSize(6)"}));
  card.log.results["board.SetVideoOutput"] = 0;
  EXPECT_EQ(card.api.SelectOutputSize(5), 0);
  EXPECT_EQ(card.log.TakeCalls(), Calls{"board.SetVideoOutput(0, 5)"});
}

TEST(OverlayMode, TheEngineGetsTheCallersPointer) {
  RecordingCard card;
  card.log.probeApi = &card.api;
  card.log.results["engine.CgGetOverlayMode"] = 1;
  DWORD mode = 4;
  EXPECT_EQ(card.api.CgGetOverlayMode(&mode), 1);
  auto entries = card.log.Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].call, "engine.CgGetOverlayMode(" + qm::test::FormatArg(&mode) + ")");
  // The flags are api, cg, clock: this operation runs under the API lock, not the overlay lock,
  // despite its Cg name.
  EXPECT_EQ(entries[0].locks, (LockState{true, false, false}));
}

TEST(BlackLevel, ReturnsOneAndTouchesNothing) {
  RecordingCard card;
  // A pattern that would reveal a write: the getter reports 1 yet leaves the caller's value as it
  // was.
  DWORD value = 0xA5A5A5A5;
  EXPECT_EQ(card.api.SetVideoBlackLevel(0, 9), 1);
  EXPECT_EQ(card.api.GetVideoBlackLevel(0, &value), 1);
  EXPECT_EQ(value, 0xA5A5A5A5u);
  card.api.ReservedA();
  EXPECT_TRUE(card.log.Take().empty());
}

TEST(Rectangle2, CallsTheObjectsOwnSetRectangle) {
  RecordingCard card;
  const DWORD pixels[4] = {};
  card.log.results["engine.CgSetRectangle"] = 3;
  EXPECT_EQ(card.api.CgSetRectangle2(1, 2, 3, 4, pixels), 3);
  EXPECT_EQ(card.log.TakeCalls(), Calls{"engine.CgSetRectangle(1, 2, 3, 4, " + P(pixels) + ")"});
}

TEST(BoardDeviceId, WithoutGlobalStateIsZero) {
  RecordingCard card;
  // Starts nonzero, so the 0 below proves that the operation wrote it. A null pointer is refused
  // with 0.
  DWORD id = 0xFFFF;
  EXPECT_EQ(card.api.GetBoardDeviceId(&id), 1);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(card.api.GetBoardDeviceId(nullptr), 0);
}

TEST(FastMemory, CopyAndFillByBlocks) {
  RecordingCard card;
  // Counts below are in DWORDs. The 16-byte alignment is what SSE2's aligned loads and stores
  // require.
  alignas(16) DWORD src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(16) DWORD dst[8] = {};
  card.api.FastCopyMmx(dst, src, 5);  // two blocks of 8 bytes: the odd word stays
  EXPECT_EQ(std::vector<DWORD>(dst, dst + 8), (std::vector<DWORD>{1, 2, 3, 4, 0, 0, 0, 0}));
  // Both copies expect the same words, so without clearing, a second copy that did nothing would
  // pass.
  std::memset(dst, 0, sizeof dst);
  // 7 words are 28 bytes: one whole block, 4 words, is copied and the last 3 words are left out.
  card.api.FastCopySse2(dst, src, 7);  // one block of 16 bytes
  EXPECT_EQ(std::vector<DWORD>(dst, dst + 8), (std::vector<DWORD>{1, 2, 3, 4, 0, 0, 0, 0}));
  // 6 words are 24 bytes, exactly three blocks of 8, so nothing is left over and words 6 and 7
  // stay 0.
  card.api.FastFillMmx(dst, 0x80108010, 6);
  EXPECT_EQ(std::vector<DWORD>(dst, dst + 8),
            (std::vector<DWORD>{0x80108010, 0x80108010, 0x80108010, 0x80108010, 0x80108010, 0x80108010, 0, 0}));
  EXPECT_TRUE(card.log.Take().empty());
}

}  // namespace
