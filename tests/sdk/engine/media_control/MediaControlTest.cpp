// The engine's media-file playback control and media watch on an owner of
// the simulated card (mode 1) whose player is the recording stand-in of
// PlayerDouble.h: what reaches the player, the time base and windows the
// write-to-card threads read, and what the card shows. The card clock is
// manual: it moves only when a test steps it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/engine/common/PlayerDouble.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("mediacontrol");

using playerdouble::Call;
using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kFrameBytes = static_cast<size_t>(W) * H * 2;
constexpr uint64_t kPalTicks = 4000;  // one PAL frame in card ticks of 10 us
constexpr LONGLONG kPeriod = 400000;  // one frame in 100-ns units

std::vector<uint8_t> Solid(uint8_t y, uint8_t cb, uint8_t cr) {
  std::vector<uint8_t> f(kFrameBytes);
  for (size_t i = 0; i < kFrameBytes; i += 4) {
    f[i] = y;
    f[i + 1] = cb;
    f[i + 2] = y;
    f[i + 3] = cr;
  }
  return f;
}

uint32_t Checksum(const std::vector<uint8_t>& data) {
  return qmcard::FrameChecksum(data.data(), data.size());
}

bool SameRect(const MediaFrameRect& r, const MediaFrameRect& e) {
  return r.left == e.left && r.top == e.top && r.right == e.right && r.bottom == e.bottom;
}

std::string RectText(const MediaFrameRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

size_t CountOf(const std::string& operation) {
  return playerdouble::CallsOf(operation).size();
}

class EventChild : public qmtest::ChildProcess {
 public:
  EventChild() : ChildProcess(QM_MEDIA_EVENT_CHILD) {}
};

// The card and its engine: an owner of card 0 on the manual clock with the
// player stand-in.
class CardTest : public ::testing::Test {
 protected:
  static void OpenTheCard() {
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    playerdouble::Reset();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(qmtest::WaitFor([] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1; }));
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
    playerdouble::TakeCalls();
  }
  static void CloseTheCard() {
    playerdouble::SetHook(nullptr);
    if (engine_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    engine_ = nullptr;
    playerdouble::Reset();
    qmcard::RemoveAll();
  }

  // Moves the card clock frame by frame; after each frame the video write
  // thread has written its next frame (or the wait ran out).
  void Step(int frames) {
    for (int i = 0; i < frames; ++i) {
      const uint64_t video = Advances(FrameRing::kVideoPlayback);
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      qmtest::WaitFor([&] { return Advances(FrameRing::kVideoPlayback) > video; }, 1000);
    }
  }
  // Steps the clock until the condition holds, at most the given frames.
  template <typename Condition>
  bool StepUntil(Condition condition, int frames = 60) {
    for (int i = 0; i < frames && !condition(); ++i) Step(1);
    return condition();
  }
  static uint64_t Advances(FrameRing ring) {
    return qmcard::GetFrameRing(kCard, ring).advances;
  }
  static uint32_t LastChecksum() {
    const auto records = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
    return records.empty() ? 0 : records.back().checksum;
  }
  LONGLONG NextField() {
    LONGLONG t = 0;
    EXPECT_EQ(engine_->GetNextFieldTime(0, &t), 1);
    return t;
  }
  MediaFrameRect Dve(int i) {
    EnterCriticalSection(&engine_->m_csRender);
    const MediaFrameRect r = engine_->m_rcDve[i];
    LeaveCriticalSection(&engine_->m_csRender);
    return r;
  }
  void SetDve(int i, const MediaFrameRect& r) {
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_rcDve[i] = r;
    LeaveCriticalSection(&engine_->m_csRender);
  }
  // The play-start card time and the media position base.
  std::pair<LONGLONG, LONGLONG> TimeBase() {
    EnterCriticalSection(&engine_->m_csRender);
    const auto base = std::make_pair(engine_->m_rtCardTimeBase[0], engine_->m_rtMediaTimeBase[0]);
    LeaveCriticalSection(&engine_->m_csRender);
    return base;
  }
  std::pair<int, int> SwitchPending() {
    EnterCriticalSection(&engine_->m_csRender);
    const auto p = std::make_pair(engine_->m_bVideoSwitchPending, engine_->m_bAudioSwitchPending);
    LeaveCriticalSection(&engine_->m_csRender);
    return p;
  }
  int RenderTarget() {
    EnterCriticalSection(&engine_->m_csRender);
    const int t = engine_->m_nRenderTarget;
    LeaveCriticalSection(&engine_->m_csRender);
    return t;
  }
  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // One media picture of a render target, starting its stream, through the exports.
  void Render(int target, const std::vector<uint8_t>& picture, LONGLONG stamp) {
    MediaFrame frame;
    ASSERT_EQ(target ? Norvane_Qm4400ruzplay_Render1GetVideoFrameBuffer(&frame, kCard)
                     : Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard),
              1);
    memcpy(frame.pBuffer, picture.data(), picture.size());
    frame.rtTimeStamp = stamp;
    frame.bStreamStart = 1;
    frame.nWidth = W;
    frame.nHeight = H;
    frame.ulLength = static_cast<uint32_t>(picture.size());
    ASSERT_EQ(target ? Norvane_Qm4400ruzplay_Render1RenderOneVideoFrame(frame, kCard)
                     : Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard),
              1);
  }
  // One sound frame of a render target, starting its stream, through the exports.
  void RenderSound(int target, LONGLONG stamp) {
    MediaFrame frame;
    ASSERT_EQ(target ? Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer(&frame, kCard)
                     : Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(&frame, kCard),
              1);
    frame.rtTimeStamp = stamp;
    frame.bStreamStart = 1;
    frame.ulLength = 7680;
    ASSERT_EQ(target ? Norvane_Qm4400ruzplay_Render1RenderOneAudioFrame(frame, kCard)
                     : Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(frame, kCard),
              1);
  }
  // A next file that can be switched in: open, at its start position, and
  // its graph runs.
  static void NextFileReady(LONGLONG start = 0, LONGLONG current = 0) {
    playerdouble::SetResult("NextIsFileOpen", 1);
    playerdouble::SetResult("NextRun", 1);
    playerdouble::SetPositions(true, start, start + 100 * kPeriod, current);
  }
  // Waits until the switch has reached its wait for the write threads.
  static bool SwitchWaiting() {
    return qmtest::WaitFor([] { return CountOf("NextStop") > 0; });
  }
  // MediaSwitch on a thread of its own while the card clock steps (the write
  // threads take the new target only as the clock moves); it must succeed.
  void SwitchWhileTheClockSteps() {
    std::atomic<int> result{-1};
    std::thread switcher([&] { result = Norvane_Qm4400ruzplay_MediaSwitch(kCard); });
    const bool waiting = SwitchWaiting();
    const bool done = StepUntil([&] { return result != -1; });
    switcher.join();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(done);
    EXPECT_EQ(result, 1);
  }

  static uint64_t ticks_;
  static CQm4400ruzplayMainFunc* engine_;
};

uint64_t CardTest::ticks_ = 0;
CQm4400ruzplayMainFunc* CardTest::engine_ = nullptr;

// A card of its own for each test: the switch, the watch thread, the card
// lock and what the card shows.
class MediaControlTest : public CardTest {
 protected:
  void SetUp() override {
    OpenTheCard();
  }
  void TearDown() override {
    CloseTheCard();
  }
};

// One card for the tests of values, windows and anchoring; each test starts
// from the engine's state after open and a fresh stand-in.
class MediaSettingsTest : public CardTest {
 protected:
  static void SetUpTestSuite() {
    OpenTheCard();
  }
  static void TearDownTestSuite() {
    CloseTheCard();
  }
  void SetUp() override {
    ASSERT_NE(engine_, nullptr);
    playerdouble::Reset();
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_rtCardTimeBase[0] = engine_->m_rtMediaTimeBase[0] = 0;
    engine_->m_nMosaicCount = 0;
    engine_->m_bFirstFramePause = 0;
    for (int i = 0; i < 2; ++i) engine_->m_nDvdAudioIndex[i] = engine_->m_nDvdSubPictureIndex[i] = 0;
    for (int i = 0; i < CPlayCardMainFunc::kDveRectangles; ++i)
      engine_->m_rcDve[i] = (i == 0 || i == 2) ? MediaFrameRect{0, 0, 0, 0} : MediaFrameRect{0, 0, W, H};
    LeaveCriticalSection(&engine_->m_csRender);
  }
};

// ---- opening the next file: the fitted window ----

struct FittingCase {
  const char* name;
  DWORD aspectWidth, aspectHeight, width, height;
  MediaFrameRect fitted;
};

const FittingCase kFittingCases[] = {
    {"16:9 aspect", 16, 9, 720, 576, {0, 85, 720, 490}},
    {"720 x 480 without aspect", 0, 0, 720, 480, {0, 48, 720, 528}},
    {"4:3 aspect, the output's ratio", 4, 3, 352, 288, {0, 0, 720, 576}},
    {"720 x 576 without aspect, the output's ratio", 0, 0, 720, 576, {0, 0, 720, 576}},
    {"21:9 aspect", 21, 9, 720, 576, {0, 134, 720, 442}},
    {"a ratio of 2.6 is left unfitted", 13, 5, 720, 576, {0, 0, 720, 576}},
    {"a ratio above 2.6 is left unfitted", 3, 1, 720, 576, {0, 0, 720, 576}},
    {"narrower: 480 x 576 without aspect", 0, 0, 480, 576, {120, 0, 600, 576}},
    {"narrower: 1:1 aspect", 1, 1, 720, 576, {72, 0, 648, 576}},
    {"no aspect and no picture size", 0, 0, 0, 0, {0, 0, 720, 576}},
};

TEST_F(MediaSettingsTest, NextOpenFitsTheNextFileToTheOutputRatio) {
  playerdouble::SetResult("OpenNext", 1);
  playerdouble::SetResult("NextGetFileInformation", 1);
  for (const FittingCase& c : kFittingCases) {
    SCOPED_TRACE(c.name);
    MediaFileRecord info{};
    info.nAspectX = c.aspectWidth;
    info.nAspectY = c.aspectHeight;
    info.nWidth = c.width;
    info.nHeight = c.height;
    playerdouble::SetFileInformation(true, info);
    SetDve(2, MediaFrameRect{1, 2, 3, 4});
    SetDve(5, MediaFrameRect{5, 6, 7, 8});
    playerdouble::TakeCalls();
    ASSERT_EQ(engine_->MediaNextOpen(CString(L"/media/next.mpg")), 1);
    EXPECT_TRUE(SameRect(Dve(5), c.fitted)) << RectText(Dve(5));
    EXPECT_TRUE(SameRect(Dve(2), MediaFrameRect{0, 0, 0, 0})) << "the next source window is the whole picture";
    const std::vector<Call> calls = playerdouble::TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].operation, "NextSetRateConversion");
    EXPECT_EQ(calls[0].Arg(0), 1) << "PAL";
    EXPECT_EQ(calls[1].operation, "OpenNext");
    EXPECT_EQ(calls[1].name, L"/media/next.mpg");
    EXPECT_EQ(calls[2].operation, "NextGetFileInformation");
  }

  // A refused rate conversion or open gives 0 and keeps the windows.
  SetDve(5, MediaFrameRect{5, 6, 7, 8});
  playerdouble::TakeCalls();
  playerdouble::SetResult("NextSetRateConversion", 0);
  EXPECT_EQ(engine_->MediaNextOpen(CString(L"a.mpg")), 0);
  EXPECT_EQ(CountOf("OpenNext"), 0u);
  playerdouble::SetResult("NextSetRateConversion", 1);
  playerdouble::SetResult("OpenNext", 0);
  EXPECT_EQ(engine_->MediaNextOpen(CString(L"a.mpg")), 0) << "OpenNext fails";
  EXPECT_TRUE(SameRect(Dve(5), MediaFrameRect{5, 6, 7, 8}));
}

// ---- anchoring to card time ----

TEST_F(MediaSettingsTest, PlayAnchorsAtTheNextFieldAndRefusesAPositionBeforeTheStart) {
  playerdouble::SetResult("Play", 1);
  playerdouble::SetPositions(false, 2 * kPeriod, 50 * kPeriod, kPeriod);
  EXPECT_EQ(engine_->MediaPlay(), 0) << "the position lies before the start";
  EXPECT_EQ(CountOf("Play"), 0u);
  EXPECT_EQ(TimeBase(), std::make_pair(LONGLONG{0}, LONGLONG{0})) << "nothing anchored";

  playerdouble::TakeCalls();
  playerdouble::SetPositions(false, 2 * kPeriod, 50 * kPeriod, 7 * kPeriod);
  const LONGLONG t = NextField();
  EXPECT_EQ(engine_->MediaPlay(), 1);
  const std::vector<Call> calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, "SetStartReference");
  EXPECT_EQ(calls[0].Arg(0), t);
  EXPECT_EQ(calls[3].operation, "Play");
  EXPECT_EQ(TimeBase(), std::make_pair(t, 5 * kPeriod));
}

// Each re-anchoring operation: the next field time to the player first, the
// time base (t, 0), then the operation itself.
struct AnchorCase {
  const char* operation;
  int (*call)(CQm4400ruzplayMainFunc*);
  int playerResult;
  int expected;
};

const AnchorCase kAnchorCases[] = {
    {"Seek",
     [](CQm4400ruzplayMainFunc* e) {
       return e->MediaSeek({0, 0, 1, 0}, {0, 0, 9, 0});
     },
     1, 1},
    {"Seek",
     [](CQm4400ruzplayMainFunc* e) {
       return e->MediaSeek({0, 0, 1, 0}, {0, 0, 9, 0});
     },
     0, 0},
    {"SeekForward",
     [](CQm4400ruzplayMainFunc* e) {
       return e->MediaSeekForward({0, 0, 2, 0});
     },
     1, 1},
    {"SetDvdAudioIndex", [](CQm4400ruzplayMainFunc* e) { return e->MediaSetDvdAudioIndex(2); }, 1, 1},
    {"SetDvdSubPictureIndex", [](CQm4400ruzplayMainFunc* e) { return e->MediaSetDvdSubPictureIndex(3); }, 1, 1},
};

TEST_F(MediaSettingsTest, SeeksAndDvdStreamsHandThePlayerTheNextFieldTimeAndResetThePositionBase) {
  playerdouble::SetResult("IsFileOpen", 1);
  for (const AnchorCase& c : kAnchorCases) {
    SCOPED_TRACE(c.operation);
    playerdouble::SetResult(c.operation, c.playerResult);
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_rtMediaTimeBase[0] = 12345;
    LeaveCriticalSection(&engine_->m_csRender);
    Step(1);
    playerdouble::TakeCalls();
    const LONGLONG t = NextField();
    EXPECT_EQ(c.call(engine_), c.expected);
    // The seek asks first whether a file is open; the rest is the anchoring.
    std::vector<Call> calls = playerdouble::TakeCalls();
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const Call& k) { return k.operation == "IsFileOpen"; }),
                calls.end());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "SetStartReference");
    EXPECT_EQ(calls[0].Arg(0), t);
    EXPECT_EQ(calls[1].operation, c.operation);
    EXPECT_EQ(TimeBase(), std::make_pair(t, LONGLONG{0}));
  }
}

TEST_F(MediaSettingsTest, ASeekThePlayerSaysStartsBeyondTheFileIsRefusedBeforeAnything) {
  playerdouble::SetResult("IsFileOpen", 1);
  playerdouble::SetResult("StartWithinCurrentFile", 0);
  playerdouble::SetResult("Seek", 1);
  EnterCriticalSection(&engine_->m_csRender);
  engine_->m_rtMediaTimeBase[0] = 12345;
  LeaveCriticalSection(&engine_->m_csRender);
  const auto before = TimeBase();
  playerdouble::TakeCalls();
  EXPECT_EQ(engine_->MediaSeek({99, 0, 0, 0}, {0, 0, 0, 0}), 0);
  EXPECT_EQ(playerdouble::Operations(), std::vector<std::string>{"IsFileOpen"})
      << "no seek and no new start reference";
  EXPECT_EQ(TimeBase(), before) << "the playback is not anchored anew";
  EXPECT_NE(Log().find(" : MediaSeek: card 0, start 99:00:00:00 lies beyond the end of the file, refused\r\n"),
            std::string::npos);
  playerdouble::SetResult("StartWithinCurrentFile", 1);
}

TEST_F(MediaSettingsTest, TheDvdIndexCacheKeepsARepeatedIndexFromThePlayer) {
  // The caches start at 0.
  EXPECT_EQ(engine_->MediaSetDvdAudioIndex(0), 1);
  EXPECT_EQ(engine_->MediaSetDvdSubPictureIndex(0), 1);
  EXPECT_EQ(engine_->MediaNextSetDvdAudioIndex(0), 1);
  EXPECT_EQ(engine_->MediaNextSetDvdSubPictureIndex(0), 1);
  EXPECT_TRUE(playerdouble::TakeCalls().empty());
  // The current and next caches are apart; the next file is not re-anchored.
  EXPECT_EQ(engine_->MediaSetDvdAudioIndex(4), 1);
  EXPECT_EQ(playerdouble::TakeCalls().size(), 2u);
  EXPECT_EQ(engine_->MediaSetDvdAudioIndex(4), 1);
  EXPECT_TRUE(playerdouble::TakeCalls().empty());
  EXPECT_EQ(engine_->MediaNextSetDvdAudioIndex(4), 1);
  std::vector<Call> calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "NextSetDvdAudioIndex");
  EXPECT_EQ(calls[0].Arg(0), 4);
  playerdouble::SetResult("NextSetDvdSubPictureIndex", 0);
  EXPECT_EQ(engine_->MediaNextSetDvdSubPictureIndex(5), 0) << "the player's answer";
  EXPECT_EQ(engine_->MediaNextSetDvdSubPictureIndex(5), 1) << "cached although the player refused";
  EXPECT_EQ(CountOf("NextSetDvdSubPictureIndex"), 1u);
}

TEST_F(MediaSettingsTest, NextSeekRunsAndPausesTheNextGraphFirstWhenTheFirstFrameIsHeld) {
  playerdouble::SetResult("NextIsFileOpen", 1);
  playerdouble::SetResult("NextSeek", 1);
  EXPECT_EQ(engine_->MediaNextSeek({0, 0, 3, 0}, {0, 1, 0, 0}), 1);
  EXPECT_EQ(playerdouble::Operations(), (std::vector<std::string>{"NextIsFileOpen", "NextSeek"}));
  playerdouble::TakeCalls();
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaEnableFirstFramePause(kCard), 1);
  EXPECT_EQ(engine_->MediaNextSeek({0, 0, 3, 0}, {0, 1, 0, 0}), 1);
  EXPECT_EQ(playerdouble::Operations(),
            (std::vector<std::string>{"NextIsFileOpen", "NextRun", "NextPause", "NextSeek"}));
  const Call seek = playerdouble::CallsOf("NextSeek")[0];
  EXPECT_EQ(seek.Arg(0), 3 << 8);
  EXPECT_EQ(seek.Arg(1), 1 << 16);
  // A seek the next graph refuses.
  playerdouble::SetResult("NextSeek", 0);
  EXPECT_EQ(engine_->MediaNextSeek({0, 0, 3, 0}, {0, 1, 0, 0}), 0);
  EXPECT_NE(Log().find(" : MediaNextSeek: card 0, seek to 00:00:03:00 refused\r\n"), std::string::npos);
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaDisableFirstFramePause(kCard), 1);
}

// A seek on a channel without a file gives 0 with its line, and reaches no
// graph: the graph of an empty channel takes any position and would report
// a seek that positioned nothing.
TEST_F(MediaSettingsTest, ASeekWithoutAFileIsRefusedWithALineBeforeAnything) {
  struct SeekCase {
    const char* name;
    int (*seek)(CQm4400ruzplayMainFunc*);
    const char* line;
  } cases[] = {
      {"MediaSeek", [](CQm4400ruzplayMainFunc* e) { return e->MediaSeek({0, 0, 1, 0}, {0, 0, 9, 0}); },
       " : MediaSeek: card 0, no file is open\r\n"},
      {"MediaNextSeek", [](CQm4400ruzplayMainFunc* e) { return e->MediaNextSeek({0, 0, 1, 0}, {0, 0, 9, 0}); },
       " : MediaNextSeek: card 0, no file is open\r\n"},
  };
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaEnableFirstFramePause(kCard), 1);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The graphs answer a seek with 1, as the graph of an empty channel does.
    playerdouble::Reset();
    playerdouble::SetResult("Seek", 1);
    playerdouble::SetResult("NextSeek", 1);
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_rtMediaTimeBase[0] = 12345;
    LeaveCriticalSection(&engine_->m_csRender);
    const auto before = TimeBase();
    const size_t lines = Log().size();
    EXPECT_EQ(c.seek(engine_), 0);
    const std::vector<std::string> operations = playerdouble::Operations();
    ASSERT_EQ(operations.size(), 1u) << "only the question whether a file is open";
    EXPECT_EQ(operations[0], std::string(c.name) == "MediaSeek" ? "IsFileOpen" : "NextIsFileOpen");
    EXPECT_EQ(TimeBase(), before) << "the playback is not anchored anew";
    EXPECT_NE(Log().find(c.line, lines), std::string::npos);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaDisableFirstFramePause(kCard), 1);
}

// ---- the switch ----

TEST_F(MediaControlTest, TheSwitchMovesBothWriteThreadsToTheNewRenderTarget) {
  // Before the end-of-file event exists a switch gives 0 and switches nothing.
  NextFileReady();
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaSwitch(kCard), 0);
  EXPECT_EQ(CountOf("SwitchToNext"), 0u);
  EXPECT_EQ(CountOf("NextRun"), 0u);
  EXPECT_EQ(RenderTarget(), 0);

  void* event = nullptr;
  ASSERT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"media-control-switch", &event, kCard), 1);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  const std::vector<uint8_t> first = Solid(0x51, 0x5A, 0xF0), second = Solid(0x91, 0x36, 0x22),
                             third = Solid(0x29, 0xF0, 0x6E);
  Render(0, first, static_cast<LONGLONG>(ticks_) * 100 + 2 * kPeriod);
  ASSERT_TRUE(StepUntil([&] { return LastChecksum() == Checksum(first); }));

  // Render target 0 to 1. The next file's start lies at 40 frames and it is
  // positioned 5 frames in.
  struct Pass {
    bool fieldUpdate;
    int target;
    const std::vector<uint8_t>* picture;
  } passes[] = {{false, 1, &second}, {true, 0, &third}};
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.fieldUpdate ? "field-update overlay mode" : "frame mode");
    if (pass.fieldUpdate) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_EnableCGUpdateField(kCard), 1);
    }
    NextFileReady(40 * kPeriod, 45 * kPeriod);
    playerdouble::TakeCalls();
    const LONGLONG t = NextField() - (pass.fieldUpdate ? 1600000 : 0);
    ASSERT_NO_FATAL_FAILURE(SwitchWhileTheClockSteps());
    EXPECT_EQ(SwitchPending(), std::make_pair(0, 0)) << "both write threads took the new target";
    EXPECT_EQ(RenderTarget(), pass.target);
    EXPECT_EQ(playerdouble::Operations(),
              (std::vector<std::string>{"ResetEndOfFileEvent", "NextIsFileOpen", "GetStatus", "SetStartReference",
                                        "NextApplySettings", "NextGetFileInformation", "NextGetPositions",
                                        "NextGetCurrentPosition", "NextRun", "SwitchToNext", "NextStop"}));
    EXPECT_EQ(playerdouble::CallsOf("SetStartReference")[0].Arg(0), t);
    EXPECT_EQ(TimeBase(), std::make_pair(t, 5 * kPeriod));

    // The new file's first picture, at its position: the card shows it.
    Render(pass.target, *pass.picture, 5 * kPeriod);
    EXPECT_TRUE(StepUntil([&] { return LastChecksum() == Checksum(*pass.picture); }));
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(event, kCard), 1);
}

// The current file's frames still queued go to the card before the next
// file's. Once the current file hands no more over (paused at its end, or
// stopped), the next file starts in the slot after the last of them, picture
// or sound, so that it neither waits behind a held picture nor comes due
// together with them; while the current file runs, the next field time holds.
TEST_F(MediaControlTest, TheNextFileStartsRightAfterTheFramesAStoppedFileStillHasQueued) {
  void* event = nullptr;
  ASSERT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"media-control-follow", &event, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  const std::vector<uint8_t> picture = Solid(0x51, 0x5A, 0xF0);
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    DWORD status;  // of the current file: 1 paused, 2 running, 3 stopped
    bool fieldUpdate;
    int pictureAhead, soundAhead;  // frames after the next field; kNone: nothing queued
    int startAhead;                // where the next file starts
  } cases[] = {
      {"paused at its end, pictures queued", 1, false, 3, kNone, 4},
      {"paused, its sound queued beyond its pictures", 1, false, 2, 5, 6},
      {"paused, its pictures queued beyond its sound", 1, false, 6, 1, 7},
      {"stopped, in field-update overlay mode", 3, true, 3, kNone, 4},
      {"still running", 2, false, 3, 3, 0},
      {"paused with nothing queued", 1, false, kNone, kNone, 0},
      {"paused with nothing queued, field-update overlay mode", 1, true, kNone, kNone, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.fieldUpdate ? Norvane_Qm4400ruzplay_EnableCGUpdateField(kCard)
                            : Norvane_Qm4400ruzplay_DisableCGUpdateField(kCard),
              1);
    playerdouble::SetResult("GetStatus", 1);
    playerdouble::SetStatus(false, c.status);
    const int target = RenderTarget();
    const LONGLONG next = NextField();
    // A frame starting its stream is queued at its stamp plus the card time
    // base less the position base.
    const auto [cardBase, positionBase] = TimeBase();
    if (c.pictureAhead != kNone) Render(target, picture, next + c.pictureAhead * kPeriod - cardBase + positionBase);
    if (c.soundAhead != kNone) RenderSound(target, next + c.soundAhead * kPeriod - cardBase + positionBase);
    NextFileReady();
    playerdouble::TakeCalls();
    ASSERT_NO_FATAL_FAILURE(SwitchWhileTheClockSteps());
    ASSERT_EQ(CountOf("SetStartReference"), 1u);
    EXPECT_EQ(playerdouble::CallsOf("SetStartReference")[0].Arg(0), next + c.startAhead * kPeriod);
    EXPECT_EQ(TimeBase().first, next + c.startAhead * kPeriod);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_DisableCGUpdateField(kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(event, kCard), 1);
}

// The switch is made when the wait for the write threads begins (the next
// file is current, the engine's target is the new one): when the bound runs
// out first, MediaSwitch still gives 1, with a line that the threads take
// the new target late. A caller that took 0 for a switch not made would
// switch again, past the file just made current.
TEST_F(MediaControlTest, ASwitchWhoseTargetIsNotTakenInTimeIsMadeAndSaysSo) {
  HANDLE event = nullptr;
  ASSERT_EQ(engine_->InitialEndOfFilePlaybackEvent(CString(L"media-control-bound"), &event), 1);
  engine_->m_dwSwitchWaitMs = 50;
  // A video and a sound frame of target 0 that are never due: neither write
  // thread moves to the new target while they are queued.
  MediaFrame frame;
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard), 1);
  frame.rtTimeStamp = LONGLONG{1} << 60;
  frame.bStreamStart = 0;
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(&frame, kCard), 1);
  frame.rtTimeStamp = LONGLONG{1} << 60;
  frame.bStreamStart = 0;
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(frame, kCard), 1);
  NextFileReady();
  EXPECT_EQ(engine_->MediaSwitch(), 1);
  EXPECT_EQ(CountOf("SwitchToNext"), 1u);
  EXPECT_EQ(RenderTarget(), 1) << "the next file is current";
  EXPECT_EQ(SwitchPending(), std::make_pair(1, 1)) << "the write threads still owe the move";
  EXPECT_NE(Log().find(" : MediaSwitch: card 0, the next file is current, but the write-to-card threads did not take "
                       "the new render target within 50 ms (they take it late)\r\n"),
            std::string::npos);
  CloseHandle(event);
}

// A next graph that does not run, or a switch the player cannot make (the
// current file's renderers stay in their hand-over past the player's bound),
// gives 0: nothing switches, the current file keeps its time base and the
// next file stays open, paused, for another try.
TEST_F(MediaControlTest, ASwitchThePlayerCannotMakeKeepsBothFilesAndGivesZero) {
  HANDLE event = nullptr;
  ASSERT_EQ(engine_->InitialEndOfFilePlaybackEvent(CString(L"media-control-refused"), &event), 1);
  struct Refusal {
    const char* operation;
    const char* logged;
  } refusals[] = {{"NextRun", "the next file's graph did not run, switch not made"},
                  {"SwitchToNext", "the current file's renderers did not leave their hand-over, switch not made"}};
  const std::string prefix = " : MediaSwitch: card 0, ";
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.operation);
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_rtCardTimeBase[0] = 7 * kPeriod;
    engine_->m_rtMediaTimeBase[0] = 3 * kPeriod;
    LeaveCriticalSection(&engine_->m_csRender);
    NextFileReady(40 * kPeriod, 45 * kPeriod);
    playerdouble::SetResult(refusal.operation, 0);
    playerdouble::TakeCalls();
    EXPECT_EQ(Norvane_Qm4400ruzplay_MediaSwitch(kCard), 0);
    EXPECT_EQ(CountOf("NextStop"), 0u) << "the next file is not closed";
    EXPECT_EQ(CountOf("NextPause"), 1u) << "the next file is held";
    EXPECT_EQ(RenderTarget(), 0);
    EXPECT_EQ(SwitchPending(), std::make_pair(0, 0));
    EXPECT_EQ(TimeBase(), std::make_pair(7 * kPeriod, 3 * kPeriod)) << "the current file's time base";
    EXPECT_NE(Log().find(prefix + refusal.logged + "\r\n"), std::string::npos);
    playerdouble::SetResult(refusal.operation, 1);
  }
  CloseHandle(event);
}

// A MediaSwitch with no next file to switch to, or with one whose position
// lies before its seek start, gives 0 with a line and switches nothing.
TEST_F(MediaControlTest, ASwitchWithoutANextFileToSwitchToGivesZeroWithALine) {
  HANDLE event = nullptr;
  ASSERT_EQ(engine_->InitialEndOfFilePlaybackEvent(CString(L"media-control-nothing"), &event), 1);
  struct NothingCase {
    const char* name;
    int open;
    LONGLONG start, current;
    const char* line;
  } cases[] = {
      {"no next file", 0, 0, 0, " : MediaSwitch: card 0, no file is open on the next channel\r\n"},
      {"a position before the start", 1, 40 * kPeriod, 30 * kPeriod,
       " : MediaSwitch: card 0, the next file's position lies before its seek start, switch not made\r\n"},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextFileReady(c.start, c.current);
    playerdouble::SetResult("NextIsFileOpen", c.open);
    playerdouble::TakeCalls();
    const size_t before = Count(Log(), c.line);
    EXPECT_EQ(Norvane_Qm4400ruzplay_MediaSwitch(kCard), 0);
    EXPECT_EQ(CountOf("SwitchToNext"), 0u);
    EXPECT_EQ(CountOf("NextRun"), 0u);
    EXPECT_EQ(RenderTarget(), 0);
    EXPECT_EQ(Count(Log(), c.line) - before, 1u);
  }
  CloseHandle(event);
}

// ---- the window-ratio adjustment across switches ----

// A 16:9 and a 4:3 next file, each with pictures of its own grey, with the
// window-ratio adjustment on: on the 720 x 576 output the 16:9 file's
// pictures lie between black bars (its window is lines 85 to 490, six lines
// of the picture left out at either end), the 4:3 file's cover the frame.
class RatioSwitchTest : public MediaControlTest {
 protected:
  struct File {
    const char* name;
    MediaFileRecord record;
    uint8_t level;
    bool letterboxed;
  };
  static File MakeFile(const char* name, DWORD ax, DWORD ay, DWORD width, DWORD height, uint8_t level,
                       bool letterboxed) {
    File f{name, {}, level, letterboxed};
    f.record.nAspectX = ax;
    f.record.nAspectY = ay;
    f.record.nWidth = width;
    f.record.nHeight = height;
    return f;
  }
  void SetUp() override {
    MediaControlTest::SetUp();
    ASSERT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"media-control-ratio", &event_, kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaDisableAutoSwitch(kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaEnableWindowRatioAutoAdjust(kCard), 1);
    playerdouble::SetResult("OpenNext", 1);
    playerdouble::SetResult("NextGetFileInformation", 1);
  }
  void TearDown() override {
    if (event_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(event_, kCard), 1);
    }
    MediaControlTest::TearDown();
  }
  // The file as the next file: the player gives its record from now on.
  static int Open(const File& file) {
    playerdouble::SetFileInformation(true, file.record);
    return engine_->MediaNextOpen(CString(L"/media/clip.mp4"));
  }
  // The luma of line y at the centre column of the picture the card showed last.
  static int Luma(int y) {
    qmcard::FrameRecord record;
    std::vector<uint8_t> data;
    if (!qmcard::ShownFrame(kCard, FrameRing::kVideoPlayback, 0, &record, &data) || data.size() < kFrameBytes)
      return -1;
    return static_cast<int>(data[(static_cast<size_t>(y) * W + W / 2) * 2]);
  }
  static bool Near(int value, int level) { return std::abs(value - level) <= 4; }
  // The file's first picture on the engine's render target, due at once (as
  // a paused file's pre-roll picture is): once the card shows it, it is
  // placed by the file's ratio.
  void ExpectFirstPicturePlaced(const File& file, const std::string& when) {
    Render(RenderTarget(), Solid(file.level, 0x80, 0x80), -8 * kPeriod);
    ASSERT_TRUE(StepUntil([&] { return Near(Luma(H / 2), file.level); })) << "the file's picture is shown";
    const int bar = Luma(40);
    EXPECT_TRUE(file.letterboxed ? Near(bar, 0x10) : Near(bar, file.level))
        << "line 40 has luma " << bar << (file.letterboxed ? ": stretched" : ": letterboxed") << when;
  }

  const File wide_ = MakeFile("16:9, 1024 x 576", 16, 9, 1024, 576, 0x50, true);
  const File narrow_ = MakeFile("4:3, 720 x 576", 4, 3, 720, 576, 0xB0, false);
  void* event_ = nullptr;
};

// Each file placed by its own ratio from its first picture on, over many
// switches between the two: whether the first picture comes in the pass
// where the video write thread moves to the new render target or frames
// later, and whether the application opens the file after it (the other
// ratio) before that picture comes, as a play-out program does at each
// end-of-file event.
TEST_F(RatioSwitchTest, EachSwitchedFileIsPlacedByItsOwnRatioFromItsFirstPicture) {
  const File* files[2] = {&wide_, &narrow_};
  constexpr int kSwitches = 50;
  ASSERT_EQ(Open(wide_), 1);
  for (int k = 0; k < kSwitches; ++k) {
    const File& file = *files[k % 2];
    const File& after = *files[(k + 1) % 2];
    SCOPED_TRACE("switch " + std::to_string(k) + " to the " + file.name + " file");
    NextFileReady();
    ASSERT_NO_FATAL_FAILURE(SwitchWhileTheClockSteps());
    const bool openBefore = k % 2 == 1;
    if (openBefore) {
      ASSERT_EQ(Open(after), 1);
    }
    // The first picture 0, 1 or 2 frames after the write thread took the target.
    Step(k % 3);
    ASSERT_NO_FATAL_FAILURE(
        ExpectFirstPicturePlaced(file, openBefore ? " (the next file opened before the first picture)" : ""));
    if (!openBefore) {
      ASSERT_EQ(Open(after), 1);
    }
    if (HasFailure()) break;
  }
}

// A switch of the media watch thread that comes while the application opens
// the next file, after the player has opened it and before the open has
// fitted it, switches to that file: it is placed by its own ratio, not by the
// one the file before it left as the next fitted window.
TEST_F(RatioSwitchTest, ASwitchDuringTheNextOpenPlacesTheOpenedFileByItsOwnRatio) {
  const struct {
    const File* before;
    const File* opened;
  } cases[] = {{&narrow_, &wide_}, {&wide_, &narrow_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the ") + c.opened->name + " file after the " + c.before->name + " one");
    ASSERT_EQ(Open(*c.before), 1);
    NextFileReady();
    ASSERT_NO_FATAL_FAILURE(SwitchWhileTheClockSteps());
    ASSERT_NO_FATAL_FAILURE(ExpectFirstPicturePlaced(*c.before, ""));
    // The switch runs inside the player's open (on a thread of its own, as
    // the watch thread would, while the clock steps).
    std::atomic<int> switched{-1};
    playerdouble::SetHook([&](const Call& call) {
      if (call.operation != "OpenNext" || switched != -1) return;
      std::thread watch([&] { switched = engine_->MediaSwitch(); });
      StepUntil([&] { return switched != -1; });
      watch.join();
    });
    NextFileReady();
    EXPECT_EQ(Open(*c.opened), 1);
    playerdouble::SetHook(nullptr);
    ASSERT_EQ(switched, 1) << "the switch came during the open";
    ASSERT_NO_FATAL_FAILURE(ExpectFirstPicturePlaced(*c.opened, " (switched to during its open)"));
  }
}

// ---- DVE windows ----

struct WindowCase {
  DWORD x, y, width, height;
  bool taken;
};

const WindowCase kWindowCases[] = {
    {0, 0, 720, 576, true},
    {100, 50, 200, 100, true},
    {720, 576, 0, 0, true},
    {600, 0, 121, 10, false},
    {0, 500, 10, 77, false},
    {721, 0, 0, 0, false},
    {0, 577, 0, 0, false},
    {0xFFFFFF00u, 0, 0x100, 10, false},
    {0, 0xFFFFFF00u, 10, 0x100, false},
    {1, 1, 0xFFFFFFFFu, 10, false},
    {0, 0, 0, 0, true},
};

struct WindowSetter {
  const char* name;
  const char* playerOperation;
  int (CPlayCardMainFunc::*set)(DWORD, DWORD, DWORD, DWORD);
  std::vector<int> windows;  // the engine rectangles the setter stores
  const char* fileCheck;     // the player's query that must find a file, or null
};

const WindowSetter kWindowSetters[] = {
    {"current destination", "SetDveDestWindow", &CPlayCardMainFunc::MediaSetDveDestWindow, {1, 3}, nullptr},
    {"current source", "SetDveSourceWindow", &CPlayCardMainFunc::MediaSetDveSourceWindow, {0}, "IsFileOpen"},
    {"next destination", "NextSetDveDestWindow", &CPlayCardMainFunc::MediaNextSetDveDestWindow, {3}, nullptr},
    {"next source", "NextSetDveSourceWindow", &CPlayCardMainFunc::MediaNextSetDveSourceWindow, {2}, "NextIsFileOpen"},
};

TEST_F(MediaSettingsTest, DveWindowsInsideThePictureAreTakenAndTheRestIgnoredWithoutWrapping) {
  for (const WindowSetter& s : kWindowSetters) {
    SCOPED_TRACE(s.name);
    if (s.fileCheck) {
      EXPECT_EQ((engine_->*s.set)(0, 0, 10, 10), 0) << "no file";
      EXPECT_EQ(CountOf(s.playerOperation), 0u);
      playerdouble::SetResult(s.fileCheck, 1);
    }
    for (const WindowCase& c : kWindowCases) {
      SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.width) + " " +
                   std::to_string(c.height));
      const MediaFrameRect marker{7, 7, 9, 9};
      for (int i : {0, 1, 2, 3}) SetDve(i, marker);
      playerdouble::TakeCalls();
      EXPECT_EQ((engine_->*s.set)(c.x, c.y, c.width, c.height), 1);
      const MediaFrameRect expected =
          c.taken ? MediaFrameRect{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y),
                                   static_cast<int32_t>(c.x + c.width), static_cast<int32_t>(c.y + c.height)}
                  : marker;
      for (int i : {0, 1, 2, 3}) {
        const bool stored = std::find(s.windows.begin(), s.windows.end(), i) != s.windows.end();
        EXPECT_TRUE(SameRect(Dve(i), stored ? expected : marker)) << "rectangle " << i << " " << RectText(Dve(i));
      }
      const std::vector<Call> calls = playerdouble::CallsOf(s.playerOperation);
      ASSERT_EQ(calls.size(), c.taken ? 1u : 0u);
      if (c.taken) {
        EXPECT_EQ(calls[0].args, (std::vector<LONGLONG>{c.x, c.y, c.width, c.height}));
      }
    }
  }
}

// ---- mosaic ----

TEST_F(MediaSettingsTest, MosaicEntriesAreCheckedInOrderAndStoredAsRowsColumnsAndCells) {
  struct Case {
    const char* name;
    std::vector<DWORD> entries;  // five values an entry
    DWORD count;
    int result;
    int storedCount;
    std::vector<int> firstStored;  // the first stored entry, when any
  } cases[] = {
      {"level 255: cells of 100", {10, 20, 300, 200, 255}, 1, 1, 1, {20, 219, 10, 309, 100, 100}},
      {"level 1: cells of 1", {0, 0, 720, 576, 1}, 1, 1, 1, {0, 575, 0, 719, 1, 1}},
      {"level 0: cells of 1", {2, 4, 10, 10, 0}, 1, 1, 1, {4, 13, 2, 11, 1, 1}},
      {"level 128", {0, 0, 100, 100, 128}, 1, 1, 1, {0, 99, 0, 99, 50, 50}},
      {"a failing second entry keeps the first",
       {0, 0, 100, 100, 10, 0, 0, 100, 100, 256},
       2,
       0,
       1,
       {0, 99, 0, 99, 3, 3}},
      {"right edge past the picture", {700, 0, 22, 10, 1}, 1, 0, 0, {}},
      {"bottom edge on line H still passes", {0, 500, 10, 77, 1}, 1, 1, 1, {500, 576, 0, 9, 1, 1}},
      {"a width of 0 wraps the right edge", {0, 0, 0, 10, 1}, 1, 0, 0, {}},
      {"area smaller than a cell", {0, 0, 50, 50, 255}, 1, 0, 0, {}},
      // One convention with the next channel's mosaic: an area exactly one
      // cell large is taken, one a pixel smaller is not.
      {"area of exactly one cell of 100", {100, 100, 100, 100, 255}, 1, 1, 1, {100, 199, 100, 199, 100, 100}},
      {"area a pixel narrower than its cell", {100, 100, 99, 100, 255}, 1, 0, 0, {}},
      {"area a pixel lower than its cell", {100, 100, 100, 99, 255}, 1, 0, 0, {}},
      {"1 x 1 at cells of 1", {7, 9, 1, 1, 0}, 1, 1, 1, {9, 9, 7, 7, 1, 1}},
      {"1 x 1 at the picture's last pixel", {719, 575, 1, 1, 1}, 1, 1, 1, {575, 575, 719, 719, 1, 1}},
      {"a huge height wraps to before the top", {0, 5, 10, 0xFFFFFFFCu, 1}, 1, 0, 0, {}},
      {"count 0 clears the table", {}, 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_nMosaicCount = 0;
    LeaveCriticalSection(&engine_->m_csRender);
    EXPECT_EQ(Norvane_Qm4400ruzplay_MediaSetMosaicRectangles(c.entries.data(), c.count, kCard), c.result);
    EXPECT_EQ(engine_->m_nMosaicCount, c.storedCount);
    if (!c.firstStored.empty()) {
      EXPECT_EQ(std::vector<int>(engine_->m_nMosaic[0], engine_->m_nMosaic[0] + 6), c.firstStored);
    }
  }
  // 100 entries are taken, 101 are not; null entries with a count are refused.
  std::vector<DWORD> many;
  for (int i = 0; i < 101; ++i) many.insert(many.end(), {0, 0, 10, 10, 1});
  EXPECT_EQ(engine_->MediaSetMosaicRectangles(many.data(), 101), 0);
  EXPECT_EQ(engine_->MediaSetMosaicRectangles(many.data(), 100), 1);
  EXPECT_EQ(engine_->m_nMosaicCount, 100);
  EXPECT_EQ(engine_->MediaSetMosaicRectangles(nullptr, 1), 0);
  EXPECT_EQ(engine_->m_nMosaicCount, 100);
}

// ---- the background picture and the card lock ----

// ---- dropped media frames in the log ----

// While media-file playback is off, both write threads drop every media
// frame that comes due. A run of drops writes its line at the first drop and
// at every 1,000th with the count, not a line a frame, and a closing line
// with the count once frames flow again.
TEST_F(MediaControlTest, ARunOfDroppedMediaFramesWritesABoundedNumberOfLines) {
  const char* const kVideoText = " MeidaVideo Frame Dropped!!";
  const char* const kAudioText = " AudioWriteCardThread:MediaAudioFrame Dropped!";
  constexpr int kRun = 1100;
  const std::vector<uint8_t> picture = Solid(0x40, 0x80, 0x80);
  const size_t from = Log().size();
  // Frames stamped long before the card time: each is due at once.
  int video = 0, sound = 0;
  for (int round = 0; round < 4 * kRun && (video < kRun || sound < kRun); ++round) {
    while (video < kRun && engine_->m_qRender0VideoFree.GetCount() > 0) {
      ASSERT_NO_FATAL_FAILURE(Render(0, picture, 0));
      ++video;
    }
    while (sound < kRun && engine_->m_qRender0AudioFree.GetCount() > 0) {
      ASSERT_NO_FATAL_FAILURE(RenderSound(0, 0));
      ++sound;
    }
    Step(1);
  }
  ASSERT_EQ(video, kRun);
  ASSERT_EQ(sound, kRun);
  ASSERT_TRUE(StepUntil([&] {
    return engine_->m_qRender0VideoReady.IsEmpty() && engine_->m_qRender0AudioReady.IsEmpty();
  }));
  const std::string run = Log().substr(from);
  for (const char* text : {kVideoText, kAudioText}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Count(run, text), 2u) << "the first drop and the 1,000th";
    EXPECT_EQ(Count(run, std::string(" : ") + text + "\r\n"), 1u);
    EXPECT_EQ(Count(run, std::string(" : ") + text + " (1000 in a row)\r\n"), 1u);
  }

  // Frames flow again: one closing line for each run, with its length.
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  const LONGLONG soon = static_cast<LONGLONG>(ticks_) * 100 + 2 * kPeriod;
  ASSERT_NO_FATAL_FAILURE(Render(0, picture, soon));
  ASSERT_NO_FATAL_FAILURE(RenderSound(0, soon));
  ASSERT_NO_FATAL_FAILURE(Render(0, picture, soon + kPeriod));
  ASSERT_NO_FATAL_FAILURE(RenderSound(0, soon + kPeriod));
  const std::string videoFlows = std::string(" : ") + kVideoText + " (1100 in a row, frames flow again)\r\n";
  const std::string audioFlows = std::string(" : ") + kAudioText + " (1100 in a row, frames flow again)\r\n";
  EXPECT_TRUE(StepUntil([&] {
    const std::string now = Log().substr(from);
    return Count(now, videoFlows) == 1 && Count(now, audioFlows) == 1;
  })) << Log().substr(from);
  EXPECT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
}

TEST_F(MediaControlTest, TheBackgroundPictureBecomesTheIdleOutput) {
  std::vector<uint8_t> bgra(static_cast<size_t>(W) * H * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) {
    const size_t pixel = i / 4;
    bgra[i] = static_cast<uint8_t>(pixel % 251);
    bgra[i + 1] = static_cast<uint8_t>((pixel / W) % 233);
    bgra[i + 2] = 0x80;
    bgra[i + 3] = 0xFF;
  }
  std::vector<uint8_t> expected(kFrameBytes);
  ASSERT_EQ(CVideoImageOps().ConvertBgraTo422(bgra.data(), W * 4, expected.data(), W * 2, W, H), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaSetBackgroundPicture(bgra.data(), kCard), 1);
  EXPECT_EQ(engine_->MediaSetBackgroundPicture(nullptr), 0);
  // Neither stream is played: the card shows the background.
  EnterCriticalSection(&engine_->m_csRender);
  engine_->m_bCapturedStreamPlayback = 0;
  LeaveCriticalSection(&engine_->m_csRender);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
  EXPECT_TRUE(StepUntil([&] { return LastChecksum() == Checksum(expected); }));
}

TEST_F(MediaControlTest, WhileTheApplicationHoldsTheCardLockNoPictureIsComposed) {
  Step(2);
  ASSERT_EQ(engine_->Lock(), 1);
  struct Unlocker {
    CQm4400ruzplayMainFunc* engine;
    bool locked = true;
    void Unlock() {
      if (locked) engine->Unlock();
      locked = false;
    }
    ~Unlocker() {
      Unlock();
    }
  } unlocker{engine_};
  const uint64_t video = Advances(FrameRing::kVideoPlayback);
  // A media frame that is due at once: the video thread takes it in its media
  // stage, before it composes, so once it is gone the thread has come round
  // to the card lock.
  MediaFrame frame;
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard), 1);
  frame.rtTimeStamp = 0;
  frame.bStreamStart = 0;
  ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard), 1);
  for (int i = 0; i < 60 && engine_->m_qRender0VideoReady.GetCount() != 0; ++i) {
    ticks_ += kPalTicks;
    qmcard::SetManualTime(kCard, ticks_);
    qmtest::WaitFor([&] { return engine_->m_qRender0VideoReady.GetCount() == 0; }, 200);
  }
  ASSERT_EQ(engine_->m_qRender0VideoReady.GetCount(), 0);
  ticks_ += 3 * kPalTicks;
  qmcard::SetManualTime(kCard, ticks_);
  EXPECT_FALSE(qmtest::WaitFor([&] { return Advances(FrameRing::kVideoPlayback) > video; }, 200));
  unlocker.Unlock();
  EXPECT_TRUE(qmtest::WaitFor([&] { return Advances(FrameRing::kVideoPlayback) > video; }));
}

// ---- saved volume ----

TEST_F(MediaSettingsTest, TheSavedMediaVolumeIsKeptInEepromByte94) {
  EXPECT_EQ(engine_->MediaSetSavedAudioVolumn(77), 1);
  EXPECT_EQ(qmcard::GetEepromImage(kCard)[94], 77);
  EnterCriticalSection(&engine_->m_csRender);
  const DWORD saved = engine_->m_dwMediaSavedVolume;
  LeaveCriticalSection(&engine_->m_csRender);
  EXPECT_EQ(saved, 77u);
  DWORD volume = 0;
  EXPECT_EQ(engine_->MediaGetSavedAudioVolumn(&volume), 1);
  EXPECT_EQ(volume, 77u);
  EXPECT_EQ(engine_->MediaGetSavedAudioVolumn(nullptr), 0);
}

// ---- the media watch thread ----

TEST_F(MediaControlTest, EachCompletionSignalsTheNamedEventOnceAndSwitchesWhenAutoSwitchIsOn) {
  const std::wstring name = L"media-control-eof-" + std::to_wstring(getpid());
  HANDLE event = nullptr;
  ASSERT_EQ(engine_->InitialEndOfFilePlaybackEvent(CString(name.c_str()), &event), 1);
  EventChild child;
  ASSERT_EQ(child.Ask("open " + std::string(name.begin(), name.end())), "1");
  ASSERT_EQ(child.Ask("wait 0"), "0") << "not signalled at creation";
  NextFileReady();
  int target = 0;
  for (const bool autoSwitch : {true, false}) {
    ASSERT_EQ(autoSwitch ? Norvane_Qm4400ruzplay_MediaEnableAutoSwitch(kCard)
                         : Norvane_Qm4400ruzplay_MediaDisableAutoSwitch(kCard),
              1);
    for (int completion = 1; completion <= 2; ++completion) {
      SCOPED_TRACE(std::string(autoSwitch ? "auto switch, " : "no auto switch, ") + "completion " +
                   std::to_string(completion));
      playerdouble::TakeCalls();
      playerdouble::ReportEndOfStream();
      ASSERT_TRUE(StepUntil([] { return CountOf("SignalEndOfFileEvent") == 1; }));
      EXPECT_EQ(child.Ask("wait 5000"), "1");
      EXPECT_EQ(child.Ask("wait 0"), "0") << "once per completion";
      EXPECT_EQ(CountOf("SwitchToNext"), autoSwitch ? 1u : 0u);
      if (autoSwitch) target = 1 - target;
      EXPECT_EQ(RenderTarget(), target);
      EXPECT_EQ(SwitchPending(), std::make_pair(0, 0));
    }
  }
  EXPECT_EQ(child.End("quit"), 0);
  CloseHandle(event);
}

TEST_F(MediaControlTest, ClosingDuringAnAutomaticSwitchEndsTheSwitchAndJoinsEveryThread) {
  HANDLE event = nullptr;
  ASSERT_EQ(engine_->InitialEndOfFilePlaybackEvent(CString(L"media-control-close"), &event), 1);
  engine_->m_dwSwitchWaitMs = 600000;  // only the close can end the wait
  NextFileReady();
  playerdouble::ReportEndOfStream();
  ASSERT_TRUE(SwitchWaiting());
  std::atomic<int> closed{-1};
  std::thread closer([&] { closed = Norvane_Qm4400ruzplay_CloseCard(kCard); });
  const bool returned = qmtest::WaitFor([&] { return closed != -1; }, 10000);
  if (!returned) {
    // Let the switch finish so that the program can end.
    engine_->m_dwSwitchWaitMs = 0;
  }
  closer.join();
  engine_ = nullptr;
  EXPECT_TRUE(returned);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(qm::api::FindCard(kCard), nullptr);
  EXPECT_EQ(CountOf("SignalEndOfFileEvent"), 1u) << "the failed switch still signals the event";
  EXPECT_NE(Log().find(" : SwitchToNextFile: card 0, the engine is closing: the next file is current, but the "
                       "write-to-card threads have not taken the new render target\r\n"),
            std::string::npos);
  CloseHandle(event);
}

}  // namespace
