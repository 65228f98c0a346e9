// The long run (QM_LONG_TESTS=1, ctest -L long): a 10-minute clip made at
// test time plays to the simulated card on its real clock while two other
// threads keep two cores busy. No media picture is dropped (the engine's log
// has no drop line) and the card's frame times stay one PAL frame apart.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/win/Kernel.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplayer_test {
namespace {

using qmfilters_test::OwnerCard;

bool LongRunsWanted() {
  const char* v = std::getenv("QM_LONG_TESTS");
  return v && std::string(v) == "1";
}

// The card's playback records, gathered by sequence from the last 64 the
// card keeps: false when some went by between two looks.
class RecordWatch {
 public:
  bool Look() {
    for (const qmcard::FrameRecord& r : qmcard::FrameRecords(OwnerCard::kCard, qmcard::FrameRing::kVideoPlayback)) {
      if (any_ && r.sequence < next_) continue;
      if (any_ && r.sequence != next_) return false;
      if (any_ && r.frameTime - lastTime_ != OwnerCard::kPalTicks) ++uneven_;
      any_ = true;
      next_ = r.sequence + 1;
      lastTime_ = r.frameTime;
      ++frames_;
    }
    return true;
  }
  uint64_t frames() const { return frames_; }
  uint64_t uneven() const { return uneven_; }

 private:
  bool any_ = false;
  uint64_t next_ = 0;
  uint64_t lastTime_ = 0;
  uint64_t frames_ = 0;
  uint64_t uneven_ = 0;
};

TEST(PlayerCardTest, LongRunTenMinutesWithoutADroppedFrame) {
  if (!LongRunsWanted()) GTEST_SKIP() << "the long run: QM_LONG_TESTS=1";
  char pattern[] = "/tmp/qmplayerlong-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const ClipKind kind{"long.mpg", "-c:v mpeg2video -q:v 3 -g 12 -c:a mp2 -b:a 192k -f vob", true, 440, 600, false};
  const std::string clip = folder + "/" + kind.file;
  const std::string command = ClipCommand(kind, ClipLevel(0), clip);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i)
    load.emplace_back([&busy] {
      uint64_t spin = 0;
      while (busy.load(std::memory_order_relaxed)) asm volatile("" : "+r"(spin));
    });

  const std::string logName = "playerlong-" + std::to_string(getpid());
  uint64_t frames = 0, uneven = 0;
  bool ended = false, watched = true;
  {
    OwnerCard card;
    ASSERT_TRUE(card.Open(false)) << "card 0 opens as its owner on its real clock";
    const std::wstring wideLog(logName.begin(), logName.end());
    ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteLogFileName(wideLog.c_str(), OwnerCard::kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteFlag(1, OwnerCard::kCard), 1);
    const std::wstring eventName = L"qmplayerlong-eof-" + std::to_wstring(getpid());
    void* libraryEvent = nullptr;
    ASSERT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(eventName.c_str(), &libraryEvent, OwnerCard::kCard),
              1);
    HANDLE endOfFile = OpenEvent(EVENT_ALL_ACCESS, FALSE, eventName.c_str());
    ASSERT_NE(endOfFile, nullptr);
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(OwnerCard::kCard), 1);
    const std::wstring wideClip(clip.begin(), clip.end());
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(wideClip.c_str(), OwnerCard::kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaSwitch(OwnerCard::kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaPlay(OwnerCard::kCard), 1);
    RecordWatch watch;
    // The clip's length and a minute more.
    for (int look = 0; look < 2 * 660 && !ended; ++look) {
      ended = WaitForSingleObject(endOfFile, 500) == WAIT_OBJECT_0;
      watched = watch.Look() && watched;
    }
    frames = watch.frames();
    uneven = watch.uneven();
    CloseHandle(endOfFile);
  }
  busy = false;
  for (std::thread& t : load) t.join();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);

  EXPECT_TRUE(ended) << "the clip played to its end";
  EXPECT_TRUE(watched) << "the card's records were looked at often enough";
  // The end-of-file event comes once the last picture is handed over, the
  // engine's hold-back of eight frames ahead of its showing.
  EXPECT_GE(frames, 15000u - 25u) << "frames the card showed while the clip played";
  EXPECT_EQ(uneven, 0u) << "frame times that are not one PAL frame apart";
  std::string names;
  const std::string log = LogText(logName, &names);
  EXPECT_EQ(CountOf(log, " MeidaVideo Frame Dropped!!"), 0u)
      << "media pictures dropped; the write-to-card threads fell behind and rebased "
      << CountOf(log, "VideoWriteCardThread correct cardtimestamp") << " times; see " << names;
}

}  // namespace
}  // namespace qmplayer_test
