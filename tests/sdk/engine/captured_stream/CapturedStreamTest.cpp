// The captured stream's controls and the output controls beside it, through
// the exported functions of an owner card opened without hardware: the
// argument rules as tables of cases with what each stores, the video overlay
// mode with the stand-ins of the matting and keying libraries in this
// program's folder, the delay line's pools, and what the capture threads do
// without hardware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"

// Rectangles compared and printed by the checks (found beside the record).
static bool operator==(const MediaFrameRect& a, const MediaFrameRect& b) {
  // Compares edges, not sizes: right and bottom hold x + w and y + h, so a window at (10, 20) of
  // 100 x 50 equals (10, 20, 110, 70).
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// EXPECT_EQ uses both operators from inside the test library's templates, which find them through
// the namespace of MediaFrameRect. Moved into the unnamed namespace below, they would no longer be
// found there.
static std::ostream& operator<<(std::ostream& o, const MediaFrameRect& r) {
  return o << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// Only the call matters, not the value. As an initializer at namespace scope it runs before the
// tests start, and so before SetUpTestSuite opens the card.
const int g_namespace = qmtest::UsePrivateSimCards("capturedstream");

constexpr uint32_t kCard = 3;
// Length of one pool. The line has a video pool and an audio pool, which is why enabling it is
// expected to add twice this many memory regions.
constexpr int kDelayFrames = CPlayCardMainFunc::kDelayLineFrames;


// One card is opened for the whole suite and shared by its tests, so whatever a test stores is
// still there for the next. Several tests check a default first and put it back at the end; a new
// test that changes a setting others read has to do the same.
class CapturedStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failure is only remembered here; SetUp turns it into a failed test with a message, once
    // for each test of the suite.
    opened_ = Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE, kCard);
    if (opened_) engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
  }
  static void TearDownTestSuite() {
    // Closing is skipped if the open failed. The engine pointer came from the card's table entry,
    // so it is cleared together with the open state.
    if (opened_) Norvane_Qm4400ruzplay_CloseCard(kCard);
    opened_ = 0;
    engine_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use engine_
    // without checking it for null.
    ASSERT_EQ(opened_, 1) << "the owner did not open without hardware";
    ASSERT_NE(engine_, nullptr);
  }

  // Reads engine state under the render lock, as the engine threads do.
  template <typename T>
  static T Locked(const std::function<T()>& read) {
    // The value is copied while the lock is held and returned after it is released, so a structure
    // of several fields cannot be read half changed. The callback should return a value, not a
    // pointer into the engine.
    EnterCriticalSection(&engine_->m_csRender);
    T value = read();
    LeaveCriticalSection(&engine_->m_csRender);
    return value;
  }
  // Takes a pointer to member, so a check can name the field and the locking stays in one place.
  // The fields belong to the base class and are reached through the derived engine.
  static MediaFrameRect Rect(const MediaFrameRect CPlayCardMainFunc::*member) {
    return Locked<MediaFrameRect>([&] { return engine_->*member; });
  }
  static int Value(int CPlayCardMainFunc::*member) {
    return Locked<int>([&] { return engine_->*member; });
  }

  static int opened_;
  static CQm4400ruzplayMainFunc* engine_;
};

int CapturedStreamTest::opened_ = 0;
CQm4400ruzplayMainFunc* CapturedStreamTest::engine_ = nullptr;

// ---- argument rules ----

TEST_F(CapturedStreamTest, DelayTimeInSecondsAndFramesUpTo750Frames) {
  // The delay is seconds x 25 + frames, at most 750: 29 s 24 f gives 29 x 25 + 24 = 749, and 30 s
  // 1 f would be 751 and is refused. The frames must also stay below 25 on their own, so 0 s 25 f
  // is refused although it would only be 25 frames. The row with 0xFFFFFFFF seconds requires a
  // refusal where a product in signed 32 bits would wrap to -25.
  struct Case {
    uint32_t seconds, frames;
    int result;
    int delay;  // frames stored after the call
  } const cases[] = {
      {2, 0, 1, 50},  {30, 0, 1, 750}, {30, 1, 0, 750}, {0, 25, 0, 750}, {31, 0, 0, 750},
      {0, 24, 1, 24}, {0, 0, 1, 0},    {29, 24, 1, 749}, {0xFFFFFFFFu, 0, 0, 749}, {2, 0, 1, 50},
  };
  // The rows build on each other: a refused call must leave the delay of the row before it, so
  // they cannot be reordered freely. The last row leaves 2 s, or 50 frames, on the card.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.frames << " f");
    EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetDelayTime(c.seconds, c.frames, kCard), c.result);
    // Both delays are checked after each call, refused ones included, since picture and sound
    // would drift apart if only one of them changed.
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nVideoDelay), c.delay);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nAudioDelay), c.delay);
  }
}

TEST_F(CapturedStreamTest, BufferNumbersUpTo8) {
  // Pairs each setter with its getter and the engine field behind them, so that video and audio go
  // through the same rows and a setter wired to the other stream's field shows up.
  struct Kind {
    const char* name;
    int (*set)(uint32_t, uint32_t);
    int (*get)(uint32_t*, uint32_t);
    int CPlayCardMainFunc::*member;
  } const kinds[] = {
      {"video", Norvane_Qm4400ruzplay_CapturedStreamSetVideoBufferNumber,
       Norvane_Qm4400ruzplay_CapturedStreamGetVideoBufferNumber, &CPlayCardMainFunc::m_nCapturedVideoBufferNumber},
      {"audio", Norvane_Qm4400ruzplay_CapturedStreamSetAudioBufferNumber,
       Norvane_Qm4400ruzplay_CapturedStreamGetAudioBufferNumber, &CPlayCardMainFunc::m_nCapturedAudioBufferNumber},
  };
  // The limit of 8 is inclusive and 0 is accepted. After the refused 9 the stored number is still
  // 8, and after the refused 0xFFFFFFFF still 4. The last row restores the default.
  struct Case {
    uint32_t number;
    int result;
    uint32_t stored;
  } const cases[] = {{8, 1, 8}, {9, 0, 8}, {4, 1, 4}, {0xFFFFFFFFu, 0, 4}, {0, 1, 0}, {8, 1, 8}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // 99 is no number the setter accepts, so reading 8 afterwards proves that the getter wrote to
    // the variable.
    uint32_t number = 99;
    ASSERT_EQ(k.get(&number, kCard), 1);
    EXPECT_EQ(number, 8u) << "the default";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.number);
      EXPECT_EQ(k.set(c.number, kCard), c.result);
      EXPECT_EQ(k.get(&number, kCard), 1);
      EXPECT_EQ(number, c.stored);
      // Read from the field as well, because a setter and a getter that agree with each other
      // could still both miss the value the engine uses.
      EXPECT_EQ(Value(k.member), static_cast<int>(c.stored));
    }
  }
}

TEST_F(CapturedStreamTest, DveWindowsMustLieInsideTheInputPicture) {
  // The corner must lie inside the picture even for an empty window, so x = 720 is refused with w
  // = 0. The far edges may touch the border: 719 + 1 = 720 passes, 700 + 21 = 721 does not. With x
  // = 0xFFFFFFFF and w = 2 the 32-bit sum wraps to 1, so checking the sum alone would let that row
  // through.
  struct Case {
    uint32_t x, y, w, h;
    int result;
    MediaFrameRect source;  // stored after the call; the destination takes (x, y, x + w, y + h)
  };
  // Also what four zeros select as the source window. The same four zeros give an empty rectangle
  // as the destination.
  const MediaFrameRect whole{0, 0, 720, 576};
  const Case cases[] = {
      {0, 0, 0, 0, 1, whole},
      {10, 20, 100, 50, 1, {10, 20, 110, 70}},
      {0, 0, 720, 576, 1, whole},
      {720, 0, 0, 0, 0, whole},
      {0, 576, 0, 0, 0, whole},
      {0, 0, 721, 10, 0, whole},
      {0, 0, 10, 577, 0, whole},
      {700, 0, 21, 10, 0, whole},
      {0, 500, 10, 77, 0, whole},
      {719, 575, 1, 1, 1, {719, 575, 720, 576}},
      {0xFFFFFFFFu, 0, 2, 2, 0, {719, 575, 720, 576}},
  };
  // Carries the last accepted destination from row to row, since a refused call has to leave that
  // one in place.
  MediaFrameRect dest{0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.w << " x " << c.h);
    EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetDveSourceWindow(c.x, c.y, c.w, c.h, kCard), c.result);
    EXPECT_EQ(Rect(&CPlayCardMainFunc::m_rcCapturedDveSource), c.source);
    EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetDveDestWindow(c.x, c.y, c.w, c.h, kCard), c.result);
    // Only an accepted row moves the expected rectangle. The casts cannot overflow here, because
    // accepted values are at most 720.
    if (c.result)
      dest = MediaFrameRect{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), static_cast<int32_t>(c.x + c.w),
                            static_cast<int32_t>(c.y + c.h)};
    EXPECT_EQ(Rect(&CPlayCardMainFunc::m_rcCapturedDveDest), dest) << "four zeros make an empty destination";
  }
}

TEST_F(CapturedStreamTest, AudioPlaybackModeAndItsSource) {
  // The source counts only in mode 2, where it must be 0 to 2. In modes 0 and 1 it is ignored: {1,
  // 77} succeeds and the source stays 1, {0, 9} keeps the 2 of the row before. A refused call
  // changes neither field, as {2, 3} shows by leaving mode 1 and source 1.
  struct Case {
    uint32_t mode, source;
    int result, storedMode, storedSource;
  } const cases[] = {
      {2, 3, 0, 1, 1}, {1, 77, 1, 1, 1}, {3, 0, 0, 1, 1}, {2, 2, 1, 2, 2}, {0, 9, 1, 0, 2},
      {2, 0, 1, 2, 0}, {1, 0xFFFFFFFFu, 1, 1, 0}, {0xFFFFFFFFu, 1, 0, 1, 0}, {2, 1, 1, 2, 1}, {1, 1, 1, 1, 1},
  };
  // The first row expects the values the card had before this test. The last two rows bring them
  // back in two steps, because source 1 can only be stored in mode 2 before mode 1 is chosen
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " source " << c.source);
    EXPECT_EQ(Norvane_Qm4400ruzplay_SetAudioPlayBackMode(c.mode, c.source, kCard), c.result);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nAudioPlaybackMode), c.storedMode);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nAudioPlaybackSource), c.storedSource);
  }
}

TEST_F(CapturedStreamTest, TransformSettingsAndTheTrigger) {
  // Open set effect 10, duration 100, mode 2.
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_nTransformEffect), 10);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_nTransformDuration), 100);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_nTransformMode), 2);
  // 0 to 100 is accepted with both ends included. A refused 101 keeps 100 and a refused 0xFFFFFFFF
  // keeps the 50 of the row before.
  struct Case {
    uint32_t duration;
    int result, stored;
  } const cases[] = {{101, 0, 100}, {0, 1, 0}, {50, 1, 50}, {0xFFFFFFFFu, 0, 50}, {100, 1, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamSetTransformEffectDuration(c.duration, kCard), c.result);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nTransformDuration), c.stored);
  }
  // The trigger counts only in mode 2 with media playback on; it always answers 1.
  struct Trigger {
    // Each of the first two rows lacks one of the two conditions, and only the third meets both,
    // so a trigger that tested just one of them would fail a row.
    uint32_t mode;
    bool media;
    int pending;
  } const triggers[] = {{1, true, 0}, {2, false, 0}, {2, true, 1}};
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(testing::Message() << "mode " << t.mode << (t.media ? " media on" : " media off"));
    // Cleared before each row so that the flag read at the end can only come from this row's
    // trigger.
    engine_->StoreUnderRenderLock(&engine_->m_bTransformTriggerPending, 0);
    EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamSetTransformMode(t.mode, kCard), 1);
    EXPECT_EQ(t.media ? Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard)
                      : Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard),
              1);
    // The answer is 1 even when nothing becomes pending, so only the field read next tells whether
    // the trigger was taken.
    EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamTriggerTransform(kCard), 1);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_bTransformTriggerPending), t.pending);
  }
  // From here the settings go back to media playback off, effect 10 and mode 2. Effect 7 in
  // between shows that the setter really stores, as 10 was already there.
  EXPECT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamSetTransformEffect(7, kCard), 1);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_nTransformEffect), 7);
  EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamSetTransformEffect(10, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_VideoStreamSetTransformMode(2, kCard), 1);
}

TEST_F(CapturedStreamTest, SwitchesAndSoundSettingsAreStored) {
  // Names both exports of a switch and the field they set, so that a pair wired to the wrong field
  // or crossed over fails under its own name.
  struct Switch {
    const char* name;
    int (*on)(uint32_t);
    int (*off)(uint32_t);
    int CPlayCardMainFunc::*member;
  } const switches[] = {
      {"playback", Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback,
       Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback, &CPlayCardMainFunc::m_bCapturedStreamPlayback},
      {"DVE", Norvane_Qm4400ruzplay_CapturedStreamEnablePlaybackDve,
       Norvane_Qm4400ruzplay_CapturedStreamDisablePlaybackDve, &CPlayCardMainFunc::m_bCapturedStreamDve},
      {"mute", Norvane_Qm4400ruzplay_CapturedStreamEnableAudioMute,
       Norvane_Qm4400ruzplay_CapturedStreamDisableAudioMute, &CPlayCardMainFunc::m_bCapturedAudioMute},
      {"automatic volume", Norvane_Qm4400ruzplay_CapturedStreamEnableAudioVolumnAutoAdjust,
       Norvane_Qm4400ruzplay_CapturedStreamDisableAudioVolumnAutoAdjust,
       &CPlayCardMainFunc::m_bCapturedAudioAutoAdjust},
      {"matting", Norvane_Qm4400ruzplay_CapturedStreamEnableVideoMatting,
       Norvane_Qm4400ruzplay_CapturedStreamDisableVideoMatting, &CPlayCardMainFunc::m_bMattingEnabled},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    // The state at the start differs from switch to switch or may change with the defaults, so it
    // is read rather than assumed and used below to put the switch back.
    const int before = Value(s.member);
    EXPECT_EQ(s.on(kCard), 1);
    EXPECT_EQ(Value(s.member), 1);
    EXPECT_EQ(s.off(kCard), 1);
    EXPECT_EQ(Value(s.member), 0);
    // Calls whichever export matches the state found at the start, leaving the shared card as it
    // was for later tests.
    EXPECT_EQ(before ? s.on(kCard) : s.off(kCard), 1);
  }
  // The playback status check has no export.
  EXPECT_EQ(engine_->EnablePlaybackStatusCheck(), 1);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_bPlaybackStatusCheck), 1);
  EXPECT_EQ(engine_->DisablePlaybackStatusCheck(), 1);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_bPlaybackStatusCheck), 0);
  // Volume and channel mode are stored as given.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetAudioVolumn(300, kCard), 1);
  // 300 is larger than a byte holds and still comes back whole, so the setter neither clamps nor
  // cuts the volume. 255 is stored right after it.
  EXPECT_EQ(Locked<DWORD>([] { return engine_->m_dwCapturedAudioVolume; }), 300u);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetAudioVolumn(255, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetAudioChannel(7, kCard), 1);
  // Any channel mode is taken as given, so code that reads the field must cope with values it does
  // not know. The next call leaves 3.
  EXPECT_EQ(Locked<DWORD>([] { return engine_->m_dwCapturedChannelMode; }), 7u);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetAudioChannel(3, kCard), 1);
  // Starting at 99 makes the zeros below prove that the getter wrote both sides.
  uint32_t left = 99, right = 99;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CaptureStreamGetAudioVolumn(&left, &right, kCard), 1);
  EXPECT_EQ(left, 0u) << "no captured sound played without hardware";
  EXPECT_EQ(right, 0u);
}

TEST_F(CapturedStreamTest, MattingAndKeyingParametersNeedAPointer) {
  // The defaults.
  VideoMattingParam stored = Locked<VideoMattingParam>([] { return engine_->m_MattingParams; });
  // Covers the first nine of sixteen values; the loop after it requires the other seven to be 0.
  // These defaults can only be seen before the setter call further down, which is not undone.
  const int32_t defaults[9] = {-60, -130, 0, 720, 0, 576, 0, 0, 1};
  EXPECT_EQ(memcmp(stored.nValue, defaults, sizeof defaults), 0);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(stored.nValue[i], 0);
  ASSERT_NE(stored.pszText[0], nullptr);
  EXPECT_STREQ(stored.pszText[0], L"");
  EXPECT_STREQ(stored.pszText[1], L"");

  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetVideoMattingParam(nullptr, kCard), 0);
  VideoMattingParam params{};
  // Every number differs, 100 to 115 here and -1 to -4 below, so a value stored in the wrong place
  // cannot pass the comparison.
  for (int i = 0; i < 16; ++i) params.nValue[i] = 100 + i;
  params.pszText[0] = L"key";
  params.pszText[1] = L"mask";
  for (int i = 0; i < 4; ++i) params.nMore[i] = -i - 1;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetVideoMattingParam(&params, kCard), 1);
  stored = Locked<VideoMattingParam>([] { return engine_->m_MattingParams; });
  // The comparison includes the two text pointers, so the engine holds the caller's pointers and
  // not copies of the text. The strings must therefore live as long as the parameters are in use;
  // the literals here last for the whole program.
  EXPECT_EQ(memcmp(&stored, &params, sizeof params), 0);

  // Keying parameters: no export reaches them.
  EXPECT_EQ(engine_->SetVideoKeyingParam(nullptr), 0);
  float keying[kVideoKeyingParams];
  // Multiples of 0.5 are exact in a float, so comparing the bytes is a fair test of equality.
  for (int i = 0; i < kVideoKeyingParams; ++i) keying[i] = 0.5f * static_cast<float>(i);
  EXPECT_EQ(engine_->SetVideoKeyingParam(keying), 1);
  EXPECT_EQ(memcmp(engine_->m_fKeyingParams, keying, sizeof keying), 0);
}

// ---- overlay mode and its libraries ----

TEST_F(CapturedStreamTest, OverlayModesAndTheirLibraries) {
  // The order of the rows matters. Both rows with a missing library must come before the first
  // successful load of that library, because a loaded one is kept: mode 3 succeeds later even
  // while ChromaCut.dll is made missing again. A refused mode, for lack of a library or above 4,
  // leaves the mode of the row before.
  struct Case {
    const char* what;
    uint32_t mode;
    const char* missing;  // libraries made missing for the call
    int result, stored;
  } const cases[] = {
      {"mode 2", 2, nullptr, 1, 2},
      {"mode 5", 5, nullptr, 0, 2},
      {"mode 3 without its library", 3, "ChromaCut.dll", 0, 2},
      {"mode 4 without its library", 4, "avKeyer.dll", 0, 2},
      {"mode 3 with the stand-in", 3, nullptr, 1, 3},
      {"mode 0", 0, nullptr, 1, 0},
      {"mode 4 with the stand-in", 4, nullptr, 1, 4},
      {"mode 3 again, its library kept", 3, "ChromaCut.dll", 1, 3},
      {"mode 0xFFFFFFFF", 0xFFFFFFFFu, nullptr, 0, 3},
      {"mode 1", 1, nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set only around the one call and removed straight after it, so that the next row can load
    // its library normally.
    if (c.missing) setenv("QM_LOADLIBRARY_FAIL", c.missing, 1);
    EXPECT_EQ(Norvane_Qm4400ruzplay_SetVideoOverlayMode(c.mode, kCard), c.result);
    unsetenv("QM_LOADLIBRARY_FAIL");
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_nOverlayMode), c.stored);
  }
  // The libraries came from this program's folder, with every entry point.
  const std::string folder = qmwin::HostProgramFolder();
  // The engine asks for the .dll name, and the platform layer answers with the shared object of
  // the same name in the folder of the test program.
  EXPECT_EQ(qmwin::ModulePath(engine_->m_hMattingLibrary), folder + "libChromaCut.so");
  EXPECT_EQ(qmwin::ModulePath(engine_->m_hKeyingLibrary), folder + "libavKeyer.so");
  EXPECT_NE(engine_->m_pfnChromaCut, nullptr);
  // All three keying entry points are checked, as the mode also relies on the ones for starting
  // and releasing.
  EXPECT_NE(engine_->m_pfnVideoKeyingInit, nullptr);
  EXPECT_NE(engine_->m_pfnVideoKeying, nullptr);
  EXPECT_NE(engine_->m_pfnVideoKeyingRelease, nullptr);
}

// An engine of its own, for what only close undoes.
struct LibraryEngine : CQm4400ruzplayMainFunc {
  LibraryEngine() : CQm4400ruzplayMainFunc(0, nullptr, nullptr) {}
  // Frees the libraries even when a failed ASSERT leaves the test early. On the normal path the
  // test has already freed them, so the function has to bear being called a second time.
  ~LibraryEngine() { FreeOutsideLibraries(); }
  using CPlayCardMainFunc::FreeOutsideLibraries;
};

// Five rounds switch between modes 3 and 4, ten calls in all. If each call loaded its library
// again, each would hold five references and the single release would leave four, so the library
// would still be found afterwards.
TEST(OverlayLibraries, EachLibraryIsLoadedOnceAndReleasedAtClose) {
  LibraryEngine e;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(e.SetVideoOverlayMode(3), 1);
    ASSERT_EQ(e.SetVideoOverlayMode(4), 1);
  }
  // Copied before the release, since the checks after it ask for the path of these same handles.
  const HMODULE matting = e.m_hMattingLibrary, keying = e.m_hKeyingLibrary;
  ASSERT_NE(matting, nullptr);
  ASSERT_NE(keying, nullptr);
  // Shows that the engine calls the library's own export and has not put some other function in
  // its place.
  EXPECT_EQ(reinterpret_cast<void*>(e.m_pfnChromaCut),
            reinterpret_cast<void*>(GetProcAddress(matting, "Norvane_ChromaCut")));
  // The one release of close leaves no reference behind.
  e.FreeOutsideLibraries();
  // An empty path means that the handle no longer belongs to a loaded library, so its last
  // reference is gone.
  EXPECT_EQ(qmwin::ModulePath(matting), "") << "ten calls left references to ChromaCut.dll";
  EXPECT_EQ(qmwin::ModulePath(keying), "") << "ten calls left references to avKeyer.dll";
  EXPECT_EQ(e.m_pfnChromaCut, nullptr);
  EXPECT_EQ(e.m_pfnVideoKeyingRelease, nullptr);
}

TEST(OverlayLibraries, ThePassThroughFormAndTheTableThatNothingFills) {
  const int w = 64, h = 3;
  // The picture takes 64 x 3 x 4 = 768 bytes. The output has four more, filled with 0xEE, to
  // reveal a write past the end.
  std::vector<uint8_t> composed(w * h * 4), output(w * h * 4 + 4, 0xEE);
  for (size_t i = 0; i < composed.size(); ++i) composed[i] = static_cast<uint8_t>(i * 13);
  // The assignment compiles only while the pass-through form has exactly the signature of the
  // library's entry point, which lets callers use either one.
  const NorvaneChromaCutProc proc = &ChromaCutPassThrough;
  EXPECT_EQ(proc(nullptr, nullptr, composed.data(), output.data(), nullptr, 10, 100, 0, nullptr, nullptr, w, h, 0, 0),
            1);
  EXPECT_EQ(memcmp(output.data(), composed.data(), composed.size()), 0);
  EXPECT_EQ(output[composed.size()], 0xEE) << "nothing past the picture";
  // A missing composed picture and a width of 0 are both refused with 0 instead of being taken as
  // an empty copy.
  EXPECT_EQ(proc(nullptr, nullptr, nullptr, output.data(), nullptr, 0, 0, 0, nullptr, nullptr, w, h, 0, 0), 0);
  EXPECT_EQ(proc(nullptr, nullptr, composed.data(), output.data(), nullptr, 0, 0, 0, nullptr, nullptr, 0, h, 0, 0), 0);
  // Tries both ends of the table and the first index outside on either side, kOutsideTableWords
  // and -1, which must also answer 0.
  for (int n : {0, 1, kOutsideTableWords - 1, kOutsideTableWords, -1}) EXPECT_EQ(OutsideTableWord(n), 0u) << n;
}

TEST(OutputSizeSelection, ChosenByTheLowFourBitsOfTheSourceCode) {
  // Never opened: the selection needs nothing but the video mode, which the loop sets directly.
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  // Only code & 0x0F decides: 0x15 gives 5 and so 1280 x 720, 0xF6 gives 6 and so 1920 x 1080. The
  // device bit in 0x80000006 plays no part. Any other low digit, such as the 0 of 0x50, falls back
  // to the size of the video mode, 720 x 576 in mode 1 and 720 x 480 in mode 0.
  struct Case {
    int videoMode;
    DWORD code;
    int width, height;
  } const cases[] = {
      {1, 0x05, 1280, 720}, {1, 0x15, 1280, 720}, {1, 0x06, 1920, 1080}, {1, 0xF6, 1920, 1080},
      {1, 0x00, 720, 576},  {1, 0x07, 720, 576},  {1, 0x50, 720, 576},   {0, 0x21, 720, 480},
      {0, 0x35, 1280, 720}, {0, 0x80000006u, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code << (c.videoMode ? " PAL" : " NTSC"));
    // Must be set before the call, as the fallback size is worked out there. Codes 5 and 6 give
    // the same size in either mode.
    e.m_nVideoMode = c.videoMode;
    EXPECT_EQ(e.SelectOutputSize(c.code), 1);
    EXPECT_EQ(e.m_OutputSize.nWidth, c.width);
    EXPECT_EQ(e.m_OutputSize.nHeight, c.height);
  }
}

// ---- without hardware ----

TEST_F(CapturedStreamTest, WithoutHardwareNoDeviceSourceTheDirectPathCapturesNothingAndTheDelayLineStoresBlack) {
  // A capture device needs the card.
  const int source = Value(&CPlayCardMainFunc::m_nVideoSource);
  // The refusal must leave the source as it was, since the next check reads it again.
  EXPECT_EQ(engine_->SwitchVideoSource(0x80000005u, CString(L"Camera")), 0);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_nVideoSource), source);
  // Choosing the current source answers 1 even without hardware, so the comparison with it comes
  // before the need for a card.
  EXPECT_EQ(engine_->SwitchVideoSource(static_cast<DWORD>(source), CString()), 1) << "the same source";
  EXPECT_EQ(engine_->ShowVideoSourceProperties(), 0) << "no device source";
  // Direct: nothing leaves the captured-stream free queues.
  for (int i = 0; i < 20; ++i) {
    // That nothing happens can only be seen over time, so the queues are sampled 20 times, 5 ms
    // apart, for about 100 ms. One frame taken and not returned would show as a count of 7.
    EXPECT_EQ(engine_->m_qCapturedVideoFree.GetCount(), 8);
    EXPECT_EQ(engine_->m_qCapturedAudioFree.GetCount(), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The delay line of 30 s fills with the simulated reads: black pictures.
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetDelayTime(30, 0, kCard), 1);
  // Taken before enabling, so that the differences below count only the memory of the delay line
  // and not what the engine already holds.
  const size_t regions = qmwin::VirtualRegionCount();
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  // One region for every frame of both pools, all allocated by the time the call returns.
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions + 2 * kDelayFrames);
  // The line is filled by another thread, so the test waits for frames instead of expecting them
  // at once.
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->m_qDelayVideoReady.GetCount() >= 4; }));
  MediaFrame head{};
  ASSERT_EQ(engine_->m_qDelayVideoReady.Front(&head, 0), 1);
  ASSERT_NE(head.pBuffer, nullptr);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(head.pBuffer);
  size_t black = 0;
  // Counts the matching words of the whole picture, so a wrong picture gives a single failure with
  // the number of black words and not one for each word.
  for (size_t i = 0; i < CPlayCardMainFunc::kVideoBytes / 4; ++i) black += words[i] == 0x80108010u ? 1 : 0;
  EXPECT_EQ(black, CPlayCardMainFunc::kVideoBytes / 4);
  // Audio frames of the delay line carry the level 255 (the pool's frames 0).
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->m_qDelayAudioReady.GetCount() >= 1; }));
  MediaFrame audio{};
  ASSERT_EQ(engine_->m_qDelayAudioReady.Front(&audio, 0), 1);
  EXPECT_EQ(audio.nAudioLevel, 255);
  // An unused frame shows what the pool starts with: level 0, but the length already at the full
  // audio size. The 255 above is therefore set when a frame is stored.
  MediaFrame unused{};
  ASSERT_EQ(engine_->m_qDelayAudioFree.Front(&unused, 0), 1);
  EXPECT_EQ(unused.nAudioLevel, 0);
  EXPECT_EQ(unused.ulLength, CPlayCardMainFunc::kAudioBytes);

  // A second enable changes nothing.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  // The same count as after the first call: a second set of pools would have doubled the
  // difference and lost track of the first.
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions + 2 * kDelayFrames);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1);
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions) << "every delay-line frame is freed";
  // Ready queues must be emptied along with the free ones, because an entry left in any of the
  // four would point to a frame whose memory is gone.
  for (auto* q : {&engine_->m_qDelayVideoFree, &engine_->m_qDelayVideoReady, &engine_->m_qDelayAudioFree,
                  &engine_->m_qDelayAudioReady})
    EXPECT_EQ(q->GetCount(), 0);
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_bDelayEnabled), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1) << "disabled twice";
  // Back to the 2 s that the delay test left on the shared card.
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetDelayTime(2, 0, kCard), 1);
}

TEST_F(CapturedStreamTest, ADelayLineThatCannotBeHadIsLeftOffWithNothingKept) {
  const size_t regions = qmwin::VirtualRegionCount();
  // Stops the allocation at three stages: at the first frame, part of the way, and after enough
  // frames for one whole pool plus ten of the other. The last needs the most undoing, as a
  // complete pool has to be given back too.
  for (long allowed : {0L, 400L, static_cast<long>(kDelayFrames) + 10}) {
    SCOPED_TRACE(allowed);
    qmwin::SetVirtualAllocLimitForTesting(allowed);
    EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 0);
    // Lifted before the checks, because the limit applies to the whole process and would make
    // later allocations fail as well.
    qmwin::SetVirtualAllocLimitForTesting(-1);
    EXPECT_EQ(Value(&CPlayCardMainFunc::m_bDelayEnabled), 0);
    // Whatever was allocated before the failure has been returned, so repeated attempts do not add
    // up.
    EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
    // The free queues must not keep entries for frames that were released on the way out.
    EXPECT_EQ(engine_->m_qDelayVideoFree.GetCount(), 0);
    EXPECT_EQ(engine_->m_qDelayAudioFree.GetCount(), 0);
  }
  // Memory back: the delay line comes on.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  // Succeeding after three failures shows that a failed attempt leaves nothing behind that blocks
  // the next one.
  EXPECT_EQ(Value(&CPlayCardMainFunc::m_bDelayEnabled), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1);
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
}

}  // namespace
